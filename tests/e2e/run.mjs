// End-to-end tests against the real program: its frame (windows, the IPC bridge, events,
// navigation lock, the permission set) here, the main window's push flow in push.mjs.
import { createServer } from 'node:http';
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { BINARY, runTests, expectEqual, expectTrue, waitFor, invokeIn } from './harness.mjs';
import { settingsTests } from './settings.mjs';
import { settingsViewTests } from './settingsview.mjs';
import { brainTests } from './brain.mjs';
import { browserTests } from './browser.mjs';
import { shellTests } from './shell.mjs';
import { pushTests } from './push.mjs';
import { demoTests } from './demo.mjs';
import { hostileTests } from './hostile.mjs';
import { dashboardTests } from './dashboard.mjs';
import { dataTests } from './data.mjs';
import { insightsTests } from './insights.mjs';
import { runtimeTests } from './runtime.mjs';
import { onboardingTests } from './onboarding.mjs';
import { speechTests } from './speech.mjs';
import { meetingTests } from './meeting.mjs';
import { integrationsTests } from './integrations.mjs';
import { localSearchTests } from './localsearch.mjs';
import { servicesTests } from './services.mjs';
import { localBrainTests } from './localbrain.mjs';
import { installTests } from './install.mjs';
import { screensTests } from './screens.mjs';

const APP_PAGE = 'korvane-app://localhost/';

// The desktop's browser in the tests is a stand-in (set up by scripts/test.d/e2e) that writes
// each address it is given as one line to this file.
function openedUrls() {
  const log = process.env.KORVANE_E2E_BROWSER_LOG;
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8').split('\n').filter(Boolean);
}

const tests = [
  ['the main window opens at 960x820 and shrinks no further than 640x560', async (browser) => {
    expectEqual(await browser.getUrl(), `${APP_PAGE}index.html`, 'main page');
    expectEqual(await browser.getTitle(), 'Korvane', 'title');
    // The document's early calls ran past the page's script policy, and the page took each.
    await waitFor(() => browser.execute(() => !!window.korvaneEarly && Object.keys(window.korvaneEarly).length === 0),
      'the early calls taken by the page');
    expectEqual(await browser.getWindowSize(), { width: 960, height: 820 }, 'initial size');
    await browser.setWindowSize(300, 200);
    expectEqual(await browser.getWindowSize(), { width: 640, height: 560 }, 'size after shrinking');
    await browser.setWindowSize(700, 600);
    expectEqual(await browser.getWindowSize(), { width: 700, height: 600 }, 'size above the minimum');
  }],

  ['a command answers its result, a wrong argument the exact error text', async (browser) => {
    expectEqual(await invokeIn(browser, 'take_startup_files'), { ok: [] }, 'take_startup_files');
    expectEqual(await invokeIn(browser, 'automation_emit', { event: 5, payload: null }), {
      rejected: 'invalid args `event` for command `automation_emit`: invalid type: integer `5`, expected a string',
      type: 'string',
    }, 'wrong argument');
    expectEqual(await invokeIn(browser, 'automation_emit', { payload: 1 }), {
      rejected: 'invalid args `event` for command `automation_emit`: command automation_emit missing required key event',
      type: 'string',
    }, 'missing argument');
    expectEqual(await invokeIn(browser, 'Take_startup_files'),
      { rejected: 'Command Take_startup_files not found', type: 'string' }, 'unknown command');
    expectEqual(await invokeIn(browser, 'app.version'), { ok: '0.72.3' }, 'framework command');
  }],

  ['a long answer reaches the page whole, in parts that end between whole characters', async (browser) => {
    const historyFile = join(process.env.XDG_DATA_HOME, 'Korvane', 'history.jsonl');
    const kept = existsSync(historyFile) ? readFileSync(historyFile) : null;
    // About 3 MB as the list answer; characters of two, three and four bytes at every position.
    const names = Array.from({ length: 6000 }, (_, i) => `${'ä'.repeat(i % 5)}漢😀 Notiz ${i} ${'x'.repeat(400)}`);
    const line = (name, i) => `${JSON.stringify({
      ts: 1_700_000_000_000 + i, name, status: 'ok', method: 'text', slug: `notiz-${i}`,
    })}\n`;
    try {
      mkdirSync(dirname(historyFile), { recursive: true });
      writeFileSync(historyFile, names.map(line).join(''));
      const { ok: history, rejected } = await invokeIn(browser, 'get_history');
      expectEqual(rejected, undefined, 'the list call');
      expectTrue(JSON.stringify(history).length > 2 ** 21, 'an answer of several parts');
      expectEqual(history.map((entry) => entry.name), [...names].reverse(), 'names, newest first');
      // The page builds the next lists on the one it keeps: asked again, with an entry more, with
      // one renamed in the middle (a rewrite), one gone and one more at the list's end. Each
      // equals the list sent whole, once the page has said it keeps nothing.
      const listed = async (what, shown = names) => {
        const built = await invokeIn(browser, 'get_history');
        expectEqual(built.rejected, undefined, what);
        expectEqual(await invokeIn(browser, 'answer.forget'), { ok: null }, 'forget');
        expectEqual(built, await invokeIn(browser, 'get_history'), `${what}: built on the kept list`);
        expectEqual(built.ok.map((entry) => entry.name), [...shown].reverse(), `${what}: names`);
      };
      await listed('the same list asked again');
      // Unchanged, the list is the value the page was handed before, not a copy of it.
      expectTrue(await browser.execute(() => Promise.all([window.korvane.invoke('get_history'),
        window.korvane.invoke('get_history')]).then(([first, again]) => first === again)), 'the same list is the same value');
      // With an entry more, only the run that changed is parsed: the other entries are the objects
      // the page was handed before, in a list of its own.
      await browser.execute(() => window.korvane.invoke('get_history').then((list) => { window.keptList = list; }));
      names.push('Grüße 😀 neu');
      appendFileSync(historyFile, line(names.at(-1), names.length - 1));
      expectEqual(await browser.execute(() => window.korvane.invoke('get_history').then((list) => ({
        own: list !== window.keptList, oldest: list.at(-1) === window.keptList.at(-1),
      }))), { own: true, oldest: true }, 'entries taken from the kept list');
      await listed('an entry more');
      names[3000] = 'ö漢 umbenannt';
      writeFileSync(historyFile, names.map(line).join(''));
      await listed('one renamed in the middle');
      const gone = names.map((name, i) => [name, i]).filter(([, i]) => i !== 4500);
      writeFileSync(historyFile, gone.map(([name, i]) => line(name, i)).join(''));
      await listed('one gone', gone.map(([name]) => name));
      writeFileSync(historyFile, line('ältester', -1) + gone.map(([name, i]) => line(name, i)).join(''));
      await listed('an oldest entry more', ['ältester', ...gone.map(([name]) => name)]);
      // A long list parses a run of entries at a time, cut before "},{": in names too.
      names.forEach((name, i) => { names[i] = `${name} },{"status":"x"}`; });
      writeFileSync(historyFile, names.map(line).join(''));
      await listed('names holding "},{"');
      expectEqual(await invokeIn(browser, 'answer.part', { id: 999_999, index: 0 }),
        { rejected: 'answer 999999 is not held for this window', type: 'string' }, 'a part never handed out');
    } finally {
      if (kept === null) rmSync(historyFile, { force: true });
      else writeFileSync(historyFile, kept);
    }
  }],

  ['the updater and the update-verification commands answer over the bridge', async (browser) => {
    // The program under test runs from its build folder, which is never updated in place.
    const none = 'updates are not available: the program does not run from an installed program folder';
    expectEqual(await invokeIn(browser, 'updater.check'), { rejected: none, type: 'string' }, 'check');
    expectEqual(await invokeIn(browser, 'updater.download_and_install'),
      { rejected: none, type: 'string' }, 'download and install');
    expectEqual(await invokeIn(browser, 'ensure_updater_temp_dir'), { ok: null }, 'temp folder');
    expectEqual(await invokeIn(browser, 'arm_update_verification', { expectedVersion: ' ' }),
      { rejected: 'expected_version must not be empty', type: 'string' }, 'blank version');
    expectEqual(await invokeIn(browser, 'consume_update_verification'), { ok: null }, 'no marker');
  }],

  ['an event from the backend reaches the page, also one sent before the page listened', async (browser) => {
    expectEqual(await invokeIn(browser, 'automation_emit',
      { event: 'e2e-ping', payload: { n: 1 }, target: 'main' }), { ok: null }, 'early emit');
    const seen = await browser.execute(() => new Promise((resolve) => {
      const payloads = [];
      window.korvane.listen('e2e-ping', (payload) => {
        payloads.push(payload);
        if (payloads.length === 2) resolve(payloads);
      }).then(() => window.korvane.invoke('automation_emit',
        { event: 'e2e-ping', payload: { n: 2, text: '"); alert(1); ("' } }));
    }));
    expectEqual(seen, [{ n: 1 }, { n: 2, text: '"); alert(1); ("' }], 'payloads in order');

    const afterUnlisten = await browser.execute(() => new Promise((resolve) => {
      const got = [];
      window.korvane.listen('e2e-once', (p) => got.push(p)).then((unlisten) => {
        window.korvane.invoke('automation_emit', { event: 'e2e-once', payload: 'first' })
          .then(() => window.korvane.invoke('take_startup_files'))
          .then(() => unlisten())
          .then(() => window.korvane.invoke('automation_emit', { event: 'e2e-once', payload: 'second' }))
          .then(() => window.korvane.invoke('take_startup_files'))
          .then(() => resolve(got));
      });
    }));
    expectEqual(afterUnlisten, ['first'], 'no delivery after unlisten');

    const note = await browser.execute(() => new Promise((resolve) => {
      window.korvane.listen('open-note', resolve)
        .then(() => window.korvane.emitTo('main', 'open-note', { ref: 'ada-lovelace' }));
    }));
    expectEqual(note, { ref: 'ada-lovelace' }, 'window-to-window event');
  }],

  ['a second launch hands over to the running program and ends', async (browser) => {
    const code = await new Promise((resolve, reject) => {
      const second = spawn(BINARY, ['/tmp/some-file.md'], { stdio: 'ignore' });
      second.once('error', reject);
      second.once('exit', (exitCode) => resolve(exitCode));
    });
    expectEqual(code, 0, 'exit code of the second launch');
    expectEqual(await invokeIn(browser, 'take_startup_files'), { ok: [] }, 'the first still answers');
  }],

  ['navigation to an outside address is refused; a followed link opens in the desktop browser', async (browser) => {
    // The link goes in after the main page has mounted, so the page's first render cannot move it.
    await waitFor(() => browser.execute(() => !!document.querySelector('.toolbar')), 'the main page');
    await browser.execute(() => {
      window.e2eMarker = 'still here';
      const link = document.createElement('a');
      link.id = 'e2e-link';
      link.href = 'https://example.com/followed';
      link.textContent = 'a link';
      // Fixed in a corner: sections that finish loading meanwhile cannot move it from under the click.
      link.style.cssText = 'position: fixed; top: 0; left: 0; z-index: 2147483647; background: white';
      document.body.append(link);
      window.location.href = 'https://example.com/assigned';
    });
    await browser.$('#e2e-link').click();
    await waitFor(() => openedUrls().length > 0, 'the desktop browser to be asked');
    expectEqual(openedUrls(), ['https://example.com/followed'], 'addresses handed to the browser');
    expectEqual(await browser.getUrl(), `${APP_PAGE}index.html`, 'address of the window');
    expectEqual(await browser.execute(() => window.e2eMarker), 'still here', 'the same document');
  }],

  ['remote resources are never loaded', async (browser) => {
    let hits = 0;
    const server = createServer((request, response) => {
      hits += 1;
      response.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' });
      // A 1x1 transparent PNG.
      response.end(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64'));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${server.address().port}/pixel.png`;
    try {
      const outcome = await browser.execute((url) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve('loaded');
        image.onerror = () => resolve('blocked');
        image.src = url;
      }), url);
      expectEqual(outcome, 'blocked', 'remote image');
      const fetched = await browser.execute((url) => fetch(url).then(() => 'fetched', () => 'blocked'), url);
      expectEqual(fetched, 'blocked', 'remote fetch');
      expectEqual(hits, 0, 'requests that reached the server');
    } finally {
      server.close();
    }
  }],

  ['a page under a label outside the permission set is refused every command', async (browser) => {
    const main = await browser.getWindowHandle();
    expectEqual(await invokeIn(browser, 'automation_open_window', { label: 'intruder', page: 'index.html' }),
      { ok: null }, 'opening the window');
    await waitFor(async () => (await browser.getWindowHandles()).length === 2, 'the second window');
    const other = (await browser.getWindowHandles()).find((handle) => handle !== main);
    await browser.switchToWindow(other);
    await waitFor(() => browser.execute(() => document.readyState === 'complete' && !!window.korvane),
      'the page of the second window');
    expectEqual(await browser.getUrl(), `${APP_PAGE}index.html`, 'a page of the program');
    for (const command of ['take_startup_files', 'show_main_window', 'no_such_command', 'app.version',
      'event.emit_to', 'automation_emit']) {
      expectEqual(await invokeIn(browser, command, { target: 'main', event: 'x', payload: null }),
        { rejected: `Command ${command} not allowed by ACL`, type: 'string' }, command);
    }
    const listened = await browser.execute(() => window.korvane.listen('files-received', () => {})
      .then(() => 'listening', (error) => error));
    expectEqual(listened, 'Command event.listen not allowed by ACL', 'listen');

    await browser.switchToWindow(main);
    expectEqual(await invokeIn(browser, 'take_startup_files'), { ok: [] }, 'main still answered');
  }],
  ...settingsTests,
  ...settingsViewTests,
  ...brainTests,
  ...browserTests,
  ...shellTests,
  ...hostileTests,
  ...dataTests,
  ...insightsTests,
  ...runtimeTests,
  ...onboardingTests,
  ...meetingTests,
  ...integrationsTests,
  ...localBrainTests,
];

process.exit((await runTests([...tests, ...pushTests, ...demoTests, ...dashboardTests, ...speechTests, ...servicesTests,
  ...localSearchTests, ...screensTests, ...installTests])) ? 0 : 1);
