// End-to-end tests of the shell around the windows: deep links and files handed over by a second
// launch, the global quick-note shortcut, the quick note on the stand-in engine, screenshots and
// hiding the main window. scripts/test.d/e2e gives the program the stand-in engine (it notes each
// run in KORVANE_FAKE_ENGINE_RECORD) and a stand-in region grabber.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BINARY, engineRecord, expectEqual, expectTrue, invokeIn, switchToNewWindow, waitFor } from './harness.mjs';

const APP_PAGE = 'korvane-app://localhost/';
const APP_ID = 'de.talvik.korvane';
// The tray item's id on the bus: the application identifier and the icon's id, as a path element.
const TRAY_ITEM_ID = 'de_talvik_korvane_main';

// Launches the program once more, as a desktop would; resolves with the exit code of that
// second process, which hands over to the running one.
function launchAgain(args, options = {}) {
  return new Promise((resolve, reject) => {
    const second = spawn(BINARY, args, { stdio: 'ignore', ...options });
    second.once('error', reject);
    second.once('exit', (exitCode) => resolve(exitCode));
  });
}

// The main page takes waiting files itself and lists each queued one with its path as the
// item's title: the paths it lists now.
async function listedPaths(browser) {
  return browser.execute(() => Array.from(document.querySelectorAll('[title]'), (e) => e.getAttribute('title')));
}

async function waitForListed(browser, path, what) {
  await waitFor(async () => (await listedPaths(browser)).includes(path), what);
}

// Presses keys that close the window they go to: the close may end the key action before it
// reports back, which WebDriver then answers with "no such window".
async function pressClosingKeys(browser, keys) {
  try {
    await browser.keys(keys);
  } catch (error) {
    if (!String(error?.message).includes('no such window')) throw error;
  }
}

// The localized title of the quick-note window for the stored language (earlier tests may have
// changed it).
const QUICKNOTE_TITLES = { en: 'Quick note', fr: 'Note rapide', it: 'Nota rapida', es: 'Nota rápida' };
async function quicknoteTitle(browser) {
  const { ok: settings } = await invokeIn(browser, 'get_settings');
  return QUICKNOTE_TITLES[settings.language] ?? 'Schnellnotiz';
}

export const shellTests = [
  ['a deep link given to a second launch opens the overlay, which shows the engine\'s answer', async (browser) => {
    const main = await browser.getWindowHandle();
    expectEqual(await launchAgain(['KORVANE://ask/?q=Wer+war+Ada%20Lovelace%3F']), 0, 'exit code of the second launch');
    await switchToNewWindow(browser, [main], 'the overlay');
    expectEqual(await browser.getUrl(), `${APP_PAGE}overlay`, 'overlay page');
    expectEqual(await browser.getTitle(), 'Korvane', 'overlay title');
    // The question was sent before the page listened: the window held it, and the page asked it.
    let shown;
    await waitFor(async () => {
      shown = await browser.execute(() => Array.from(document.querySelectorAll('.turn'), (turn) => ({
        question: turn.querySelector('.question')?.textContent ?? '',
        answer: turn.querySelector('.markdown')?.textContent?.trim() ?? '',
      })));
      return shown.length > 0;
    }, 'the answer in the overlay');
    expectEqual(shown.length, 1, 'turns shown');
    expectEqual(shown[0].question, 'Wer war Ada Lovelace?', 'question shown');
    expectTrue(/^Antwort von .*: Wer war Ada Lovelace\?$/.test(shown[0].answer), `answer shown: ${shown[0].answer}`);
    // The main window's dashboard starts engines of its own, so the record may name another run.
    const asked = readFileSync(`${process.env.KORVANE_FAKE_BRAIN}.asked`, 'utf8').trim().split('\n');
    expectEqual(JSON.parse(asked.at(-1)).question, 'Wer war Ada Lovelace?', 'the question the engine got');
    expectEqual(await browser.execute(() => document.querySelector('input')?.value), '', 'the field after the answer');
    // The field takes the next question's keys without a click.
    await waitFor(() => browser.execute(() => document.activeElement === document.querySelector('input')),
      'the question field focused after the answer');

    // Escape closes the overlay. The key goes in after this script has returned, because the
    // close ends the page; under load the close can still win the race to the script's answer.
    try {
      await browser.execute(() => {
        setTimeout(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })), 0);
      });
    } catch (error) {
      if (!String(error?.message).includes('no such window')) throw error;
    }
    await waitFor(async () => (await browser.getWindowHandles()).length === 1, 'the overlay to close');
    await browser.switchToWindow(main);
  }],

  ['a second launch queues its relative path as the absolute one, and so does a push link', async (browser) => {
    const dir = mkdtempSync(join(tmpdir(), 'korvane-e2e-'));
    try {
      mkdirSync(join(dir, 'notes'));
      writeFileSync(join(dir, 'notes', 'idee.md'), '# Idee\n');
      writeFileSync(join(dir, 'geteilt.txt'), 'x');
      expectEqual(await launchAgain(['notes/idee.md', 'fehlt.md'], { cwd: dir }), 0, 'exit code');
      await waitForListed(browser, realpathSync(join(dir, 'notes', 'idee.md')), 'the file in the queue');

      const link = `korvane://push?path=${encodeURIComponent(join(dir, 'geteilt.txt'))}`;
      expectEqual(await launchAgain([link], { cwd: '/' }), 0, 'exit code of the link launch');
      await waitForListed(browser, realpathSync(join(dir, 'geteilt.txt')), 'the linked file in the queue');
      expectEqual((await listedPaths(browser)).some((p) => p.endsWith('fehlt.md')), false, 'the missing file');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }],

  ['shared text from a second launch is pushed at once and lands in the history', async (browser) => {
    const dir = mkdtempSync(join(tmpdir(), 'korvane-e2e-'));
    try {
      await browser.execute(() => {
        window.e2eShared = [];
        window.korvane.listen('engine-event', (event) => window.e2eShared.push(event));
      });
      // The share service's own temporary file: the program removes it once pushed.
      const file = join(tmpdir(), `korvane-share.${Math.random().toString(36).slice(2, 8).padEnd(6, 'x')}`);
      writeFileSync(file, 'Zitat aus dem Browser: Grüße\n');
      expectEqual(await launchAgain(['--push-shared-text', file]), 0, 'exit code of the second launch');
      let events = [];
      await waitFor(async () => {
        events = await browser.execute(() => window.e2eShared);
        return events.length > 0;
      }, 'the outcome of the shared text');
      expectEqual(events.length, 1, 'engine events');
      expectEqual(events[0].event, 'pushed', 'outcome');
      expectEqual(events[0].chars, 29, 'characters');
      // The dashboard's own engine runs may replace the record: the stand-in also logs the text.
      const shared = readFileSync(`${process.env.KORVANE_FAKE_ENGINE_RECORD}.shared`, 'utf8').trim().split('\n');
      expectEqual(JSON.parse(shared.at(-1)).text, 'Zitat aus dem Browser: Grüße\n', 'text the engine got');
      expectEqual(existsSync(file), false, 'the temporary file after the push');
      const { ok: history } = await invokeIn(browser, 'get_history');
      const entry = history.find((e) => e.file === events[0].file);
      expectEqual([entry?.status, entry?.name], ['ok', 'Geteilter Text'], 'history entry');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }],

  ['Alt+N opens the quick-note window, ready for a note; Escape closes it', async (browser) => {
    const main = await browser.getWindowHandle();
    execFileSync('xdotool', ['key', 'alt+n']);
    await switchToNewWindow(browser, [main], 'the quick-note window');
    expectEqual(await browser.getUrl(), `${APP_PAGE}quicknote`, 'quick-note page');
    // The window's own title, as the desktop shows it (the page's document has its own).
    const title = await quicknoteTitle(browser);
    const titled = execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' });
    expectEqual(titled.trim().split('\n').length, 1, `windows titled ${title}`);
    // Nothing asked for a type: the page starts with a plain note, the cursor in the field.
    await waitFor(() => browser.execute(() => document.activeElement?.tagName === 'TEXTAREA'),
      'the focus in the text field');
    expectEqual(await (await browser.$('select')).getValue(), 'note', 'type shown');
    expectEqual(await (await browser.$('button.primary')).isEnabled(), false, 'store button with no text');

    await pressClosingKeys(browser, 'Escape');
    await waitFor(async () => (await browser.getWindowHandles()).length === 1, 'the quick-note window to close');
    await browser.switchToWindow(main);
  }],

  ['a note typed into the quick-note page is stored with Ctrl+Enter, with its type, and the window closes', async (browser) => {
    const main = await browser.getWindowHandle();
    expectEqual(await invokeIn(browser, 'open_quicknote_window', { initialType: 'person' }), { ok: null },
      'open_quicknote_window');
    await switchToNewWindow(browser, [main], 'the quick-note window');
    const type = await browser.$('select');
    await waitFor(async () => (await type.getValue()) === 'person', 'the waiting type in the page');
    const field = await browser.$('textarea');
    // Enter alone is a line break in the note.
    await field.addValue('  Ada anrufen');
    await browser.keys('Enter');
    await field.addValue('wegen Vortrag  ');
    expectEqual(await field.getValue(), '  Ada anrufen\nwegen Vortrag  ', 'the note in the field');

    await pressClosingKeys(browser, ['Control', 'Enter']);
    await waitFor(async () => (await browser.getWindowHandles()).length === 1, 'the quick-note window to close');
    const run = engineRecord();
    expectEqual(run.argv, ['--push-text', '--type', 'person'], 'engine arguments');
    expectEqual(run.push_text, { text: '  Ada anrufen\nwegen Vortrag  ', type: 'person' }, 'note the engine got');

    await browser.switchToWindow(main);
    expectEqual(await invokeIn(browser, 'quicknote_take_type'), { ok: '' }, 'the type was taken');
    expectEqual(await invokeIn(browser, 'quick_note', { text: ' \n ' }), { rejected: 'Leere Notiz', type: 'string' },
      'blank note');
  }],

  ['the context chip opens without a scripting service, waits for a typed topic and closes with Escape', async (browser) => {
    const main = await browser.getWindowHandle();
    expectEqual(await invokeIn(browser, 'open_context_window'), { ok: null }, 'open_context_window');
    await switchToNewWindow(browser, [main], 'the context chip');
    expectEqual(await browser.getUrl(), `${APP_PAGE}context`, 'context page');
    await waitFor(() => browser.execute(() => document.activeElement?.tagName === 'INPUT'),
      'the focus in the topic field');
    expectEqual(await (await browser.$('input')).getValue(), '', 'topic');
    expectEqual(await (await browser.$('button.primary')).isEnabled(), false, 'search button with no topic');
    expectEqual(await (await browser.$('p.hint')).isExisting(), true, 'the hint for a missing topic');

    await pressClosingKeys(browser, 'Escape');
    await waitFor(async () => (await browser.getWindowHandles()).length === 1, 'the context chip to close');
    await browser.switchToWindow(main);
    expectEqual(await invokeIn(browser, 'context_take_topic'), { ok: '' }, 'no topic waits');
  }],

  ['a captured screen region is queued for the main window', async (browser) => {
    expectEqual(await invokeIn(browser, 'capture_screenshot_cmd'), { ok: null }, 'capture_screenshot_cmd');
    let image;
    await waitFor(async () => {
      image = (await listedPaths(browser)).find((p) => /\/Screenshot [^/]+\.png$/.test(p));
      return image !== undefined;
    }, 'the screenshot in the queue');
    expectEqual(readFileSync(image).subarray(0, 4).toString('latin1'), '\x89PNG', 'the captured picture');
    rmSync(image);
  }],

  ['closing the main window hides it; show_main_window brings back the same page', async (browser) => {
    await browser.execute(() => { window.e2eMarker = 'same page'; });
    expectEqual(await invokeIn(browser, 'window.close'), { ok: null }, 'close request');
    await waitFor(() => browser.execute(() => document.visibilityState === 'hidden'), 'the main window to hide');
    expectEqual((await browser.getWindowHandles()).length, 1, 'the window still exists');
    expectEqual(await invokeIn(browser, 'show_main_window'), { ok: null }, 'show_main_window');
    await waitFor(() => browser.execute(() => document.visibilityState === 'visible'), 'the main window to show');
    expectEqual(await browser.execute(() => window.e2eMarker), 'same page', 'page kept');
  }],

  ['a left click on the tray icon, as the tray host calls its Activate, brings back the main window', async (browser) => {
    expectEqual(await invokeIn(browser, 'window.close'), { ok: null }, 'close request');
    await waitFor(() => browser.execute(() => document.visibilityState === 'hidden'), 'the main window to hide');
    // The item is the indicator's, on the program's own bus connection.
    const path = `/org/ayatana/NotificationItem/${TRAY_ITEM_ID}`;
    const answer = execFileSync('gdbus', ['call', '--session', '--dest', APP_ID, '--object-path', path,
      '--method', 'org.kde.StatusNotifierItem.Activate', '10', '10'], { encoding: 'utf8' });
    expectEqual(answer.trim(), '()', 'the answer to Activate');
    await waitFor(() => browser.execute(() => document.visibilityState === 'visible'), 'the main window to show');
  }],
];
