// End-to-end tests of the settings view: the page edits the record in place, saves it whole and
// runs the maintenance actions, against the real program, its GTK file dialogs (answered with
// xdotool) and the stand-in engine.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  AssertionError, clickWhenStill as click, expectEqual, expectTrue, invokeIn, programRunning, waitFor, writeSettings,
  WAIT_MS,
} from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const settingsFile = join(process.env.XDG_CONFIG_HOME, 'Korvane', 'settings.json');
const markerFile = join(process.env.XDG_DATA_HOME, 'de.talvik.korvane', 'pending_update.json');
const workDir = join(process.env.HOME, 'e2e-settings');

const profiles = [
  { id: 'gbrain-default', name: 'Privat', url: 'https://privat.example.com/mcp' },
  { id: 'arbeit', name: 'Arbeit', url: 'https://arbeit.example.com/mcp' },
];

// settings.json as `settings` says, a fresh work folder, and whatever `more` adds.
function prepare(settings = {}, more = () => {}) {
  return () => {
    rmSync(workDir, { recursive: true, force: true });
    mkdirSync(workDir, { recursive: true });
    rmSync(markerFile, { force: true });
    writeSettings({ gbrain_profiles: profiles, ...settings });
    more();
  };
}

const stored = () => JSON.parse(readFileSync(settingsFile, 'utf8'));

export async function openSettings(browser) {
  await waitFor(() => browser.execute(() => !!document.querySelector('.toolbar .gear')), 'the toolbar');
  await (await browser.$('.toolbar .gear')).click();
  await waitFor(() => browser.execute(() => !!document.querySelector('.settings footer')), 'the settings view');
}

const prompt = '[data-testid="unsaved-prompt"]';

// Leaves the settings with edits not stored: the question comes, titled `title`.
async function leaveAsked(browser, title) {
  await (await browser.$('.toolbar .gear')).click();
  await untilText(browser, `${prompt} h2`, (t) => t === title, 'the question on leaving');
  expectTrue(await browser.execute(() => !!document.querySelector('.settings')), 'the settings still shown');
}

async function leaveSettings(browser) {
  await (await browser.$('.toolbar .gear')).click();
  await waitFor(() => browser.execute(() => !document.querySelector('.settings')), 'the settings view to close');
}

// The text of the first element matching `selector`, blanks folded; null when there is none.
export const textOf = (browser, selector) => browser.execute((selector) => {
  const el = document.querySelector(selector);
  return el ? el.textContent.replace(/\s+/g, ' ').trim() : null;
}, selector);

export async function untilText(browser, selector, check, what) {
  let last;
  try {
    await waitFor(async () => check((last = await textOf(browser, selector))), what);
  } catch (error) {
    throw new AssertionError(`${error.message}; ${selector} showed ${JSON.stringify(last)}`);
  }
  return last;
}

// Chooses `value` in a select (or sets a field) the way the user's change would.
export const choose = (browser, selector, value) => browser.execute((selector, value) => {
  const el = document.querySelector(selector);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
}, selector, value);

// Types into a field with real keys, then leaves it.
async function type(browser, selector, value, { leave = true } = {}) {
  const field = await browser.$(selector);
  await field.clearValue();
  // Clearing fires no input event of its own; typing does.
  if (value === '') await browser.execute((el) => el.dispatchEvent(new Event('input', { bubbles: true })), field);
  else await field.addValue(value);
  if (leave) await browser.execute(() => document.activeElement?.blur());
}

export { click };

// The button among `selector` whose text holds `label`.
export async function clickLabelled(browser, selector, label) {
  const found = await browser.execute((selector, label) => {
    const button = [...document.querySelectorAll(selector)].find((b) => b.textContent.includes(label));
    if (!button) return false;
    button.click();
    return true;
  }, selector, label);
  expectTrue(found, `a button "${label}" in ${selector}`);
}

// Its complaints about windows that closed meanwhile are expected and kept off the output.
const xdotool = (...args) => execFileSync('xdotool', args.map(String),
  { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });

// The program's visible top-level windows.
function programWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--class', 'korvane').trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// Answers the GTK file dialog that `open` brings up: the location field (Ctrl+L), the path, Return.
// A folder typed into a folder picker is entered by the first Return and chosen by the next.
async function answerFileDialog(open, path) {
  const before = programWindows();
  await open();
  let dialog;
  await waitFor(() => {
    dialog = programWindows().find((id) => !before.includes(id));
    return dialog !== undefined;
  }, 'the file dialog');
  const focus = () => waitFor(() => {
    try {
      xdotool('windowfocus', '--sync', dialog);
      return xdotool('getwindowfocus').trim() === dialog;
    } catch {
      return false;
    }
  }, 'the file dialog to take the focus');
  await focus();
  // The dialog opens on its recent files, where no folder can be chosen: go home first.
  xdotool('mousemove', '--window', dialog, 50, 59, 'click', 1);
  xdotool('key', '--clearmodifiers', 'ctrl+l');
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', 5, path);
  for (let attempt = 0; ; attempt += 1) {
    if (!programWindows().includes(dialog)) return;
    await focus();
    xdotool('key', 'Return');
    try {
      // A key press that went nowhere is sent again; the last one waits as long as any wait.
      await waitFor(() => !programWindows().includes(dialog), 'the file dialog to close',
        attempt === 2 ? WAIT_MS : 1500);
      return;
    } catch (error) {
      if (attempt === 2) throw error;
    }
  }
}

// The desktop's file manager, a stand-in that notes every item it is asked to show.
async function withFileManager(test) {
  const log = join(workDir, 'file-manager.log');
  const child = spawn('/usr/bin/python3', [join(here, 'file_manager.py'), log], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (chunk) => (out += chunk));
  try {
    await waitFor(() => out.includes('ready'), 'the file manager stand-in');
    await test(() => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []));
  } finally {
    child.kill();
  }
}

export const settingsViewTests = [
  ['the settings view switches the language at once, asks before unsaved edits are left, and saves the whole record', async (browser) => {
    await openSettings(browser);
    expectEqual(await textOf(browser, '[data-section="language"] h2'), 'Sprache', 'title before');
    await choose(browser, 'select[name="language"]', 'en');
    await untilText(browser, '[data-section="language"] h2', (t) => t === 'Language', 'the interface in English');
    expectEqual(stored().language, 'de', 'stored language before a save');

    // Leaving asks; staying keeps the view with the edit.
    await leaveAsked(browser, 'Unsaved changes');
    await click(browser, `${prompt} button.stay`);
    await waitFor(() => browser.execute((prompt) => !document.querySelector(prompt), prompt), 'the question to close');
    expectEqual(await (await browser.$('select[name="language"]')).getValue(), 'en', 'the edit after staying');

    // Discarding leaves, and the interface goes back to the stored language.
    await leaveAsked(browser, 'Unsaved changes');
    await click(browser, `${prompt} button.discard`);
    await waitFor(() => browser.execute(() => !document.querySelector('.settings')), 'the settings view to close');
    await untilText(browser, '.toolbar', (t) => t.includes('Übersicht'), 'the interface in German again');
    expectEqual(stored().language, 'de', 'stored language after discarding');
    await openSettings(browser);
    expectEqual(await (await browser.$('select[name="language"]')).getValue(), 'de', 'the stored value shown again');
    // Nothing edited: leaving asks nothing.
    await leaveSettings(browser);

    // Saving from the question stores the edit, then leaves.
    await openSettings(browser);
    await type(browser, '#auto-push-seconds', '30');
    await leaveAsked(browser, 'Ungespeicherte Änderungen');
    await click(browser, `${prompt} button.save`);
    await waitFor(() => browser.execute(() => !document.querySelector('.settings')), 'the settings view to close');
    expectEqual(stored().auto_push_seconds, 30, 'the wait time saved from the question');

    await openSettings(browser);

    await choose(browser, 'select[name="language"]', 'en');
    await type(browser, '#auto-push-seconds', '45');
    await click(browser, '.settings footer button.save');
    await untilText(browser, '.settings footer button.save', (t) => t === '✓ Saved', 'the saved label');
    const saved = stored();
    expectEqual([saved.language, saved.auto_push_seconds], ['en', 45], 'language and wait time on disk');
    expectEqual(saved.gbrain_profiles.map((p) => p.id), ['gbrain-default', 'arbeit'], 'the rest travels along');
    expectEqual(statSync(settingsFile).mode & 0o777, 0o600, 'rights of settings.json');
    await untilText(browser, '.settings footer button.save', (t) => t === 'Save', 'the label after two seconds');

    // An emptied number field is refused by the save, which changes nothing.
    const before = readFileSync(settingsFile, 'utf8');
    await type(browser, '#claude-timeout', '');
    await click(browser, '.settings footer button.save');
    const error = await untilText(browser, '.settings .footer-error', (t) => t !== null, 'the footer error');
    expectTrue(error.startsWith('Speichern fehlgeschlagen: invalid args `settings`'), `footer error: ${error}`);
    expectEqual(readFileSync(settingsFile, 'utf8'), before, 'settings.json after the refused save');

    // The same refusal from the question on leaving says why there and keeps the choice open.
    await leaveAsked(browser, 'Unsaved changes');
    await click(browser, `${prompt} button.save`);
    const said = await untilText(browser, `${prompt} .line.error`, (t) => t !== null, 'the error in the question');
    expectTrue(said.startsWith('Speichern fehlgeschlagen: invalid args `settings`'), `error in the question: ${said}`);
    await click(browser, `${prompt} button.discard`);
    await waitFor(() => browser.execute(() => !document.querySelector('.settings')), 'the settings view to close');
    expectEqual(readFileSync(settingsFile, 'utf8'), before, 'settings.json after discarding');
  }, prepare()],

  ['files handed over by a second launch and a page asked for from another window ask nothing while edits wait, and keep them', async (browser) => {
    await openSettings(browser);
    await type(browser, '#auto-push-seconds', '30');
    const file = join(workDir, 'Angebot.md');
    writeFileSync(file, '# Angebot\n');
    const code = await new Promise((resolve, reject) => {
      const second = spawn(process.env.KORVANE_BINARY, [file], { stdio: 'ignore' });
      second.once('error', reject);
      second.once('exit', resolve);
    });
    expectEqual(code, 0, 'exit code of the second launch');
    // The file is queued (the push view's button comes alive) while the settings stay.
    await waitFor(() => browser.execute(() => [...document.querySelectorAll('.toolbar nav button')].every((b) => !b.disabled)),
      'the handed-over file in the queue');
    await browser.execute(() => window.korvane.emitTo('main', 'open-note', { ref: 'acme' }));
    // The open-note has been handled once a later event has come through the same channel.
    await browser.execute(() => new Promise((resolve) => {
      window.korvane.listen('e2e-after-note', resolve).then(() => window.korvane.emitTo('main', 'e2e-after-note', {}));
    }));
    expectEqual(await browser.execute((prompt) => !!document.querySelector(prompt), prompt), false, 'a question');
    expectTrue(await browser.execute(() => !!document.querySelector('.settings')), 'the settings still shown');
    expectEqual(await (await browser.$('#auto-push-seconds')).getValue(), '30', 'the edit kept');
    expectTrue(stored().auto_push_seconds !== 30, 'nothing saved by itself');

    // Leaving is the user's own: now the question comes, and the edit can still be saved.
    await leaveAsked(browser, 'Ungespeicherte Änderungen');
    await click(browser, `${prompt} button.save`);
    await waitFor(() => browser.execute(() => !document.querySelector('.settings')), 'the settings view to close');
    expectEqual(stored().auto_push_seconds, 30, 'the edit saved from the question');
  }, prepare()],

  ['a local brain that was never installed reads "nicht installiert", is not asked over all brains and is not reachable', async (browser) => {
    await openSettings(browser);
    await untilText(browser, '[data-profile="lokal"] .title small', (t) => t === 'nicht installiert', 'the local row');
    expectEqual(await textOf(browser, '[data-profile="gbrain-default"] .title small'),
      'https://privat.example.com/mcp · Standard', 'the remote row');
    const all = await invokeIn(browser, 'brain_list_pages_all', { query: '' });
    expectEqual(all.ok?.map((answer) => answer.profile), ['gbrain-default'], 'the brains asked over all brains');
    expectEqual(await invokeIn(browser, 'brain_stats', { profile: 'lokal' }), { ok: { installed: false, online: false } },
      'the local brain\'s stats');
  }, prepare({ gbrain_profiles: [profiles[0], { id: 'lokal', name: 'Lokales Brain', url: 'stdio:/nowhere/gbrain serve' }] })],

  ['a watched folder is added through the folder picker, set to auto-push into a chosen brain and saved', async (browser) => {
    const folder = join(workDir, 'Scans');
    mkdirSync(folder);
    await openSettings(browser);
    await untilText(browser, 'button.iphone', (t) => t === 'iPhone-Erfassung auf diesem System nicht verfügbar',
      'the iPhone button to read the capture status');
    expectEqual(await (await browser.$('button.iphone')).isEnabled(), false, 'iPhone button enabled');

    await answerFileDialog(() => click(browser, 'button.add-folder'), `${folder}/`);
    await waitFor(() => browser.execute(() => document.querySelectorAll('.watch-folders li').length === 1), 'the folder row');
    expectEqual(await textOf(browser, '.watch-folders li .path'), folder, 'the row');
    // Chosen a second time, it stays one row.
    await answerFileDialog(() => click(browser, 'button.add-folder'), `${folder}/`);
    await click(browser, '.watch-folders li input[name="watch-auto"]');
    await untilText(browser, '.watch-folders li small', (t) => t === 'Auto-Push: pusht ohne Bestätigung', 'the auto-push line');
    await choose(browser, '.watch-folders li select[name="watch-target"]', 'arbeit');
    await click(browser, '.settings footer button.save');
    await untilText(browser, '.settings footer button.save', (t) => t === '✓ Gespeichert', 'the saved label');
    expectEqual(stored().watch_folders, [{ path: folder, auto_push: true, gbrain_profile: 'arbeit' }], 'watch_folders');
  }, prepare()],

  ['the data section exports a ZIP through the save dialog, imports a folder, cancels a running job, and shows the Notes import unavailable', async (browser) => {
    const engineMode = (words) => writeFileSync(process.env.KORVANE_FAKE_DATA.slice(1), words);
    engineMode('');
    await openSettings(browser);
    const target = join(workDir, 'Export.zip');
    await answerFileDialog(() => click(browser, 'button.data-export'), target);
    await untilText(browser, '.data-result', (t) => t === `Fertig: 2 ok → ${target}`, 'the export result');
    expectTrue(existsSync(target), 'the archive');
    expectEqual(await browser.execute(() => document.querySelector('.data-result .line').className), 'line ok', 'its style');

    const folder = join(workDir, 'Mappe');
    mkdirSync(folder);
    writeFileSync(join(folder, 'a.md'), '# A\n');
    writeFileSync(join(folder, 'b.md'), '# B\n');
    writeFileSync(join(folder, 'leer.md'), '');
    engineMode('sleep:0.2');
    await answerFileDialog(() => click(browser, 'button.data-import'), `${folder}/`);
    await untilText(browser, '.job .progress', (t) => t !== null && t.startsWith('Importiere: '), 'the import progress');
    expectEqual(await browser.execute(() => ['.data-import', '.data-export', '.notes-import', '.notes-load', '#notes-folder']
      .map((s) => document.querySelector(s).disabled)), [true, true, true, true, true], 'the controls while a job runs');
    await untilText(browser, '.data-result', (t) => t === 'Fertig: 2 ok, 1 leer übersprungen', 'the import result');

    engineMode('hang');
    await answerFileDialog(() => click(browser, 'button.data-export'), join(workDir, 'Zweite.zip'));
    await untilText(browser, '.job .progress', (t) => t !== null && t !== 'Starte …', 'the first progress');
    await click(browser, 'button.data-cancel');
    await untilText(browser, '.data-result .line.error', (t) => t === 'Abgebrochen.', 'the cancelled job');
    expectEqual(await browser.execute(() => document.querySelector('.job')), null, 'no job running');

    // Notes exists on macOS only: its import shows why it cannot run here.
    expectEqual(await textOf(browser, '.notes-unavailable'), 'Apple-Notizen-Import auf diesem System nicht verfügbar',
      'the Notes import unavailable');
    expectEqual(await browser.execute(() => ['.notes-import', '.notes-load', '#notes-folder']
      .map((s) => document.querySelector(s).disabled)), [true, true, true], 'the Notes controls');
  }, prepare()],

  ['the diagnostics report is saved through the save dialog, revealed, and holds none of the secrets', async (browser) => {
    await withFileManager(async (shownItems) => {
      await openSettings(browser);
      await click(browser, 'button.add-endpoint');
      await type(browser, '[data-section="endpoints"] input[name="endpoint-name"]', 'Claude');
      await type(browser, '[data-section="endpoints"] [data-masked^="ep-key-"] input', 'sk-ant-e2e-geheim-4711');
      await click(browser, '[data-profile="arbeit"] button.title');
      await type(browser, '[data-profile="arbeit"] [data-masked^="gb-"] input', 'gbrain-token-e2e-0815');
      await click(browser, '.settings footer button.save');
      await untilText(browser, '.settings footer button.save', (t) => t === '✓ Gespeichert', 'the saved label');

      const target = join(workDir, 'Diagnose.txt');
      await answerFileDialog(() => click(browser, '#diagnostics-export'), target);
      await untilText(browser, '.diagnostics-result', (t) => t === '✓ Diagnose gespeichert', 'the done line');
      const report = readFileSync(target, 'utf8');
      expectTrue(report.length > 0, 'a report');
      for (const secret of ['sk-ant-e2e-geheim-4711', 'gbrain-token-e2e-0815']) {
        expectTrue(!report.includes(secret), `the report holds ${secret}`);
      }
      await waitFor(() => shownItems().length > 0, 'the file manager to be asked');
      expectEqual(shownItems(), [`file://${target}`], 'items shown in the file manager');
    });
  }, prepare()],

  ['software updates: the version, the updater refusing a build folder in the user\'s words, the warning after a mismatched update', async (browser) => {
    await openSettings(browser);
    await untilText(browser, '[data-section="updates"] .version', (t) => t === '0.72.3', 'the installed version');
    await untilText(browser, '.verify-warning', (t) => t !== null, 'the verification warning');
    expectEqual(await browser.execute(() => [...document.querySelectorAll('.verify-warning p')].map((p) => p.textContent)), [
      'Das letzte Update wurde nicht aktiviert. Deine Daten und Einstellungen sind erhalten — bitte versuche das Update erneut.',
      'Erwartet: Version 0.73.0 · Installiert: 0.72.3.',
    ], 'verification warning');
    expectTrue(existsSync(markerFile), 'the marker stays until the versions match');
    await click(browser, '#update-check');
    await untilText(browser, '.update-result .line', (t) => t !== null, 'the check result');
    expectEqual(await textOf(browser, '.update-result .line.notice:not(.error)'),
      'Dieses Korvane läuft aus einem Build-Ordner: Updates gibt es für ein installiertes Korvane.',
      'the refusal in German, as a notice and not as a fault');
  }, prepare({}, () => {
    mkdirSync(dirname(markerFile), { recursive: true });
    writeFileSync(markerFile, JSON.stringify({ expectedVersion: '0.73.0' }));
  })],

  ['an AI endpoint is tested unsaved, bound to processing, guarded against deletion while bound, and its rules go with it', async (browser) => {
    await openSettings(browser);
    await click(browser, 'button.add-endpoint');
    const first = await browser.execute(() => document.querySelector('[data-endpoint]').dataset.endpoint);
    const card = `[data-endpoint="${first}"]`;
    expectEqual(await (await browser.$(`${card} select[name="endpoint-provider"]`)).getValue(), 'claude', 'provider of a new endpoint');
    await type(browser, `${card} input[name="endpoint-name"]`, 'Claude');
    await type(browser, `${card} input[name="endpoint-model"]`, 'sonnet');
    await click(browser, `${card} button.test`);
    await untilText(browser, `${card} .test-result`, (t) => t === 'claude: no API key or auth token', 'the failed test');
    await type(browser, `${card} [data-masked^="ep-key-"] input`, 'sk-e2e');
    expectEqual(await (await browser.$(`${card} [data-masked^="ep-key-"] input`)).getAttribute('type'), 'password', 'key field');
    await click(browser, `${card} button.test`);
    await untilText(browser, `${card} .test-result`, (t) => t === 'model ok: claude sonnet', 'the test of the unsaved record');
    expectEqual(stored().ai_endpoints ?? [], [], 'nothing saved by the test');

    await choose(browser, '#scope-processing', first);
    await click(browser, 'button.add-rule');
    await type(browser, 'input[name="rule-suffixes"]', '.pdf');
    await click(browser, `${card} button.remove`);
    await untilText(browser, `${card} .delete-blocked`,
      (t) => t === 'Wird noch von einer Zuordnung genutzt — dort zuerst umstellen, dann löschen.', 'the refusal');

    await click(browser, 'button.add-endpoint');
    const second = await browser.execute((first) => [...document.querySelectorAll('[data-endpoint]')]
      .map((el) => el.dataset.endpoint).find((id) => id !== first), first);
    await choose(browser, `[data-endpoint="${second}"] select[name="endpoint-provider"]`, 'azure');
    await type(browser, `[data-endpoint="${second}"] input[name="endpoint-name"]`, 'Azure');
    await choose(browser, '#scope-processing', second);
    await click(browser, `${card} button.remove`);
    await waitFor(() => browser.execute((card) => !document.querySelector(card), card), 'the endpoint to go');
    expectEqual(await browser.execute(() => document.querySelectorAll('input[name="rule-suffixes"]').length), 0, 'its rule');

    await click(browser, 'button.add-rule');
    await type(browser, 'input[name="rule-suffixes"]', '.docx');
    await click(browser, '.settings footer button.save');
    await untilText(browser, '.settings footer button.save', (t) => t === '✓ Gespeichert', 'the saved label');
    const saved = stored();
    expectEqual(saved.ai_endpoints.map((e) => [e.id, e.provider, e.name]), [[second, 'azure', 'Azure']], 'endpoints on disk');
    expectEqual(saved.filetype_rules, [{ suffixes: '.docx', profile: second }], 'rules on disk');
    expectEqual(saved.scope_processing.endpoint_id, second, 'processing on disk');
  }, prepare()],

  ['knowledge-base profiles are saved as they are edited, tested unsaved, and a team brain is stored once it answers, past a quit', async (browser) => {
    await openSettings(browser);
    await click(browser, 'button.add-profile');
    const id = await browser.execute(() => [...document.querySelectorAll('[data-profile]')].at(-1).dataset.profile);
    const card = `[data-profile="${id}"]`;
    expectEqual(await (await browser.$(`${card} input[name="profile-name"]`)).getValue(), 'Gbrain', 'name of a new profile');
    await waitFor(() => stored().gbrain_profiles.length === 3, 'the added profile stored at once');
    expectEqual(stored().gbrain_profiles[2].id, id, 'the stored profile');
    await type(browser, `${card} input[name="profile-name"]`, 'Labor');
    await waitFor(() => stored().gbrain_profiles[2].name === 'Labor', 'the name saved on leaving the field');
    await type(browser, `${card} input[name="profile-url"]`, 'https://labor.example/mcp');
    await waitFor(() => stored().gbrain_profiles[2].url === 'https://labor.example/mcp', 'the URL saved on leaving the field');
    await type(browser, `${card} input[name="profile-url"]`, 'https://ungespeichert.example/mcp', { leave: false });
    await browser.execute((card) => document.querySelector(`${card} button.test`).click(), card);
    await untilText(browser, `${card} .test-result`, (t) => t === 'connected: https://ungespeichert.example/mcp', 'the test of the typed URL');

    await click(browser, `${card} input[name="default-gbrain"]`);
    await waitFor(() => stored().default_gbrain === id, 'the default saved');
    expectEqual(await (await browser.$('#push-target')).getValue(), id, 'the push target');
    await click(browser, `${card} button.remove`);
    expectEqual(await (await browser.$('#push-target')).getValue(), 'gbrain-default', 'the first remaining profile as target');
    expectEqual(stored().default_gbrain, id, 'a deletion waits for the next save');
    await click(browser, '.settings footer button.save');
    await waitFor(() => stored().gbrain_profiles.length === 2, 'the deletion saved');
    expectEqual(stored().default_gbrain, 'gbrain-default', 'the default on disk');

    await click(browser, 'button.team-toggle');
    expectEqual(await (await browser.$('#team-token')).getAttribute('type'), 'password', 'the team token field');
    await type(browser, '#team-url', 'steps:stderr:Verbindung abgelehnt\\n;exit:1');
    await type(browser, '#team-token', 'team-geheim');
    await click(browser, 'button.team-connect');
    await untilText(browser, '.team-error', (t) => t === 'Verbindung abgelehnt', 'the failed connection');
    expectEqual(stored().gbrain_profiles.length, 2, 'nothing added');

    await type(browser, '#team-url', 'https://team.example/mcp');
    await click(browser, 'button.team-connect');
    await untilText(browser, '.team-success', (t) => t === '✓ „Team-Brain“ ist verbunden.', 'the success line');
    // Connected means stored: the program quits at once, and the team brain is on disk.
    await browser.execute(() => { window.korvane.invoke('quit_app'); }).catch(() => {});
    await waitFor(() => !programRunning(), 'the program to quit', WAIT_MS);
    const saved = stored();
    expectEqual(saved.gbrain_profiles.length, 3, 'profiles on disk after the quit');
    const team = saved.gbrain_profiles[2];
    expectEqual([team.name, team.url, team.token], ['Team-Brain', 'https://team.example/mcp', 'team-geheim'], 'the team brain');
    expectEqual(saved.default_gbrain, 'gbrain-default', 'the default after the team connection');
  }, prepare()],
];
