// End-to-end tests of the data jobs and the Notes import, called through the page's bridge as
// the settings view calls them, against the real program, the stand-in engine and stand-ins for
// osascript and textutil. scripts/test.d/e2e points KORVANE_FAKE_DATA at a file whose words choose
// the stand-in engine's behaviour per job ("hang" keeps a job running), and KORVANE_FAKE_NOTES at
// the notes the stand-in osascript exports (absent: no scripting access).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BINARY, engineRecord, expectEqual, expectTrue, invokeIn, waitFor, writeSettings } from './harness.mjs';

const modeFile = process.env.KORVANE_FAKE_DATA.slice(1);
const notesFile = process.env.KORVANE_FAKE_NOTES;
const work = join(process.env.HOME, 'e2e-data');
const BUSY = 'Es läuft bereits ein Import/Export';
const MADE_UP_DONE = { aborted: true, event: 'done' };

function engineMode(words) {
  writeFileSync(modeFile, words);
}

function fresh() {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  rmSync(pidsFile, { force: true });
  engineMode('');
}

// What the stand-in engine's runs that started processes out of their group wrote: each run's
// own pid and those of the processes it started, of the runs with `flag` (all without one).
const pidsFile = process.env.KORVANE_FAKE_PIDS;
function enginePids(flag) {
  if (!existsSync(pidsFile)) return [];
  return readFileSync(pidsFile, 'utf8').split('\n').filter(Boolean).map((line) => line.split(' '))
    .filter(([, of]) => flag === undefined || of === flag).map(([pid]) => Number(pid));
}

// Checked by pid: a zombie waiting for its reaper runs no longer.
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] !== 'Z';
  } catch {
    return false;
  }
}

async function listenForDataEvents(browser) {
  await browser.execute(() => {
    window.e2eData = [];
    return window.korvane.listen('data-event', (event) => window.e2eData.push(event));
  });
}

const dataEvents = (browser) => browser.execute(() => window.e2eData);
const dones = (events) => events.filter((e) => e && typeof e === 'object' && e.event === 'done');

// Waits until `count` jobs have ended and gives back all events so far.
async function waitForDones(browser, count, what) {
  let events = [];
  await waitFor(async () => {
    events = await dataEvents(browser);
    return dones(events).length >= count;
  }, what);
  return events;
}

const historyFile = join(process.env.XDG_DATA_HOME, 'Korvane', 'history.jsonl');

// Settings whose default knowledge base makes every engine run fail ("steps:" in its address
// scripts the stand-in engine), and an empty history.
function failingBrain() {
  fresh();
  rmSync(historyFile, { force: true });
  writeSettings({
    gbrain_profiles: [{ id: 'gbrain-default', name: 'Privat', url: 'steps:stderr:Wissensbasis voll;exit:2' }],
    watch_folders: undefined,
  });
}

function launchAgain(args) {
  return new Promise((resolve, reject) => {
    const second = spawn(BINARY, args, { stdio: 'ignore' });
    second.once('error', reject);
    second.once('exit', (exitCode) => resolve(exitCode));
  });
}

// Settings with one knowledge base at `url`, and fresh folders.
function brainAt(url) {
  fresh();
  writeSettings({
    gbrain_profiles: [{ id: 'gbrain-default', name: 'Privat', url }],
    watch_folders: undefined,
    mcp_http_auth_enabled: true,
    mcp_http_token: 'e2e-mcp-token',
  });
}
const plainBrain = () => brainAt('https://privat.example.com/mcp');
// Every engine run first starts processes that leave its process group and hold its output open
// (fake_children.escape).
const escapingBrain = () => brainAt('steps:escape');
// Every engine run first starts a daemon the usual way (a double fork and setsid) that keeps its
// output open and sleeps on (fake_children.daemon).
const daemonBrain = () => brainAt('steps:daemon');

export const dataTests = [
  ['an export and an import run one at a time, report progress and end with one done; a cancel ends a job at once', async (browser) => {
    fresh();
    await listenForDataEvents(browser);
    const target = join(work, 'export.zip');
    expectEqual(await invokeIn(browser, 'data_export', { target }), { ok: null }, 'data_export');
    let events = await waitForDones(browser, 1, 'the export to end');
    expectTrue(events.some((e) => e.event === 'progress' && e.phase === 'export'), 'export progress');
    expectEqual(dones(events), [{ aborted: false, empty: 0, event: 'done', failed: 0, ok: 2, target }], 'one done');
    expectTrue(existsSync(target), 'the archive was written');

    engineMode('hang');
    expectEqual(await invokeIn(browser, 'data_export', { target: join(work, 'zweite.zip') }), { ok: null },
      'a job that hangs');
    await waitFor(async () => (await dataEvents(browser)).length > events.length, 'its first progress');
    const folder = join(work, 'mappe');
    mkdirSync(folder);
    writeFileSync(join(folder, 'a.md'), '# A\n');
    writeFileSync(join(folder, 'leer.md'), '');
    expectEqual(await invokeIn(browser, 'data_export', { target }), { rejected: BUSY, type: 'string' }, 'second export');
    expectEqual(await invokeIn(browser, 'data_import', { directory: folder }), { rejected: BUSY, type: 'string' },
      'an import meanwhile');

    expectEqual(await invokeIn(browser, 'data_cancel'), { ok: null }, 'data_cancel');
    events = await waitForDones(browser, 2, 'the cancelled job to end');
    expectEqual(dones(events)[1], MADE_UP_DONE, 'the closing event of the cancelled job');
    // The slot is free once that event is out.
    engineMode('');
    expectEqual(await invokeIn(browser, 'data_import', { directory: folder }), { ok: null }, 'data_import at once');
    events = await waitForDones(browser, 3, 'the import to end');
    expectEqual(dones(events)[2], { aborted: false, empty: 1, event: 'done', failed: 0, ok: 1 }, 'import done');
    expectEqual(events.filter((e) => e.current === 'a.md').length, 1, 'progress of a.md');
    expectEqual(engineRecord()?.data_import?.dir, folder, 'the folder the engine imported');
    expectEqual(dones(events).length, 3, 'one done per job');
    expectEqual(await invokeIn(browser, 'data_cancel'), { ok: null }, 'data_cancel without a job');
    expectEqual((await dataEvents(browser)).length, events.length, 'no event from an idle cancel');
  }, fresh],

  ['the Notes import converts the notes under their titles, hands them to the data job and leaves no working folder', async (browser) => {
    fresh();
    const wide = '漢'.repeat(200);
    writeFileSync(notesFile, JSON.stringify({
      folders: ['Notizen', 'Privat'],
      notes: [
        { title: 'Einkauf', body: '<p>Milch</p>', folder: 'Privat' },
        { title: 'einkauf', body: '<p>Brot</p>', folder: 'Privat' },
        { title: 'Arbeit', body: '<p>anderer Ordner</p>', folder: 'Notizen' },
        { title: 'Einkauf', body: '<p>Eier</p>', folder: 'Privat' },
        { title: wide, body: '<p>lang</p>', folder: 'Privat' },
      ],
    }));
    try {
      await listenForDataEvents(browser);
      expectEqual(await invokeIn(browser, 'apple_notes_folders'), { ok: ['Notizen', 'Privat'] }, 'folders');
      expectEqual(await invokeIn(browser, 'import_apple_notes', { folder: 'Privat' }), { ok: 4 }, 'converted notes');
      const events = await waitForDones(browser, 1, 'the import to end');
      expectEqual(dones(events)[0].ok, 4, 'notes imported');
      const record = engineRecord();
      expectEqual(Object.keys(record.data_import.files).sort(),
        ['Einkauf (3).md', 'Einkauf.md', 'einkauf (2).md', `${'漢'.repeat(84)}.md`].sort(), 'file names');
      expectEqual(record.data_import.files['einkauf (2).md'], 'Brot', 'converted text');
      const dir = record.data_import.dir;
      expectTrue(dir.includes('korvane-notes-'), `a working folder: ${dir}`);
      await waitFor(() => !existsSync(dir), 'the working folder to go');
    } finally {
      rmSync(notesFile, { force: true });
    }
    expectTrue((await invokeIn(browser, 'apple_notes_folders')).rejected?.startsWith('Notizen.app-Zugriff fehlgeschlagen'),
      'without scripting access');
  }, fresh],

  ['a shared text whose push failed stays in its history entry, and sending it again opens the entry', async (browser) => {
    const text = 'Zitat, das nicht verloren gehen darf:\n  Grüße  \n';
    const file = join(work, 'geteilt.txt');
    writeFileSync(file, text);
    expectEqual(await launchAgain(['--push-shared-text', file]), 0, 'exit code of the second launch');
    let entry;
    await waitFor(async () => {
      const { ok: history } = await invokeIn(browser, 'get_history');
      entry = history?.find((e) => e.name === 'Geteilter Text');
      return entry !== undefined;
    }, 'the failed shared text in the history');
    expectEqual([entry.status, entry.error, entry.has_content], ['failed', 'Wissensbasis voll', true], 'entry');
    const { ok: full } = await invokeIn(browser, 'get_history_entry', { id: entry.id });
    expectEqual(full.content, text, 'the text kept in the entry');

    await browser.execute(() => [...document.querySelectorAll('.toolbar nav button')]
      .find((b) => b.textContent.trim() === 'Verlauf').click());
    await waitFor(() => browser.execute(() => [...document.querySelectorAll('.retry li button')]
      .some((b) => b.textContent.trim() === 'Erneut senden')), 'the send-again button');
    await browser.execute(() => [...document.querySelectorAll('.retry li button')]
      .find((b) => b.textContent.trim() === 'Erneut senden').click());
    await waitFor(() => browser.execute(() => !!document.querySelector('[role="dialog"] .content')),
      'the entry detail');
    const shown = await browser.execute(() => document.querySelector('[role="dialog"] .content').textContent);
    expectTrue(shown.includes('Zitat, das nicht verloren gehen darf:'), `the detail shows the text: ${shown}`);
    // The toolbar counts queued files; the shared text's id was not queued as one.
    expectEqual(await browser.execute(() => document.querySelector('.toolbar .count')?.textContent ?? null),
      null, 'queued files');
  }, failingBrain],

  ['a cancelled job ends every process its engine started, also those out of its process group, and frees the slot', async (browser) => {
    await listenForDataEvents(browser);
    engineMode('escape,hang');
    expectEqual(await invokeIn(browser, 'data_export', { target: join(work, 'a.zip') }), { ok: null }, 'data_export');
    await waitFor(async () => (await dataEvents(browser)).length > 0, 'its first progress');
    const pids = enginePids();
    expectEqual(pids.length, 5, 'the engine and the four processes it started');
    expectTrue(pids.every(running), 'all of them run');

    expectEqual(await invokeIn(browser, 'data_cancel'), { ok: null }, 'data_cancel');
    const events = await waitForDones(browser, 1, 'the cancelled job to end');
    expectEqual(dones(events), [MADE_UP_DONE], 'its closing event');
    await waitFor(() => !pids.some(running), 'every process of the job to end');
    engineMode('');
    expectEqual(await invokeIn(browser, 'data_export', { target: join(work, 'b.zip') }), { ok: null },
      'the next job starts');
    expectEqual(dones(await waitForDones(browser, 2, 'the next job to end'))[1].aborted, false, 'and ends');
  }, plainBrain],

  ['a cancelled push session and the exit leave no process of an engine run', async (browser) => {
    const file = join(work, 'notiz.md');
    writeFileSync(file, 'Text\n');
    expectEqual(typeof (await invokeIn(browser, 'start_session', { files: [file] })).ok, 'number', 'start_session');
    await waitFor(() => enginePids('--app-events').length === 5, 'the session engine and what it started');
    const cancelled = enginePids('--app-events');
    expectTrue(cancelled.every(running), 'all of them run');
    expectEqual(await invokeIn(browser, 'cancel_session', { session: null }), { ok: null }, 'cancel_session');
    await waitFor(() => !cancelled.some(running), 'every process of the cancelled session to end');

    engineMode('hang');
    expectEqual(await invokeIn(browser, 'data_export', { target: join(work, 'a.zip') }), { ok: null }, 'data_export');
    expectEqual(typeof (await invokeIn(browser, 'start_session', { files: [file] })).ok, 'number', 'a second session');
    await waitFor(() => enginePids('--app-events').length === 10 && enginePids('--export-zip').length === 5,
      'the job, the session and what they started');
    const left = [...enginePids('--app-events').filter((pid) => !cancelled.includes(pid)),
      ...enginePids('--export-zip')];
    expectTrue(left.every(running), 'all of them run');
    await invokeIn(browser, 'quit_app').catch(() => {});
    // The page's own engine runs at its start escaped too: nothing of any run is left.
    await waitFor(() => !enginePids().some(running), 'every process of an engine run to end with the program');
  }, escapingBrain],
  ['a push, a page list and an export whose engine left a daemon holding its output each end with the engine', async (browser) => {
    await browser.execute(() => {
      window.e2eEngine = [];
      return window.korvane.listen('engine-event', (event) => window.e2eEngine.push(event));
    });
    await listenForDataEvents(browser);
    const file = join(work, 'notiz.md');
    writeFileSync(file, 'Text\n');
    const session = (await invokeIn(browser, 'start_session', { files: [file] })).ok;
    expectEqual(typeof session, 'number', 'start_session');
    await waitFor(async () => (await browser.execute(() => window.e2eEngine))
      .some((e) => e?.event === 'preview_ready'), 'the preview');
    expectEqual(await invokeIn(browser, 'confirm_decision',
      { session, decision: 'push', pushType: 'note', priority: false }), { ok: null }, 'confirm_decision');
    await waitFor(async () => (await browser.execute(() => window.e2eEngine))
      .some((e) => e?.event === 'session_done'), 'the session to end');
    const pushed = (await browser.execute(() => window.e2eEngine)).filter((e) => e?.event === 'pushed');
    expectEqual(pushed.map((e) => e.file), [file], 'the file pushed');

    const list = await invokeIn(browser, 'brain_list_pages', { profile: 'gbrain-default', query: '' });
    expectTrue('ok' in list, `the page list answers: ${JSON.stringify(list)}`);

    const target = join(work, 'export.zip');
    expectEqual(await invokeIn(browser, 'data_export', { target }), { ok: null }, 'data_export');
    const events = await waitForDones(browser, 1, 'the export to end');
    expectEqual(dones(events)[0].aborted, false, 'the export ran to its end');
    // The slot is free again.
    expectEqual(await invokeIn(browser, 'data_export', { target: join(work, 'zwei.zip') }), { ok: null },
      'the next export starts');
    await waitForDones(browser, 2, 'the next export to end');
  }, daemonBrain],
];
