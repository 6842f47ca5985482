// The installed program: `cmake --install` of the build into a temporary folder, started from a
// copy elsewhere, and updated from a signed feed on the local HTTPS server that scripts/test.d/e2e
// runs (KORVANE_E2E_FEED_ROOT is what it serves).
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { BINARY, expectEqual, expectTrue, invokeIn, programRunning, startSession, waitFor } from './harness.mjs';

const APP_PAGE = 'korvane-app://localhost/';
const BUILD = dirname(BINARY);
const FEED_ROOT = process.env.KORVANE_E2E_FEED_ROOT;
const FEED_URL = process.env.KORVANE_E2E_FEED_URL;
const SIGNING_KEY = join(BUILD, '../../tests/fixtures/updater/signing-test.key');
const PACK = join(BUILD, '../../tests/fixtures/updater/pack.py');

const VERSION = /^CMAKE_PROJECT_VERSION:STATIC=(.+)$/m.exec(readFileSync(join(BUILD, 'CMakeCache.txt'), 'utf8'))[1];
// The next release, as long as the version text: it is put into a copy of the program in place of
// the built one, so no second build is needed for "a newer program".
const NEXT = VERSION.replace(/(\d+)$/, (patch) => String(Number(patch) + 1));
const TARGET = `linux-${execFileSync('uname', ['-m'], { encoding: 'utf8' }).trim()}`;

const folders = [];
function tempFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'korvane-install-'));
  folders.push(dir);
  return dir;
}
function removeFolders() {
  for (const dir of folders.splice(0)) rmSync(dir, { recursive: true, force: true });
}

function install(prefix) {
  execFileSync('cmake', ['--install', BUILD, '--prefix', prefix, '--strip'], { stdio: 'pipe' });
}

// A release archive of version NEXT: the installed folder's content at its top, as CPack packs it.
function packNext(installed) {
  if (NEXT.length !== VERSION.length) throw new Error(`no next version as long as ${VERSION}`);
  const dir = tempFolder();
  const content = join(dir, 'content');
  cpSync(installed, content, { recursive: true });
  const program = readFileSync(join(content, 'korvane'));
  const old = Buffer.from(`${VERSION}\0`);
  const at = program.indexOf(old);
  if (at < 0 || program.indexOf(old, at + 1) >= 0) throw new Error(`the version ${VERSION} is not in the program once`);
  program.write(`${NEXT}\0`, at, 'latin1');
  writeFileSync(join(content, 'korvane'), program, { mode: 0o755 });
  const archive = join(dir, `korvane-${NEXT}-${TARGET}.tar.gz`);
  execFileSync('tar', ['-czf', archive, '-C', content, '.']);
  return archive;
}

function sign(file) {
  execFileSync('minisign', ['-S', '-s', SIGNING_KEY, '-m', file, '-x', `${file}.minisig`, '-t', 'korvane e2e'], { stdio: 'pipe' });
  return readFileSync(`${file}.minisig`).toString('base64');
}

// A release archive of version NEXT, well signed, that names files and a link through a NUL byte:
// the system calls would end "..\0x/evil" at the NUL and write one and two levels above the
// folder it is unpacked into.
const HOSTILE_LAYOUT = JSON.stringify([
  { name: 'korvane', data: 'x', mode: 0o755 },
  { name: 'a', data: 'x', pax: { path: '..\u0000x/evil' } },
  { name: 'b', data: 'x', pax: { path: '..\u0000/..\u0000/evil' } },
  { name: 'up', type: 'symlink', target: 'x', pax: { linkpath: '..\u0000/..' } },
]);
function packHostile() {
  const archive = join(tempFolder(), `korvane-${NEXT}-${TARGET}.tar.gz`);
  execFileSync('python3', [PACK, archive, 'pax', HOSTILE_LAYOUT]);
  return archive;
}

// Serves `archive` with `signature` as the update of the feed.
function serve(archive, signature) {
  const name = `korvane-${NEXT}-${TARGET}.tar.gz`;
  cpSync(archive, join(FEED_ROOT, name));
  writeFileSync(join(FEED_ROOT, 'latest.json'), JSON.stringify({
    version: NEXT,
    notes: `Korvane ${NEXT}`,
    pub_date: '2026-12-17T00:00:00Z',
    platforms: { [TARGET]: { url: `${FEED_URL}/${name}`, signature } },
  }));
}

// An installed program with an update of version NEXT on the feed, signed well or not (or a
// hostile one, well signed).
function prepareUpdate(signedWell, pack = packNext) {
  return () => {
    removeFolders();
    rmSync(join(FEED_ROOT, 'latest.json'), { force: true });
    const home = tempFolder();
    const prefix = join(home, 'korvane');
    install(prefix);
    const archive = pack(prefix);
    let signature = sign(archive);
    if (!signedWell) {
      // A valid signature of the key, but of other bytes.
      const other = join(dirname(archive), 'other.tar.gz');
      writeFileSync(other, 'not the package');
      signature = sign(other);
    }
    serve(archive, signature);
    return { binary: join(prefix, 'korvane'), home, prefix };
  };
}

// The processes that run `program` (or the file that was there before an update replaced it).
function processesOf(program) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
    try {
      const exe = readlinkSync(`/proc/${pid}/exe`);
      return exe === program || exe === `${program} (deleted)`;
    } catch {
      return false;
    }
  });
}

async function check(browser) {
  const found = await invokeIn(browser, 'updater.check');
  expectEqual(found, { ok: { version: NEXT, currentVersion: VERSION, body: `Korvane ${NEXT}`, date: '2026-12-17T00:00:00Z' } },
    'the update the feed offers');
}

let prepared;
export const installTests = [
  ['the installed folder, copied elsewhere, opens its window and answers the bridge', async (browser) => {
    try {
      expectEqual(await browser.getUrl(), `${APP_PAGE}index.html`, 'main page');
      expectEqual(await browser.getTitle(), 'Korvane', 'title');
      expectEqual(await invokeIn(browser, 'app.version'), { ok: VERSION }, 'version');
      expectEqual(await invokeIn(browser, 'take_startup_files'), { ok: [] }, 'a command of the program');
      // The desktop ties the window to its entry by the window's class.
      const entry = readFileSync(join(dirname(prepared.binary), 'share/applications/de.talvik.korvane.desktop'), 'utf8');
      const windowClass = /^StartupWMClass=(.+)$/m.exec(entry)[1];
      const windows = execFileSync('xdotool', ['search', '--onlyvisible', '--class', `^${windowClass}$`], { encoding: 'utf8' });
      expectTrue(windows.trim() !== '', `a window of class ${windowClass}`);
      // It counts as an installed program folder: it has an updater, which asks the (empty) feed.
      const found = await invokeIn(browser, 'updater.check');
      expectTrue(/^update check failed: curl: \(22\)/.test(found.rejected), `the updater asks the feed, got ${JSON.stringify(found)}`);
    } finally {
      removeFolders();
    }
  }, () => {
    removeFolders();
    const dir = tempFolder();
    install(join(dir, 'first'));
    // A folder name that needs quoting, and the place it was installed to gone.
    cpSync(join(dir, 'first'), join(dir, 'elsewhere', 'Korvane App'), { recursive: true, verbatimSymlinks: true });
    rmSync(join(dir, 'first'), { recursive: true });
    return (prepared = { binary: join(dir, 'elsewhere', 'Korvane App', 'korvane') });
  }],

  ['an update whose signature does not match is refused, and the installed program runs on', async (browser) => {
    try {
      const program = join(prepared.prefix, 'korvane');
      const before = readFileSync(program);
      await check(browser);
      const installed = await invokeIn(browser, 'updater.download_and_install');
      expectEqual(installed, { rejected: 'update signature check failed: the signature does not match the package', type: 'string' },
        'the install');
      expectTrue(readFileSync(program).equals(before), 'the program file is the old one');
      expectEqual(readdirSync(prepared.home), ['korvane'], 'nothing beside the program folder');
      expectEqual(await invokeIn(browser, 'app.version'), { ok: VERSION }, 'the running version');
    } finally {
      removeFolders();
    }
  }, () => (prepared = prepareUpdate(false)())],

  ['a signed update that names files through a NUL byte is refused and writes nothing outside its folder', async (browser) => {
    try {
      const program = join(prepared.prefix, 'korvane');
      const before = readFileSync(program);
      // Other programs write into the temporary folder meanwhile: only the names aimed at count there.
      const above = dirname(prepared.home);
      await check(browser);
      const installed = await invokeIn(browser, 'updater.download_and_install');
      expectEqual(installed, {
        rejected: 'update install failed: the update package cannot be unpacked: ..\\0x/evil holds a NUL byte in its name',
        type: 'string',
      }, 'the install');
      expectTrue(readFileSync(program).equals(before), 'the program file is the old one');
      expectEqual(readdirSync(prepared.home), ['korvane'], 'nothing beside the program folder');
      expectEqual(['evil', 'up'].filter((name) => existsSync(join(above, name)) || existsSync(join(prepared.home, name))),
        [], 'the names the archive aimed at');
      expectEqual(await invokeIn(browser, 'app.version'), { ok: VERSION }, 'the running version');
    } finally {
      removeFolders();
    }
  }, () => (prepared = prepareUpdate(true, packHostile)())],

  ['the installed program updates itself from the signed feed and restarts into the new version', async (browser) => {
    let after;
    try {
      const program = join(prepared.prefix, 'korvane');
      const oldFile = statSync(program).ino;
      const [pid] = processesOf(program);
      expectTrue(pid !== undefined, 'the program runs from its installed folder');
      await check(browser);
      // The program restarts as soon as the install is done, so the answer may never reach here.
      await browser.execute(() => { void window.korvane.invoke('updater.download_and_install').catch(() => {}); });
      // The same process now runs the new program file of the same folder.
      await waitFor(() => {
        try {
          const running = statSync(`/proc/${pid}/exe`).ino;
          return running !== oldFile && running === statSync(program).ino;
        } catch {
          return false;
        }
      }, 'the restart into the installed update');
      expectEqual(readdirSync(prepared.home), ['korvane'], 'the old folder and the download are gone');
      // The restarted program is not this session's any more: end both, and start the folder anew
      // (the driver holds one session at a time).
      await browser.deleteSession().catch(() => {});
      await waitFor(() => programRunning(), 'the restarted program').catch(() => {});
      for (const running of processesOf(program)) {
        try {
          process.kill(running, 'SIGKILL');
        } catch {
          // It ended by itself.
        }
      }
      await waitFor(() => !programRunning(), 'the restarted program to end');
      after = await startSession(program);
      expectEqual(await invokeIn(after, 'app.version'), { ok: NEXT }, 'the version after the update');
      expectEqual(await after.getTitle(), 'Korvane', 'its window');
    } finally {
      if (after) await after.deleteSession().catch(() => {});
      removeFolders();
    }
  }, () => (prepared = prepareUpdate(true)())],
];
