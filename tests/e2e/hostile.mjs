// End-to-end tests of hostile input that once crashed the program, deleted a file or hung it:
// a shared text naming a file of the user's, a push link to the program's own environment, a
// FIFO in place of settings.json, a settings file kept behind a link, settings that do not load
// and a history line nested too deeply.
import { spawn, execFileSync } from 'node:child_process';
import {
  closeSync, existsSync, lstatSync, mkdirSync, mkdtempSync, openSync, readFileSync, readlinkSync, realpathSync,
  renameSync, rmSync, symlinkSync, writeFileSync, writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { BINARY, expectEqual, expectTrue, invokeIn, waitFor } from './harness.mjs';
import { startNotifications } from './insights.mjs';

const SETTINGS_DIR = join(process.env.XDG_CONFIG_HOME, 'Korvane');
const SETTINGS_FILE = join(SETTINGS_DIR, 'settings.json');
const KEPT = `${SETTINGS_FILE}.e2e-kept`;

function launchAgain(args, options = {}) {
  return new Promise((resolve, reject) => {
    const second = spawn(BINARY, args, { stdio: 'ignore', ...options });
    second.once('error', reject);
    second.once('exit', (exitCode) => resolve(exitCode));
  });
}

async function listedPaths(browser) {
  return browser.execute(() => Array.from(document.querySelectorAll('[title]'), (e) => e.getAttribute('title')));
}

async function sharedOutcomes(browser, count) {
  let events = [];
  await waitFor(async () => {
    events = await browser.execute(() => window.e2eShared);
    return events.length >= count;
  }, 'the outcome of the shared text');
  return events;
}

// The settings file of the earlier tests goes aside while a test puts something else in its
// place, and comes back afterwards.
function keepSettingsAside() {
  mkdirSync(SETTINGS_DIR, { recursive: true, mode: 0o700 });
  rmSync(KEPT, { force: true });
  if (existsSync(SETTINGS_FILE)) renameSync(SETTINGS_FILE, KEPT);
}

function restoreSettings() {
  rmSync(SETTINGS_FILE, { force: true });
  rmSync(`${SETTINGS_FILE}.invalid`, { force: true });
  if (existsSync(KEPT)) renameSync(KEPT, SETTINGS_FILE);
}

// Settings the user wrote that do not load: a hand-edit typo, one value out of range.
const USERS_SETTINGS = {
  schema_version: 8, onboarding_done: true, language: 'de', default_gbrain: 'privat',
  gbrain_profiles: [{ id: 'privat', name: 'Privat', url: 'https://privat.example.com/mcp', token: 'geheim' }],
  mcp_http_enabled: true, mcp_http_auth_enabled: true, mcp_http_token: 't'.repeat(43),
};
const BROKEN_SETTINGS = [
  ['a typo', JSON.stringify(USERS_SETTINGS, null, 2).replace('"language": "de",', '"language": "de"')],
  ['a port out of range', JSON.stringify({ ...USERS_SETTINGS, mcp_http_port: 70000 }, null, 2)],
];
const UNCHANGED = 'settings.json konnte nicht gelesen werden und bleibt unverändert.';

const HISTORY_FILE = join(process.env.XDG_DATA_HOME, 'Korvane', 'history.jsonl');
const HISTORY_KEPT = `${HISTORY_FILE}.e2e-kept`;
// A damaged line nested 200,000 levels between two good ones.
const DEEP_HISTORY = [
  JSON.stringify({ ts: 1, status: 'ok', name: 'vorher', file: '/a' }),
  `{"status":"ok","name":"tief","x":${'['.repeat(200000)}${']'.repeat(200000)}}`,
  JSON.stringify({ ts: 2, status: 'ok', name: 'nachher', file: '/b' }),
].map((line) => `${line}\n`).join('');
let notifications;

const DOTFILES = join(process.env.HOME, 'dotfiles');
const LINKED = join(DOTFILES, 'korvane-settings.json');

// The settings folder itself as a link into a dotfiles checkout whose folder is not made yet.
const DIR_KEPT = `${SETTINGS_DIR}.e2e-kept`;
const LINKED_DIR = join(process.env.HOME, 'dotfiles-neu', 'Korvane');

// A data folder on a file system of its own that is full: a small tmpfs, where the root may mount
// one. The history's one line leaves 15 bytes of its last page free: a line appended finds room
// for 15 bytes and then none.
const DATA_DIR = join(process.env.XDG_DATA_HOME, 'Korvane');
const DATA_KEPT = `${DATA_DIR}.e2e-kept`;
const PAGE = 4096;
const FULL_HISTORY = (() => {
  const line = (pad) => `${JSON.stringify({ ts: 1700000000000, status: 'ok', name: 'vorher', file: '/a', pad })}\n`;
  const bare = line('').length;
  return line('x'.repeat(PAGE - 15 - bare));
})();
let fullFolder = false;
const HISTORY_UNWRITTEN = 'Push-Verlauf konnte nicht geschrieben werden: ';

export const hostileTests = [
  ...BROKEN_SETTINGS.map(([kind, text]) => [`a start with settings.json holding ${kind} leaves it byte for byte and says so`, async (browser) => {
    try {
      await waitFor(() => notifications.shown().length > 0, 'the notification');
      const status = (await invokeIn(browser, 'mcp_http_status')).ok;
      expectEqual(status.running, false, 'the MCP server runs');
      expectEqual(status.bind_error, UNCHANGED, 'the reason it does not');
      // A restart asked for from the settings view is refused the same way.
      expectEqual((await invokeIn(browser, 'restart_mcp_http')).ok.bind_error, UNCHANGED, 'after a restart');
      expectEqual(notifications.shown(), [{ summary: 'Korvane', body: UNCHANGED }], 'one notification');
      expectEqual(readFileSync(SETTINGS_FILE, 'utf8'), text, 'settings.json');
      expectEqual(existsSync(`${SETTINGS_FILE}.invalid`), false, 'a copy kept aside');
    } finally {
      notifications.stop();
      restoreSettings();
    }
  }, async () => {
    keepSettingsAside();
    writeFileSync(SETTINGS_FILE, text, { mode: 0o600 });
    notifications = await startNotifications();
  }]),

  ['a history line nested too deeply reads as unreadable and every other entry is listed', async (browser) => {
    try {
      const { ok: history } = await invokeIn(browser, 'get_history');
      expectEqual(history.map((entry) => [entry.id, entry.name]), [[2, 'nachher'], [0, 'vorher']], 'the list');
      expectEqual((await invokeIn(browser, 'get_history_entry', { id: 1 })).ok, null, 'the deep line');
      expectEqual(readFileSync(HISTORY_FILE, 'utf8'), DEEP_HISTORY, 'history.jsonl');
    } finally {
      rmSync(HISTORY_FILE, { force: true });
      if (existsSync(HISTORY_KEPT)) renameSync(HISTORY_KEPT, HISTORY_FILE);
    }
  }, () => {
    mkdirSync(join(process.env.XDG_DATA_HOME, 'Korvane'), { recursive: true });
    rmSync(HISTORY_KEPT, { force: true });
    if (existsSync(HISTORY_FILE)) renameSync(HISTORY_FILE, HISTORY_KEPT);
    writeFileSync(HISTORY_FILE, DEEP_HISTORY);
  }],

  ['a shared text removes only the share service\'s own file, never one of the user\'s', async (browser) => {
    const dir = mkdtempSync(join(tmpdir(), 'korvane-e2e-'));
    try {
      await browser.execute(() => {
        window.e2eShared = [];
        window.korvane.listen('engine-event', (event) => window.e2eShared.push(event));
      });
      const thesis = join(dir, 'thesis.txt');
      writeFileSync(thesis, 'Kapitel 1\n');
      expectEqual(await launchAgain(['--push-shared-text', thesis]), 0, 'exit code, the user\'s file');
      const first = await sharedOutcomes(browser, 1);
      expectEqual(first[0].event, 'pushed', 'outcome of the user\'s file');
      expectEqual(readFileSync(thesis, 'utf8'), 'Kapitel 1\n', 'the user\'s file after the push');

      // The share service writes "korvane-share.XXXXXX" into the temporary folder.
      const own = join(tmpdir(), `korvane-share.${Math.random().toString(36).slice(2, 8).padEnd(6, 'x')}`);
      writeFileSync(own, 'Zitat\n');
      expectEqual(await launchAgain(['--push-shared-text', own]), 0, 'exit code, the service\'s file');
      const both = await sharedOutcomes(browser, 2);
      expectEqual(both[1].event, 'pushed', 'outcome of the service\'s file');
      await waitFor(() => !existsSync(own), 'the service\'s file to go');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }],

  ['a push link to the program\'s own environment is refused', async (browser) => {
    const dir = mkdtempSync(join(tmpdir(), 'korvane-e2e-'));
    try {
      const environ = 'korvane://push?path=%2Fproc%2Fself%2Fenviron';
      expectEqual(await launchAgain([environ], { cwd: '/' }), 0, 'exit code of the environ link');
      // A link to an ordinary file afterwards shows when the links have been handled.
      writeFileSync(join(dir, 'notiz.md'), '# Notiz\n');
      const ordinary = `korvane://push?path=${encodeURIComponent(join(dir, 'notiz.md'))}`;
      expectEqual(await launchAgain([ordinary], { cwd: '/' }), 0, 'exit code of the ordinary link');
      await waitFor(async () => (await listedPaths(browser)).includes(realpathSync(join(dir, 'notiz.md'))),
        'the ordinary file in the queue');
      const listed = await listedPaths(browser);
      expectEqual(listed.some((p) => p.startsWith('/proc/')), false, 'anything of /proc in the queue');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }],

  ['a FIFO in place of settings.json starts the program with the defaults', async (browser) => {
    try {
      const answer = await invokeIn(browser, 'get_settings');
      expectTrue(answer.ok && typeof answer.ok === 'object', `get_settings answered ${JSON.stringify(answer)}`);
      expectEqual(answer.ok.onboarding_done, false, 'onboarding of the defaults');
      expectEqual(answer.ok.schema_version, 8, 'schema version');
    } finally {
      restoreSettings();
    }
  }, () => {
    keepSettingsAside();
    execFileSync('mkfifo', ['-m', '600', SETTINGS_FILE]);
  }],

  ['a settings file kept behind a link is saved through the link', async (browser) => {
    try {
      const answer = await invokeIn(browser, 'get_settings');
      const changed = answer.ok.language === 'fr' ? 'it' : 'fr';
      expectEqual(await invokeIn(browser, 'save_settings', { settings: { ...answer.ok, language: changed } }),
        { ok: null }, 'save_settings');
      expectTrue(lstatSync(SETTINGS_FILE).isSymbolicLink(), 'settings.json is still a link');
      expectEqual(readlinkSync(SETTINGS_FILE), LINKED, 'where the link points');
      expectEqual(JSON.parse(readFileSync(LINKED, 'utf8')).language, changed, 'language in the target');
      expectEqual(lstatSync(LINKED).mode & 0o777, 0o600, 'rights of the target');
    } finally {
      rmSync(SETTINGS_FILE, { force: true });
      if (existsSync(LINKED)) renameSync(LINKED, SETTINGS_FILE);
      rmSync(DOTFILES, { recursive: true, force: true });
      rmSync(KEPT, { force: true });
    }
  }, () => {
    mkdirSync(DOTFILES, { recursive: true });
    keepSettingsAside();
    if (existsSync(KEPT)) {
      renameSync(KEPT, LINKED);
    } else {
      writeFileSync(LINKED, '{}', { mode: 0o600 });
    }
    symlinkSync(LINKED, SETTINGS_FILE);
  }],
  ['a settings folder that is a link to a folder not made yet: a save makes the folder where it leads and keeps the link', async (browser) => {
    try {
      const answer = await invokeIn(browser, 'get_settings');
      expectEqual(await invokeIn(browser, 'save_settings', { settings: { ...answer.ok, language: 'fr' } }),
        { ok: null }, 'save_settings');
      expectTrue(lstatSync(SETTINGS_DIR).isSymbolicLink(), 'the folder is still a link');
      expectEqual(readlinkSync(SETTINGS_DIR), LINKED_DIR, 'where the link points');
      expectEqual(lstatSync(LINKED_DIR).mode & 0o777, 0o700, 'rights of the folder made');
      expectEqual(JSON.parse(readFileSync(join(LINKED_DIR, 'settings.json'), 'utf8')).language, 'fr',
        'language saved where the link leads');
    } finally {
      rmSync(SETTINGS_DIR, { force: true });
      rmSync(dirname(LINKED_DIR), { recursive: true, force: true });
      if (existsSync(DIR_KEPT)) renameSync(DIR_KEPT, SETTINGS_DIR);
    }
  }, () => {
    rmSync(DIR_KEPT, { recursive: true, force: true });
    if (existsSync(SETTINGS_DIR)) renameSync(SETTINGS_DIR, DIR_KEPT);
    symlinkSync(LINKED_DIR, SETTINGS_DIR);
  }],

  ['a push on a full data folder leaves no fragment in the history and says so once', async (browser) => {
    if (!fullFolder) {
      console.log('  (no tmpfs could be mounted here: the full data folder is not tried)');
      return;
    }
    try {
      await browser.execute(() => {
        window.e2eEngine = [];
        return window.korvane.listen('engine-event', (event) => window.e2eEngine.push(event));
      });
      expectEqual((await invokeIn(browser, 'get_history')).ok.map((entry) => entry.name), ['vorher'], 'the list');
      // Now nothing more fits.
      const filler = join(DATA_DIR, 'filler');
      const fd = openSync(filler, 'w');
      try {
        for (;;) writeSync(fd, Buffer.alloc(PAGE));
      } catch (error) {
        if (error.code !== 'ENOSPC') throw error;
      } finally {
        closeSync(fd);
      }
      const push = async (name, count) => {
        const file = join(process.env.HOME, name);
        writeFileSync(file, 'Text\n');
        const session = (await invokeIn(browser, 'start_session', { files: [file] })).ok;
        await waitFor(async () => (await browser.execute(() => window.e2eEngine))
          .some((e) => e?.event === 'preview_ready' && e.file === file), `the preview of ${name}`);
        await invokeIn(browser, 'confirm_decision', { session, decision: 'push', pushType: 'note', priority: false });
        await waitFor(async () => (await browser.execute(() => window.e2eEngine))
          .filter((e) => e?.event === 'session_done').length === count, `the push of ${name} to end`);
        const events = await browser.execute(() => window.e2eEngine);
        expectTrue(events.some((e) => e?.event === 'pushed' && e.file === file), `${name} pushed`);
      };
      await push('erste.md', 1);
      await waitFor(() => notifications.shown().length > 0, 'the notification');
      await push('zweite.md', 2);
      expectEqual(readFileSync(HISTORY_FILE, 'utf8'), FULL_HISTORY, 'history.jsonl');
      const told = notifications.shown().filter((n) => n.body.startsWith(HISTORY_UNWRITTEN));
      expectEqual(told.length, 1, `told once: ${JSON.stringify(notifications.shown())}`);
    } finally {
      notifications.stop();
      execFileSync('umount', ['-l', DATA_DIR]);
      rmSync(DATA_DIR, { recursive: true, force: true });
      if (existsSync(DATA_KEPT)) renameSync(DATA_KEPT, DATA_DIR);
    }
  }, async () => {
    rmSync(DATA_KEPT, { recursive: true, force: true });
    if (existsSync(DATA_DIR)) renameSync(DATA_DIR, DATA_KEPT);
    mkdirSync(DATA_DIR, { recursive: true, mode: 0o700 });
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${16 * PAGE},mode=700`, 'tmpfs', DATA_DIR], { stdio: 'ignore' });
      fullFolder = true;
    } catch {
      fullFolder = false;
      rmSync(DATA_DIR, { recursive: true, force: true });
      if (existsSync(DATA_KEPT)) renameSync(DATA_KEPT, DATA_DIR);
      return;
    }
    writeFileSync(HISTORY_FILE, FULL_HISTORY);
    notifications = await startNotifications();
  }],
];
