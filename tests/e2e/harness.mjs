// A small runner: starts WebKitWebDriver, gives every test a fresh session of the real program
// (WebKitWebDriver starts build/default/korvane --automation), and prints "N passed, N failed".
// A test is [name, test] or [name, test, prepare]: `prepare` runs before the program starts.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { remote } from 'webdriverio';

export const BINARY = process.env.KORVANE_BINARY;
const APP_ID = 'de.talvik.korvane';

export class AssertionError extends Error {}

// settings.json for a set-up program on one remote brain, `overrides` on top of it. A key set to
// undefined is left out of the file, as JSON.stringify leaves it out.
export function writeSettings(overrides = {}) {
  const file = join(process.env.XDG_CONFIG_HOME, 'Korvane', 'settings.json');
  mkdirSync(dirname(file), { recursive: true, mode: 0o700 });
  writeFileSync(file, JSON.stringify({
    schema_version: 8,
    onboarding_done: true,
    language: 'de',
    gbrain_profiles: [{ id: 'gbrain-default', name: 'Privat', url: 'https://privat.example.com/mcp' }],
    default_gbrain: 'gbrain-default',
    watch_folders: [],
    ...overrides,
  }), { mode: 0o600 });
}

// JSON text with the keys of every object sorted: objects that WebDriver hands back keep no order.
function canonical(value) {
  return JSON.stringify(value, (key, v) => (v && typeof v === 'object' && !Array.isArray(v)
    ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
    : v));
}

export function expectEqual(actual, expected, what) {
  const a = canonical(actual);
  const e = canonical(expected);
  if (a !== e) throw new AssertionError(`${what}: expected ${e}, got ${a}`);
}

export function expectTrue(value, what) {
  if (!value) throw new AssertionError(what);
}

// Invokes `command` in the page and gives back {ok: value} or {rejected: reason, type} as the
// page saw them.
export async function invokeIn(browser, command, args) {
  return browser.execute(
    (command, args) => window.korvane.invoke(command, args).then(
      (ok) => ({ ok }),
      (rejected) => ({ rejected, type: typeof rejected })),
    command, args);
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// How long a test waits for what must come: a wait that succeeds returns at once, so this bounds
// only a fault, and it holds on a machine loaded far past its cores or a sanitizer build.
export const WAIT_MS = 180_000;

// Polls `check` until it is true or the deadline passes.
export async function waitFor(check, what, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new AssertionError(`timed out waiting for ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

async function driverReady(port) {
  try {
    const response = await fetch(`http://127.0.0.1:${port}/status`);
    return response.ok;
  } catch {
    return false;
  }
}

function busCall(method, arg) {
  return execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus', '--method', `org.freedesktop.DBus.${method}`, arg],
  { encoding: 'utf8' });
}

// The running program's process id, as the session bus knows the owner of its name
// ("(uint32 1234,)").
export function programPid() {
  return Number(/uint32 (\d+)/.exec(busCall('GetConnectionUnixProcessID', APP_ID))[1]);
}

// The single-instance name is free again once the program has gone.
export function programRunning() {
  return busCall('NameHasOwner', APP_ID).includes('true');
}

// A session that broke can leave its program behind; it would take the next launch's place as
// the running instance. End it by its process id.
async function endLeftoverProgram() {
  try {
    await waitFor(() => !programRunning(), 'the program to end with its session', 10000);
  } catch {
    try {
      const pid = programPid();
      console.log(`  (ending the program left running, pid ${pid})`);
      process.kill(pid, 'SIGKILL');
    } catch {
      // It ended meanwhile.
    }
    await waitFor(() => !programRunning(), 'the left-over program to end');
  }
}

let driverPort;

// A session of the program at `binary`, from the running WebKitWebDriver. runTests opens one per
// test and ends it; a test that opens another ends that one itself.
export async function startSession(binary = BINARY) {
  return remote({
    hostname: '127.0.0.1',
    port: driverPort,
    path: '/',
    logLevel: 'silent',
    waitforTimeout: WAIT_MS,
    capabilities: {
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    },
  });
}

// KORVANE_E2E_ONLY narrows a run to the tests whose name matches it (a regular expression), for
// working on one feature; the full run leaves it unset.
// Each test gets a fresh program: BINARY, or the program file a test's `prepare` answers as
// {binary}. A failed test runs once more at once: a pass then counts, but
// is printed as FLAKY with its first failure, so a timing fault stays in view without sinking
// the whole run; a test that fails twice fails.
export async function runTests(allTests) {
  const only = process.env.KORVANE_E2E_ONLY;
  const tests = only ? allTests.filter(([name]) => new RegExp(only).test(name)) : allTests;
  const port = await freePort();
  driverPort = port;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'inherit', 'inherit'] });
  let passed = 0;
  let failed = 0;
  const flaky = [];
  const runOnce = async (test, prepare) => {
    let browser;
    try {
      const prepared = prepare ? await prepare() : undefined;
      browser = await startSession(typeof prepared?.binary === 'string' ? prepared.binary : BINARY);
      await test(browser);
      return null;
    } catch (error) {
      return error instanceof AssertionError ? error.message : error.stack;
    } finally {
      if (browser) await browser.deleteSession().catch(() => {});
      await endLeftoverProgram().catch((error) => console.log(`  ${error.message}`));
    }
  };
  try {
    await waitFor(() => driverReady(port), 'WebKitWebDriver to listen');
    for (const [name, test, prepare] of tests) {
      const first = await runOnce(test, prepare);
      const second = first === null ? null : await runOnce(test, prepare);
      if (first === null) {
        passed += 1;
        console.log(`ok - ${name}`);
      } else if (second === null) {
        passed += 1;
        flaky.push(name);
        console.log(`FLAKY - ${name} (passed on its second run)\n  first run: ${first}`);
      } else {
        failed += 1;
        console.log(`FAIL - ${name}\n  first run: ${first}\n  second run: ${second}`);
      }
    }
  } finally {
    driver.kill();
  }
  for (const name of flaky) console.log(`flaky: ${name}`);
  console.log(`${passed} passed, ${failed} failed${flaky.length ? ` (${flaky.length} only on a second run)` : ''}`);
  return failed === 0 && passed > 0;
}

// The driver clicks where the element stood when it looked; sections that finish loading above it
// meanwhile move it, and the click lands elsewhere. So the element must first stand still in view.
// `which`: the element's index among `selector`, or a text it holds (the first enabled such one).
export async function clickWhenStill(browser, selector, which = 0) {
  let seen = null;
  let since = 0;
  await waitFor(async () => {
    const now = await browser.execute((selector, which) => {
      const all = [...document.querySelectorAll(selector)];
      const index = typeof which === 'number' ? which
        : all.findIndex((el) => el.innerText.includes(which) && !el.disabled);
      const el = all[index];
      if (!el) return null;
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { index, box: [r.x, r.y, r.width, r.height].join() };
    }, selector, which);
    if (now === null) return false;
    if (now.index !== seen?.index || now.box !== seen?.box) [seen, since] = [now, Date.now()];
    if (Date.now() - since < 250) return false;
    const found = await browser.$$(selector);
    return found.length > seen.index && found[seen.index].isClickable();
  }, `${selector} ${typeof which === 'number' ? `#${which}` : `"${which}"`} to be clickable and still`);
  await (await browser.$$(selector))[seen.index].click();
}

// What the stand-in engine noted about its last run (scripts/test.d/e2e names the file); none
// while it is missing or caught between the engine's write and its rename.
export function engineRecord() {
  try {
    return JSON.parse(readFileSync(process.env.KORVANE_FAKE_ENGINE_RECORD, 'utf8'));
  } catch {
    return null;
  }
}

// Waits for a window besides `known` and switches to it once its page has the bridge.
export async function switchToNewWindow(browser, known, what) {
  let handle;
  await waitFor(async () => {
    handle = (await browser.getWindowHandles()).find((h) => !known.includes(h));
    return handle !== undefined;
  }, what);
  await browser.switchToWindow(handle);
  await waitFor(() => browser.execute(() => document.readyState === 'complete' && !!window.korvane),
    `the page of ${what}`);
  return handle;
}
