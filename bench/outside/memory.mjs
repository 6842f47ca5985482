// The UI process's memory under floods of large engine events, from outside: the stand-in
// engine writes N "progress" events of SIZE bytes (flood:N:SIZE) in a push session; they go
// through the real road (the session's line reader, the relay, the event hub, the batched
// delivery into WebKit) to the listening main page. Each flood runs in a fresh program
// (memory.sh sets up the scene). The program's resident memory is read from /proc: at the
// start, its peak during the flood (the kernel's high-water mark, reset before, and our own
// samples) and after the flood has settled. Prints the figures against the goals and fails
// when one is missed.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runTests, invokeIn, waitFor } from '../../tests/e2e/harness.mjs';
import { prepare } from '../../tests/e2e/push.mjs';

const MB = 1000 * 1000;
const MiB = 1024 * 1024;
const inputDir = join(process.env.HOME, 'e2e-files');
const settleSeconds = Number(process.env.KORVANE_BENCH_SETTLE_SECONDS || 20);

// The running program: the owner of its single-instance name on the session bus.
function programPid() {
  const answer = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus', '--method',
    'org.freedesktop.DBus.GetConnectionUnixProcessID', 'de.talvik.korvane'], { encoding: 'utf8' });
  return Number(/uint32 (\d+)/.exec(answer)[1]);  // "(uint32 1234,)"
}

// Resident and peak resident memory in bytes.
function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
  return { rss: kib('VmRSS'), peak: kib('VmHWM') };
}

// Starts the kernel's high-water mark afresh; false where the kernel refuses.
function resetPeak(pid) {
  try {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    return true;
  } catch {
    return false;
  }
}

async function settled(browser) {
  await waitFor(() => browser.execute(() => !!window.korvane && !!document.querySelector('.toolbar')),
    'the main page');
  await new Promise((resolve) => setTimeout(resolve, 3000));
}

// In the page: counts the flood's events without keeping them.
function listenForFlood() {
  window.__bench = { got: 0, done: false };
  return window.korvane.listen('engine-event', (event) => {
    if (event.event === 'progress') window.__bench.got += 1;
    else if (event.event === 'session_done') window.__bench.done = true;
  }).then(() => true);
}

const mb = (bytes) => (bytes / MB).toFixed(1);
const results = [];

// `peakGoal`: the peak may rise at most this far above the start; `endGoal`: memory after the
// flood stays within this of the start.
function flood(count, size, label, { peakGoal, endGoal }) {
  return [`${count} events of ${label}`, async (browser) => {
    await settled(browser);
    await browser.execute(listenForFlood);
    const pid = programPid();
    const start = memoryOf(pid).rss;
    const kernelPeak = resetPeak(pid);
    let sampled = start;
    const sampler = setInterval(() => {
      try {
        sampled = Math.max(sampled, memoryOf(pid).rss);
      } catch {
        // The program is gone; the wait below reports it.
      }
    }, 10);
    try {
      const file = join(inputDir, 'flut.md');
      writeFileSync(file, 'Flut\n');
      const started = await invokeIn(browser, 'start_auto_session', { files: [file] });
      if (!('ok' in started)) throw new Error(`start_auto_session: ${JSON.stringify(started)}`);
      await waitFor(async () => {
        await new Promise((resolve) => setTimeout(resolve, 100));
        return browser.execute(() => window.__bench.done);
      }, 'the end of the flood', 180000);
    } finally {
      clearInterval(sampler);
    }
    const got = await browser.execute(() => window.__bench.got);
    const peak = Math.max(sampled, kernelPeak ? memoryOf(pid).peak : 0);
    // Memory given back takes a moment: the web process's answers, the allocator's trims.
    let end = memoryOf(pid).rss;
    const deadline = Date.now() + settleSeconds * 1000;
    while (end - start > endGoal && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 500));
      end = memoryOf(pid).rss;
    }
    const result = { label: `${count} × ${label}`, got, count, start, peak, end, peakGoal, endGoal };
    results.push(result);
    console.log(`  ${got} of ${count} events; resident ${mb(start)} MB at the start, peak ${mb(peak)} MB ` +
      `(+${mb(peak - start)}), ${mb(end)} MB after (${end >= start ? '+' : ''}${mb(end - start)})` +
      `${kernelPeak ? '' : '; peak from 10-ms samples only'}`);
    if (got !== count) throw new Error(`${got} of ${count} events reached the page`);
  }, () => {
    prepare()();
    mkdirSync(inputDir, { recursive: true });
    writeFileSync(process.env.KORVANE_BENCH_PUSH_MODE, `flood:${count}:${size}`);
  }];
}

const floods = [
  flood(100, MiB, '1 MiB', { peakGoal: 150 * MB, endGoal: 50 * MB }),
  flood(20, 10 * MB, '10 MB', { peakGoal: Infinity, endGoal: 50 * MB }),
];
const ran = await runTests(floods);

console.log('\nthe UI process under floods of large engine events (MB, 1 MB = 10^6 bytes)');
console.log('flood              start    peak   above   after   above  goal');
let met = ran;
for (const r of results) {
  const goals = [];
  if (Number.isFinite(r.peakGoal)) goals.push(`peak +${mb(r.peakGoal)} ${r.peak - r.start <= r.peakGoal ? 'met' : 'MISSED'}`);
  goals.push(`after ±${mb(r.endGoal)} ${Math.abs(r.end - r.start) <= r.endGoal ? 'met' : 'MISSED'}`);
  met = met && r.peak - r.start <= r.peakGoal && Math.abs(r.end - r.start) <= r.endGoal;
  console.log(`${r.label.padEnd(16)} ${mb(r.start).padStart(7)} ${mb(r.peak).padStart(7)} ` +
    `${mb(r.peak - r.start).padStart(7)} ${mb(r.end).padStart(7)} ${mb(r.end - r.start).padStart(7)}  ` +
    goals.join(', '));
}
process.exit(met ? 0 : 1);
