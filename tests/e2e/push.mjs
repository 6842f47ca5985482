// End-to-end tests of the main window's push flow: files dropped on the window (a real X
// drag-and-drop from another program), the confirm panel, the auto-push countdown and the history
// view, against the real program and the stand-in engine.
//
// scripts/test.d/e2e starts every program with the stand-in engine; KORVANE_FAKE_PUSH makes it
// fail "kaputt.md" after its decision and keep "langsam.md" in extraction until
// "langsam.md.go" exists next to it.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { AssertionError, expectEqual, expectTrue, invokeIn, waitFor, writeSettings, WAIT_MS } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const historyFile = join(process.env.XDG_DATA_HOME, 'Korvane', 'history.jsonl');
const inputDir = join(process.env.HOME, 'e2e-files');
const shotsDir = process.env.KORVANE_E2E_SHOTS;
const PYTHON = '/usr/bin/python3';

const profiles = [
  { id: 'gbrain-default', name: 'Privat', url: 'https://privat.example.com/mcp' },
  { id: 'arbeit', name: 'Arbeit', url: 'https://arbeit.example.com/mcp' },
];

// An empty history, a folder of fresh input files and settings.json as `settings` says, written
// before the program starts.
function prepare(settings = {}) {
  return () => {
    rmSync(historyFile, { force: true });
    rmSync(inputDir, { recursive: true, force: true });
    mkdirSync(inputDir, { recursive: true });
    writeSettings({
      gbrain_profiles: profiles,
      watch_folders: undefined,
      // With a token in place the program's MCP start saves nothing over the file a test wrote.
      mcp_http_auth_enabled: true,
      mcp_http_token: 'e2e-mcp-token',
      ...settings,
    });
  };
}

function inputFile(name) {
  const path = join(inputDir, name);
  writeFileSync(path, `Text von ${name}\n`);
  return path;
}

function historyLines() {
  if (!existsSync(historyFile)) return [];
  return readFileSync(historyFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// What the main window shows, read in one go.
async function shown(browser) {
  return browser.execute(() => {
    const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
    const all = (selector, read) => [...document.querySelectorAll(selector)].map(read);
    const badge = (row) => {
      const el = row.querySelector('.badge');
      return el ? { text: text(el), title: el.getAttribute('title') } : null;
    };
    const nav = [...document.querySelectorAll('.toolbar nav button')];
    return {
      overview: text(nav[0]),
      view: text(document.querySelector('.toolbar nav button[aria-pressed="true"]')?.firstChild),
      dragging: !!document.querySelector('.drop'),
      // [name, status] per row
      queue: all('ul.queue li', (li) => [text(li.querySelector('.name')), badge(li).text]),
      working: text(document.querySelector('.waiting h2')),
      preview: text(document.querySelector('.preview h2')),
      content: text(document.querySelector('.preview .rendered')),
      countdown: text(document.querySelector('.countdown')),
      summary: all('.summary p', text),
      history: all('.history .rows li', (li) => ({
        name: text(li.querySelector('.name')),
        detail: text(li.querySelector('.detail')),
        badge: badge(li),
      })),
      retry: all('section.retry li', (li) => ({
        name: text(li.querySelector('.name')),
        detail: text(li.querySelector('.detail')),
        button: text(li.querySelector('button')),
      })),
    };
  });
}

// Waits until `check` holds for what the window shows; a timeout names the last state seen.
async function until(browser, what, check, timeoutMs = WAIT_MS) {
  let last;
  try {
    await waitFor(async () => check((last = await shown(browser))), what, timeoutMs);
  } catch (error) {
    throw new AssertionError(`${error.message}; the window showed ${JSON.stringify(last)}`);
  }
  return last;
}

// Clicks the button among `selector` whose text holds `label`, once there is one.
async function clickButton(browser, selector, label) {
  let button;
  await waitFor(async () => {
    for (const candidate of await browser.$$(selector)) {
      if ((await candidate.getText()).includes(label)) {
        button = candidate;
        return true;
      }
    }
    return false;
  }, `the button "${label}"`);
  await button.click();
}

// A helper program's standard output, line by line.
class Lines {
  constructor(child) {
    this.seen = [];
    let rest = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      const parts = (rest + chunk).split('\n');
      rest = parts.pop();
      this.seen.push(...parts);
    });
  }

  wait(word, what) {
    return waitFor(() => this.seen.includes(word), what);
  }
}

const xdotool = (...args) => execFileSync('xdotool', args.map(String));

// The page's drop watch is in place: drag feedback reaches only a page that listens already. A
// drag-enter and a drag-leave sent ahead wait for the page to listen; the overlay coming and
// going again shows that both arrived.
async function dropWatchReady(browser, target) {
  await browser.executeAsync((target, done) => {
    let shownOnce = false;
    const observer = new MutationObserver(() => {
      if (document.querySelector('.drop')) {
        shownOnce = true;
      } else if (shownOnce) {
        observer.disconnect();
        done();
      }
    });
    // The drop outline is an element of its own on some pages and a class of the root on others.
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
    const emit = (event) => window.korvane.invoke('automation_emit', { event, payload: {}, target });
    emit('drag-enter').then(() => emit('drag-leave'));
  }, target);
}

// Drags `paths` from another program's window onto the window `target` (the one the browser is
// switched to) and lets go there: a real drag-and-drop through the X server, as from a file
// manager.
export async function dropFiles(browser, paths, label = 'main') {
  await dropWatchReady(browser, label);
  const target = await browser.getWindowRect();
  const source = { x: target.x + target.width + 200, y: 40 };
  const helper = spawn(PYTHON, [join(here, 'drag_source.py'), source.x, source.y,
    ...paths.map((path) => pathToFileURL(path).href)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = new Lines(helper);
  let pressed = false;
  try {
    await lines.wait('ready', 'the drag source window');
    xdotool('mousemove', source.x + 60, source.y + 30, 'mousedown', 1,
      'mousemove', source.x + 90, source.y + 50);
    pressed = true;
    await lines.wait('begin', 'the drag to begin');
    const x = target.x + Math.round(target.width / 2);
    const y = target.y + Math.round(target.height / 2);
    xdotool('mousemove', x, y, 'mousemove', x + 10, y + 10);
    await lines.wait('accepted', 'the main window to take the drag');
    await until(browser, 'the drop overlay', (state) => state.dragging);
    xdotool('mouseup', 1);
    pressed = false;
    await lines.wait('end', 'the drag to end');
    expectTrue(lines.seen.includes('sent'), `the drop took the files (the drag source said ${lines.seen})`);
  } finally {
    if (pressed) xdotool('mouseup', 1);
    helper.stdin.end();
  }
}

// A screenshot shows the last frame painted: it waits for a frame painted after the checks.
export async function screenshot(browser, name) {
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  mkdirSync(shotsDir, { recursive: true });
  const path = join(shotsDir, name);
  await browser.saveScreenshot(path);
  return path;
}

// Every namespace of the translation table: a text that begins with one of them and a dot is a
// key nobody translated (a path, an address or a file name such as settings.json is none).
const keySpaces = [...new Set([...readFileSync(join(here, '..', '..', 'web', 'src', 'lib', 'i18n', 'de.ts'), 'utf8')
  .matchAll(/^\s*"([A-Za-z]+)\./gm)].map((match) => match[1]))];
const rawKey = new RegExp(`(?<![\\w/.~@:-])(?:${keySpaces.join('|')})\\.[A-Za-z][\\w.]*`, 'g');

// Texts of the page that look like translation keys nobody translated.
export async function rawKeys(browser) {
  const texts = await browser.execute(() => {
    const texts = [document.body.innerText];
    for (const el of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
      texts.push(el.getAttribute('title') ?? '', el.getAttribute('placeholder') ?? '',
        el.getAttribute('aria-label') ?? '');
    }
    return texts.join('\n');
  });
  return (texts.match(rawKey) ?? []).filter((key) => !/\.(?:json|jsonl|md|pdf|docx|png|txt)$/.test(key));
}

// Elements that clip their content (an ellipsis counts), or whose content runs out of them. A box
// that scrolls up and down cuts nothing: what it holds is there to scroll to.
export async function cutOff(browser) {
  return browser.execute(() => [...document.querySelectorAll('body *')]
    .filter((el) => {
      if (el.getClientRects().length === 0 || el.closest('svg')) return false;
      const style = getComputedStyle(el);
      const clipsX = style.overflowX !== 'visible';
      const clipsY = style.overflowY === 'hidden' || style.overflowY === 'clip';
      return ((clipsX || el.matches('button, label, h1, h2, h3, p')) && el.scrollWidth > el.clientWidth + 1)
        || (clipsY && el.scrollHeight > el.clientHeight + 1);
    })
    .map((el) => el.outerHTML.slice(0, 120)));
}

// Records the commands the page sends from now on, with their arguments, as window.e2eSent.
export async function recordCommands(browser) {
  await browser.execute(() => {
    const channel = window.webkit.messageHandlers.korvane;
    const post = channel.postMessage.bind(channel);
    window.e2eSent = [];
    channel.postMessage = (text) => {
      window.e2eSent.push(JSON.parse(text));
      return post(text);
    };
  });
}

export async function sent(browser, command) {
  const all = await browser.execute(() => JSON.stringify(window.e2eSent));
  return JSON.parse(all).filter((call) => call.command === command).map((call) => call.args);
}

// The page has mounted and speaks the language of its settings.
async function pageReady(browser, overview) {
  await until(browser, 'the main page', (state) => state.overview === overview);
}

// Looks for untranslated keys and cut-off texts, then saves a screenshot.
export async function checkedScreenshot(browser, name) {
  expectEqual(await rawKeys(browser), [], `untranslated keys in ${name}`);
  expectEqual(await cutOff(browser), [], `cut-off texts in ${name}`);
  return screenshot(browser, name);
}

// Two watch folders below the test folder: one queues for the main window, one pushes at once.
const watchManual = join(inputDir, 'Eingang');
const watchAuto = join(inputDir, 'Sofort');

// A file written into a watch folder with a modification time long past, as a copy keeps it.
function dropIntoFolder(folder, name) {
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  writeFileSync(path, `Text von ${name}\n`);
  const past = new Date(Date.now() - 60000);
  utimesSync(path, past, past);
  return path;
}

// Launches the program once more with arguments given as bytes (a name that is not UTF-8 cannot
// cross Node's own spawn); resolves with the exit code of that second process.
function launchWithBytes(args) {
  return new Promise((resolve, reject) => {
    const second = spawn(PYTHON, ['-c',
      'import os, sys; os.execv(sys.argv[1], [sys.argv[1]] + [bytes.fromhex(a) for a in sys.argv[2:]])',
      process.env.KORVANE_BINARY, ...args.map((arg) => Buffer.from(arg).toString('hex'))], { stdio: 'ignore' });
    second.once('error', reject);
    second.once('exit', (exitCode) => resolve(exitCode));
  });
}

// The file arguments of every push session the stand-in engine ran, as the bytes it got.
function pushedArguments() {
  const log = `${process.env.KORVANE_FAKE_ENGINE_RECORD}.push`;
  if (!existsSync(log)) return [];
  return readFileSync(log).toString('latin1').split('\n').filter(Boolean);
}

export const pushTests = [
  ['files settling in watch folders are moved into Importiert, then queued or pushed at once', async (browser) => {
    await pageReady(browser, 'Übersicht');
    dropIntoFolder(watchManual, 'notiz.md');
    dropIntoFolder(watchAuto, 'sofort.md');
    const imported = (folder, name) => join(folder, 'Importiert', name);

    // Queued for the page, which takes it to its preview and waits for the user.
    const state = await until(browser, 'the watched file previewed', (s) => s.preview === 'notiz.md');
    expectEqual(state.content, 'Inhalt von notiz.md', 'preview of the moved file');
    expectEqual(state.countdown, null, 'no countdown with auto-push off');
    await waitFor(() => historyLines().some((line) => line.file === imported(watchAuto, 'sofort.md')),
      'the auto-push folder\'s file in the history');
    expectEqual(historyLines().filter((line) => line.file === imported(watchAuto, 'sofort.md'))
      .map((line) => [line.status, line.gbrain]), [['ok', 'arbeit']], 'pushed without asking, to its brain');
    expectTrue(existsSync(imported(watchManual, 'notiz.md')) && !existsSync(join(watchManual, 'notiz.md')),
      'the manual file moved into Importiert');
    expectTrue(!existsSync(join(watchAuto, 'sofort.md')), 'the auto-push file moved');
  }, prepare({
    auto_push_enabled: false,
    watch_folders: [
      { path: watchManual, auto_push: false, gbrain_profile: '' },
      { path: watchAuto, auto_push: true, gbrain_profile: 'arbeit' },
    ],
  })],

  ['dropped files are queued, extracted one at a time, previewed, pushed to the chosen brain or skipped', async (browser) => {
    await pageReady(browser, 'Übersicht');
    await recordCommands(browser);
    const slow = inputFile('langsam.md');
    const second = inputFile('zweite.md');
    await dropFiles(browser, [slow, second]);

    // The first extracts, the second waits for it.
    let state = await until(browser, 'the first file extracting', (s) => s.queue.length === 2);
    expectEqual(state.view, 'Aktueller Push', 'view after the drop');
    expectEqual(state.queue, [['langsam.md', 'extrahiert …'], ['zweite.md', 'beauftragt']],
      'queue while the first extracts');
    expectEqual(state.working, 'langsam.md', 'the extracting file named');

    writeFileSync(`${slow}.go`, '');
    state = await until(browser, 'both previews', (s) => s.preview === 'langsam.md'
      && s.queue.every(([, status]) => status === 'Vorschau'));
    expectEqual(state.content, 'Inhalt von langsam.md', 'preview content');
    // The countdown may already have ticked once by the time the state is read.
    expectTrue(['60 s', '59 s'].includes(state.countdown),
      `the countdown of the default settings: ${state.countdown}`);
    await checkedScreenshot(browser, 'preview-de.png');

    await (await browser.$('label.target select')).selectByVisibleText('Arbeit');
    await clickButton(browser, 'footer button.primary', 'Ins Gbrain pushen');
    // The next preview shows as soon as the decision is sent; the engine's outcome may come later.
    state = await until(browser, 'the second preview and the first pushed',
      (s) => s.preview === 'zweite.md' && s.queue[0]?.[1] === 'gepusht');
    expectEqual(state.queue[0], ['langsam.md', 'gepusht'], 'the pushed file');

    await clickButton(browser, 'footer button', 'Überspringen');
    state = await until(browser, 'the summary', (s) => s.summary.length > 0);
    expectEqual(state.summary, ['✓ 1 gepusht', '◦ 1 übersprungen'], 'summary');
    expectEqual(await sent(browser, 'confirm_decision'), [
      { session: 1, decision: 'push', pushType: 'note', priority: false, gbrainProfile: 'arbeit' },
      { session: 2, decision: 'skip' },
    ], 'decisions sent');

    await clickButton(browser, '.summary button', 'Zum Verlauf');
    state = await until(browser, 'both entries in the history', (s) => s.history.length === 2);
    expectEqual(state.view, 'Verlauf', 'view');
    expectEqual(state.history.map((row) => [row.name, row.detail, row.badge.text]), [
      ['zweite.md', 'seite-zweite-md · text · 20 Zeichen', 'übersprungen'],
      ['langsam.md', 'seite-langsam-md · text · 21 Zeichen', 'gepusht'],
    ], 'history rows');
    await checkedScreenshot(browser, 'history-de.png');
    // The page deletes a pushed note in the brain its entry names.
    expectEqual(historyLines().map((line) => [line.file, line.status, line.gbrain]),
      [[slow, 'ok', 'arbeit'], [second, 'skipped', '']], 'history on disk');
  }, prepare()],

  ['files whose names are not UTF-8 reach the engine as their bytes, handed over or linked', async (browser) => {
    await pageReady(browser, 'Übersicht');
    // Bytes as latin1 text: one character per byte, so that the names can be compared as they are.
    const bytes = (text) => Buffer.from(text, 'latin1');
    const named = (name) => {
      const path = `${inputDir}/${name}`;
      writeFileSync(bytes(path), `Text von ${name}\n`);
      return path;
    };
    const given = named('bad-\xff\xfe.md');
    const linked = named('link-\xff\xfe.md');
    const raw = named('roh-\xfe\xff.md');
    const escaped = [...bytes(linked)].map((b) => `%${b.toString(16).padStart(2, '0')}`).join('');
    const handovers = [
      ['a start argument', [given], given],
      ['a push link', [`korvane://push?path=${escaped}`], linked],
      ['a push link holding the bytes themselves', [`korvane://push?path=${raw}`], raw],
    ];
    for (const [what, args, path] of handovers) {
      const before = pushedArguments().length;
      expectEqual(await launchWithBytes(args.map(bytes)), 0, `exit code of the launch with ${what}`);
      await waitFor(() => pushedArguments().length > before, `the engine's session for ${what}`);
      expectEqual(pushedArguments().slice(before).map((line) => JSON.parse(line)), [[path]],
        `what the engine got for ${what}`);
      await until(browser, `the preview for ${what}`, (s) => s.preview !== null);
      await clickButton(browser, 'footer button', 'Überspringen');
      await until(browser, `the summary after ${what}`, (s) => s.summary.length > 0);
    }
  }, prepare()],
  ['a cancelled job and a cancelled push end as skipped, the running one as aborted', async (browser) => {
    await pageReady(browser, 'Übersicht');
    const [slow, second, third] = ['langsam.md', 'zweite.md', 'dritte.md'].map(inputFile);
    await dropFiles(browser, [slow, second, third]);
    await until(browser, 'three queued files', (s) => s.queue.length === 3 && s.working === 'langsam.md');

    await (await browser.$('button[aria-label="Auftrag für zweite.md abbrechen"]')).click();
    let state = await until(browser, 'the job cancelled', (s) => s.queue[1]?.[1] === 'übersprungen');
    expectEqual(state.queue.map(([, status]) => status), ['extrahiert …', 'übersprungen', 'beauftragt'],
      'after cancelling one job');

    await clickButton(browser, '.waiting button', 'Alles abbrechen');
    state = await until(browser, 'the summary', (s) => s.summary.length > 0);
    expectEqual(state.summary, ['◦ 3 übersprungen'], 'summary');

    await clickButton(browser, '.toolbar nav button', 'Verlauf');
    state = await until(browser, 'the aborted entry', (s) => s.history.length === 1);
    expectEqual(state.history[0].name, 'langsam.md', 'entry');
    expectEqual(state.history[0].badge, { text: 'übersprungen', title: 'abgebrochen' }, 'badge');
    expectEqual(historyLines().map((line) => [line.file, line.status, line.aborted]),
      [[slow, 'skipped', true]], 'history on disk');
  }, prepare()],

  ['the countdown pushes an untouched preview exactly once', async (browser) => {
    await pageReady(browser, 'Übersicht');
    await recordCommands(browser);
    const note = inputFile('note.md');
    await dropFiles(browser, [note]);
    let state = await until(browser, 'the preview', (s) => s.preview === 'note.md');
    // Three seconds configured: five at the least.
    expectEqual(state.countdown, '5 s', 'countdown at the start');

    state = await until(browser, 'the push on its own', (s) => s.summary.length > 0);
    expectEqual(state.summary, ['✓ 1 gepusht'], 'summary');
    expectEqual(await sent(browser, 'confirm_decision'),
      [{ session: 1, decision: 'push', pushType: 'note', priority: false }], 'decisions sent');
    expectEqual(historyLines().map((line) => [line.file, line.status]), [[note, 'ok']], 'history on disk');
  }, prepare({ auto_push_seconds: 3 })],

  ['a push the engine fails shows its error and is sent again from the history', async (browser) => {
    await pageReady(browser, 'Overview');
    const broken = inputFile('kaputt.md');
    await dropFiles(browser, [broken]);
    await until(browser, 'the preview', (s) => s.preview === 'kaputt.md');
    await checkedScreenshot(browser, 'preview-en.png');
    await clickButton(browser, 'footer button.primary', 'Push to Gbrain');
    let state = await until(browser, 'the summary', (s) => s.summary.length > 0);
    expectEqual(state.summary, ['✕ 1 failed', 'kaputt.md: GBrain nicht erreichbar'], 'summary');
    expectEqual(state.queue, [['kaputt.md', 'failed']], 'queue');

    await clickButton(browser, '.summary button', 'Go to history');
    state = await until(browser, 'the failed entry', (s) => s.history.length === 1);
    expectEqual(state.history[0].badge, { text: 'failed', title: 'GBrain nicht erreichbar' }, 'badge');
    expectEqual(state.retry, [{ name: 'kaputt.md', detail: 'GBrain nicht erreichbar', button: 'Retry' }],
      'retry queue');
    await checkedScreenshot(browser, 'history-en.png');

    await (await browser.$('.history .rows button')).click();
    const sheet = await browser.$('[role="dialog"]');
    await sheet.waitForDisplayed({ timeout: WAIT_MS });
    expectEqual(await sheet.getAttribute('aria-label'), 'kaputt.md', 'detail sheet');
    expectEqual(await (await sheet.$('.error')).getText(), 'GBrain nicht erreichbar', 'error box');
    expectEqual(await (await sheet.$('.content')).getText(), 'Inhalt von kaputt.md', 'content shown');
    await checkedScreenshot(browser, 'detail-en.png');
    await browser.keys('Escape');
    await sheet.waitForDisplayed({ reverse: true, timeout: WAIT_MS });

    await clickButton(browser, 'section.retry button', 'Retry');
    state = await until(browser, 'the entry pushed again', (s) => s.retry.length === 0
      && s.history.length === 1 && s.history[0].badge.text === 'pushed');
    expectEqual([state.history[0].name, state.history[0].detail],
      ['kaputt.md', 'seite-erneut · repush · 7 characters'], 'the new entry');
    expectEqual(historyLines().map((line) => [line.status, line.method, line.deleted ?? false]),
      [['failed', 'text', true], ['ok', 'repush', false]], 'history on disk');
  }, prepare({ language: 'en' })],
  ['a retry cancelled before its outcome keeps the failed entry, its text and its retry material', async (browser) => {
    await browser.execute(() => {
      window.e2eEngine = [];
      return window.korvane.listen('engine-event', (event) => window.e2eEngine.push(event));
    });
    const seen = (kind) => async () => (await browser.execute(() => window.e2eEngine))
      .filter((e) => e?.event === kind).length;
    const slow = inputFile('langsam.md');
    const failed = (await invokeIn(browser, 'get_history')).ok.find((entry) => entry.status === 'failed');
    expectEqual([failed?.name, failed?.has_retry], ['langsam.md', true], 'the failed entry before');

    expectEqual(typeof (await invokeIn(browser, 'retry_push', { id: failed.id })).ok, 'number', 'retry_push');
    await waitFor(async () => (await seen('session_started')()) === 1, 'the retry to start');
    expectEqual(await invokeIn(browser, 'cancel_session', { session: null }), { ok: null }, 'cancel_session');
    await waitFor(async () => (await seen('session_done')()) === 1, 'the cancelled retry to end');

    const after = (await invokeIn(browser, 'get_history')).ok.find((entry) => entry.id === failed.id);
    expectEqual([after?.status, after?.has_retry, after?.has_content], ['failed', true, true], 'the entry after the cancel');
    expectEqual((await invokeIn(browser, 'get_history_entry', { id: failed.id })).ok.content,
      'Inhalt von langsam.md', 'its text');

    // It can be sent again, and goes once that retry has pushed it.
    writeFileSync(`${slow}.go`, '');
    expectEqual(typeof (await invokeIn(browser, 'retry_push', { id: failed.id })).ok, 'number', 'retry_push again');
    await waitFor(async () => (await seen('session_done')()) === 2, 'the second retry to end');
    const entries = (await invokeIn(browser, 'get_history')).ok;
    expectEqual(entries.some((entry) => entry.id === failed.id), false, 'the failed entry gone');
    expectTrue(entries.some((entry) => entry.status === 'ok' && entry.method === 'repush'), 'the pushed entry');
  }, () => {
    prepare()();
    mkdirSync(dirname(historyFile), { recursive: true });
    const file = join(inputDir, 'langsam.md');
    writeFileSync(historyFile, `${JSON.stringify({
      ts: 1700000000000, status: 'failed', name: 'langsam.md', file, error: 'GBrain nicht erreichbar',
      content: 'Inhalt von langsam.md', retry: { content: 'Inhalt von langsam.md', slug: 'langsam' },
    })}\n`);
  }],
];

// Helpers the speech tests share.
export { prepare, until, clickButton, historyLines, pageReady };
