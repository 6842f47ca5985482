// Engine events into a listening page, from outside: the stand-in engine writes "progress"
// events of 200 bytes a line at a given rate, each stamped with its write time; they go through
// the real road (the session's line reader, the event hub, the batched delivery, the web
// process) to a listener on "engine-event" in the main window, next to the page's own. The
// listener notes when each arrives; engine and page read the same wall clock, so receive time
// minus send time is an event's latency. Each flood runs in a fresh program (events.sh sets up
// the scene). Prints the delivered rate at each offered rate, the latencies, and the rate of a
// flood as fast as the engine can write.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runTests, invokeIn, waitFor } from '../../tests/e2e/harness.mjs';
import { prepare } from '../../tests/e2e/push.mjs';

const LINE_BYTES = 200;
const seconds = Number(process.env.KORVANE_BENCH_SECONDS || 5);
const inputDir = join(process.env.HOME, 'e2e-files');

// The main page is up and has done its own start (its first commands and renders).
async function settled(browser) {
  await waitFor(() => browser.execute(() => !!window.korvane && !!document.querySelector('.toolbar')),
    'the main page');
  await new Promise((resolve) => setTimeout(resolve, 3000));
}

// In the page: counts this flood's events and notes their latencies until the session is done.
function listenForFlood() {
  const bench = { got: 0, first: 0, last: 0, firstSent: 0, lastSent: 0, lat: [], done: false,
    longestGap: 0, lateTick: 0, steadyWorst: 0 };
  window.__bench = bench;
  // A timer that comes late shows the page's own thread was held up (not the program).
  let tick = Date.now();
  bench.timer = setInterval(() => {
    const now = Date.now();
    bench.lateTick = Math.max(bench.lateTick, now - tick - 10);
    tick = now;
  }, 10);
  return window.korvane.listen('engine-event', (event) => {
    if (event.event === 'progress' && typeof event.sent === 'number') {
      const now = Date.now();
      if (bench.got === 0) [bench.first, bench.firstSent] = [now, event.sent];
      else bench.longestGap = Math.max(bench.longestGap, now - bench.last);
      bench.last = now;
      bench.lastSent = event.sent;
      bench.lat.push(now - event.sent);
      if (event.sent - bench.firstSent >= 1000) bench.steadyWorst = Math.max(bench.steadyWorst, now - event.sent);
      bench.got += 1;
    } else if (event.event === 'session_done') {
      bench.done = true;
      clearInterval(bench.timer);
    }
  }).then(() => true);
}

// In the page: the figures, worked out there so that the latencies stay where they were taken.
function floodFigures() {
  const b = window.__bench;
  const lat = Float64Array.from(b.lat).sort();
  const at = (q) => (lat.length ? lat[Math.min(lat.length - 1, Math.floor(q * lat.length))] : NaN);
  const span = (b.last - b.first) / 1000;
  const sentSpan = (b.lastSent - b.firstSent) / 1000;
  return {
    got: b.got,
    done: b.done,
    delivered: span > 0 ? (b.got - 1) / span : NaN,
    offered: sentSpan > 0 ? (b.got - 1) / sentSpan : NaN,
    median: at(0.5),
    p99: at(0.99),
    worst: lat.length ? lat[lat.length - 1] : NaN,
    steadyWorst: b.steadyWorst,
    longestGap: b.longestGap,
    lateTick: b.lateTick,
    // The worst latency in each tenth of the flood, in the order the events came.
    tenths: Array.from({ length: 10 }, (_, i) => Math.max(
      ...b.lat.slice(Math.floor((i * b.lat.length) / 10), Math.floor(((i + 1) * b.lat.length) / 10)))),
  };
}

// The page alone: batches like the program's, handed straight to its deliver script.
const pageOnly = ['the page alone: batches handed to its deliver script', async (browser) => {
  await settled(browser);
  await browser.execute(listenForFlood);
  const figures = await browser.execute((lineBytes) => {
    const text = 'x'.repeat(lineBytes - 70);
    const batch = (from) => JSON.stringify(Array.from({ length: 256 }, (_, i) => ['engine-event',
      { event: 'progress', index: from + i, sent: Date.now(), text, session: 99 }]));
    const batches = Array.from({ length: 200 }, (_, i) => batch(i * 256));
    const start = performance.now();
    for (const b of batches) window.__korvaneDeliverBatch(b);
    const took = performance.now() - start;
    return { events: window.__bench.got, took };
  }, LINE_BYTES);
  console.log(`  ${fmt(figures.events)} events in ${figures.took.toFixed(0)} ms: ` +
    `${fmt((figures.events / figures.took) * 1000)}/s`);
}, () => prepare()()];

const fmt = (n) => (Number.isFinite(n) ? Math.round(n).toLocaleString('en') : '-');
const ms = (n) => (Number.isFinite(n) ? n.toFixed(1) : '-');
const results = [];

function flood(rate, count) {
  const label = rate ? `${fmt(rate)}/s` : 'as fast as the engine writes';
  return [`${fmt(count)} events at ${label}`, async (browser) => {
    await settled(browser);
    await browser.execute(listenForFlood);
    const file = join(inputDir, 'flut.md');
    writeFileSync(file, 'Flut\n');
    const started = await invokeIn(browser, 'start_auto_session', { files: [file] });
    if (!('ok' in started)) throw new Error(`start_auto_session: ${JSON.stringify(started)}`);
    const budget = (rate ? count / rate : 10) * 1000 + 60000;
    await waitFor(async () => {
      await new Promise((resolve) => setTimeout(resolve, 250));
      return browser.execute(() => window.__bench.done);
    }, 'the end of the flood', budget);
    const figures = await browser.execute(floodFigures);
    results.push({ label, rate, count, ...figures });
    console.log(`  ${fmt(figures.got)} of ${fmt(count)} events; offered ${fmt(figures.offered)}/s, ` +
      `delivered ${fmt(figures.delivered)}/s; latency median ${ms(figures.median)} ms, ` +
      `p99 ${ms(figures.p99)} ms, worst ${ms(figures.worst)} ms (${ms(figures.steadyWorst)} ms after the first second)`);
    console.log(`  longest gap between two events ${figures.longestGap} ms; ` +
      `a 10-ms timer in the page came at most ${figures.lateTick} ms late`);
    console.log(`  worst latency in each tenth of the flood: ${figures.tenths.map(ms).join(' ')} ms`);
  }, () => {
    prepare()();
    mkdirSync(inputDir, { recursive: true });
    writeFileSync(process.env.KORVANE_BENCH_PUSH_MODE, `paced:${count}:${LINE_BYTES}:${rate}`);
  }];
}

// KORVANE_BENCH_RATES narrows the run, e.g. "40000" (0: as fast as the engine writes).
const rates = (process.env.KORVANE_BENCH_RATES || '20000,40000,60000,0').split(',').map(Number);
const ok = await runTests([pageOnly, ...rates.map((rate) => flood(rate, (rate || 60000) * seconds))]);

console.log(`\nengine events of ${LINE_BYTES} bytes into a listening page (goal: 40,000/s, latency <= 50 ms)`);
console.log('offered/s  delivered/s  median ms  p99 ms  worst ms  worst after 1 s');
for (const r of results) {
  console.log(`${(r.rate ? fmt(r.rate) : 'flood').padStart(9)}  ${fmt(r.delivered).padStart(11)}  ` +
    `${ms(r.median).padStart(9)}  ${ms(r.p99).padStart(6)}  ${ms(r.worst).padStart(8)}  ` +
    `${ms(r.steadyWorst).padStart(15)}`);
}
process.exit(ok ? 0 : 1);
