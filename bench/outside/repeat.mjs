// The memory of repeated whole `get_history` calls, from outside, as the dashboard asks again after
// every push: the program starts on the dashboard with a history of 100,000 entries
// (long_history.mjs); once its figures show, the page asks for the whole list again and again
// (KORVANE_BENCH_ROUNDS, 19), each time holding the new list in place of the last one as the main
// page does, first with the history unchanged, then with one push more before each call, then (5
// calls) sent whole, the page having forgotten the list it keeps. The PSS
// of the program and every process below it (pss.mjs) is read after the first call, every 100 ms
// while the calls run, and 10 s after the last one. Prints each call's time and memory, the
// highest, the one 10 s after and their ratios to the first, against the goals: never above 1.5x,
// within 10 % 10 s after. Run by scene.sh (scene.sh repeat); not part of scripts/test.
import { appendFileSync, readFileSync } from 'node:fs';
import { runTests, programPid, waitFor } from '../../tests/e2e/harness.mjs';
import { prepare } from '../../tests/e2e/push.mjs';
import { ENTRIES, counts, entry, historyFile, writeHistory } from './long_history.mjs';
import { pss } from './pss.mjs';

const ROUNDS = Number(process.env.KORVANE_BENCH_ROUNDS || 19);
const SETTLE_MS = Number(process.env.KORVANE_BENCH_SETTLE_MS || 5000);
const MB = 1000 * 1000;
const TOTAL_FIGURE = '.stats .figure:nth-child(2) .value';
const mb = (bytes) => (bytes / MB).toFixed(1);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// In the page: the whole list, held in place of the one before as the main page holds it, with
// the longest frame meanwhile. With `whole`, the page first forgets the list it keeps, so that
// the program sends it whole.
function call(browser, whole) {
  return browser.executeAsync((whole, done) => {
    const frames = [];
    let logging = true;
    const log = (at) => { frames.push(at); if (logging) requestAnimationFrame(log); };
    requestAnimationFrame(log);
    const forget = whole ? window.korvane.invoke('answer.forget', {}) : Promise.resolve();
    forget.then(() => {
      const start = performance.now();
      return window.korvane.invoke('get_history').then((list) => {
        const end = performance.now();
        logging = false;
        let longest = frames.length > 0 ? end - frames[frames.length - 1] : end - start;
        for (let i = 1; i < frames.length; i += 1) longest = Math.max(longest, frames[i] - frames[i - 1]);
        window.korvaneBenchList = list;
        done({ ms: end - start, longest, frames: frames.filter((at) => at >= start).length, entries: list.length });
      });
    }).catch((error) => done({ error: String(error) }));
  }, whole);
}

let met = false;
const lines = [];

const tests = [
  [`the program's memory over repeated whole get_history calls (${ENTRIES} history entries)`, async (browser) => {
    await browser.setTimeout({ script: 600_000 });
    const pid = programPid();
    await waitFor(() => browser.execute((selector, total) => {
      const value = document.querySelector(selector);
      return !!value && value.textContent.replace(/\D/g, '') === String(total);
    }, TOTAL_FIGURE, counts().pushed), 'the dashboard figures', 120_000);
    await pause(SETTLE_MS);
    const first = pss(pid);
    lines.push(`after the start's call, ${SETTLE_MS / 1000} s settled: ${mb(first.total)} MB (web ${mb(first.web)}, UI ${mb(first.ui)})`);
    // The highest of the dashboard's roads (the first two), and of the list sent whole.
    let highest = first;
    let highestWhole = null;
    let sending = 'built';
    const note = () => {
      const now = pss(pid);
      if (sending === 'built' && now.total > highest.total) highest = now;
      if (sending === 'whole' && now.total > (highestWhole?.total ?? 0)) highestWhole = now;
    };
    const sampler = setInterval(note, 100);
    let after = null;
    try {
      const roads = [['unchanged', false, false], ['one push more each', true, false], ['sent whole each', false, true]];
      for (const [road, pushed, whole] of roads) {
        sending = whole ? 'whole' : 'built';
        const times = [];
        const longest = [];
        const frames = [];
        for (let round = 0; round < (whole ? Math.min(ROUNDS, 5) : ROUNDS); round += 1) {
          if (pushed) {
            appendFileSync(historyFile, `${JSON.stringify({ ...entry(ENTRIES + round, Date.now()), status: 'ok', error: null, retry: null, deleted: undefined })}\n`);
          }
          const got = await call(browser, whole);
          if (got.error) throw new Error(`get_history failed: ${got.error}`);
          times.push(got.ms);
          longest.push(got.longest);
          frames.push(got.frames);
          note();
        }
        const sorted = [...times].sort((a, b) => a - b);
        lines.push(`${times.length} calls, ${road}: median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms a call ` +
          `(${sorted[0].toFixed(0)}-${sorted[sorted.length - 1].toFixed(0)}), longest frame ${Math.max(...longest).toFixed(0)} ms, ` +
          `frames a call ${frames.join(' ')}; then ${mb(pss(pid).total)} MB`);
        if (road === roads[1][0]) {
          await pause(10_000);
          after = pss(pid);
          lines.push(`10 s after the dashboard's last call: ${mb(after.total)} MB (web ${mb(after.web)}, UI ${mb(after.ui)}), ` +
            `${(after.total / first.total).toFixed(2)}x (goal: at most 1.10x)`);
        }
      }
    } finally {
      clearInterval(sampler);
    }
    await pause(10_000);
    const afterWhole = pss(pid);
    const peak = highest.total / first.total;
    const settled = after.total / first.total;
    lines.push(`highest while the list was sent whole: ${mb(highestWhole.total)} MB (web ${mb(highestWhole.web)}, UI ${mb(highestWhole.ui)}), ` +
      `${(highestWhole.total / first.total).toFixed(2)}x`);
    lines.push(`highest while the dashboard's calls ran: ${mb(highest.total)} MB (web ${mb(highest.web)}, UI ${mb(highest.ui)}), ${peak.toFixed(2)}x (goal: at most 1.50x)`);
    lines.push(`10 s after the last call sent whole: ${mb(afterWhole.total)} MB (web ${mb(afterWhole.web)}, UI ${mb(afterWhole.ui)}), ` +
      `${(afterWhole.total / first.total).toFixed(2)}x`);
    met = peak <= 1.5 && settled <= 1.1;
  }, async () => {
    prepare()();
    await writeHistory();
  }],
];

const ran = await runTests(tests);
console.log(`\nPSS of the program and every process below it (MB, 1 MB = 10^6 bytes); load ${load()}`);
for (const line of lines) console.log(`  ${line}`);
console.log(`goals: ${met ? 'met' : 'MISSED'}`);
process.exit(ran && met ? 0 : 1);
