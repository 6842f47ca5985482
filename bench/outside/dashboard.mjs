// The dashboard settling over a long push history, from outside: 100,000 entries with their text
// (long_history.mjs). At the start the driver asks the page for its clock over and over until
// the figures show the history's total: the time since the page began loading, and the longest
// wait for an answer, which is the longest the page was busy without a frame. The first figures
// come from the program's tally, before the list itself. Then the dashboard
// is opened again from the history view after one push more, with a frame log in the page, until
// the figures count it. The figures' own time over the same list is vitest's
// bench/web/dashboard_figures.bench.ts, which dashboard.sh runs beside it. Not part of
// scripts/test.
import { appendFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { runTests, expectTrue } from '../../tests/e2e/harness.mjs';
import { prepare } from '../../tests/e2e/push.mjs';
import { ENTRIES, counts, entry, historyFile, writeHistory } from './long_history.mjs';

const ROUNDS = Number(process.env.KORVANE_BENCH_ROUNDS ?? 5);
// A long history took minutes to show its figures under load.
const FIRST_WAIT_MS = Math.max(120_000, ENTRIES / 1000 * 600);
const TOTAL_FIGURE = '.stats .figure:nth-child(2) .value';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(0)} ms`;

// Polls the page's clock until the total shows; the gaps between answers are its busy stretches.
async function firstSettle(browser, total) {
  const deadline = Date.now() + FIRST_WAIT_MS;
  let last = null;
  let longest = 0;
  for (;;) {
    const seen = await browser.execute((selector) => ({
      now: performance.now(), total: document.querySelector(selector)?.textContent.replace(/\D/g, '') ?? ''
    }), TOTAL_FIGURE);
    if (last !== null) longest = Math.max(longest, seen.now - last);
    last = seen.now;
    if (seen.total === String(total)) return { at: seen.now, longest };
    if (Date.now() > deadline) throw new Error(`the figures did not show ${total} (they show "${seen.total}")`);
  }
}

// In the page: the dashboard from the toolbar, with a frame log, until its total shows `total`.
async function openAgain(browser, total) {
  return browser.executeAsync((total, selector, done) => {
    const frames = [];
    let logging = true;
    const log = (at) => { frames.push(at); if (logging) requestAnimationFrame(log); };
    requestAnimationFrame((at) => {
      frames.push(at);
      const start = performance.now();
      document.querySelectorAll('.toolbar nav button')[0].click();
      // The switch itself: the view's change and what runs with it, before the page may paint.
      let switched = null;
      setTimeout(() => { switched = performance.now() - start; }, 0);
      requestAnimationFrame(log);
      let shownAt = null;
      const poll = () => {
        const value = document.querySelector(selector);
        if (shownAt === null && value) shownAt = performance.now();
        if (value && value.textContent.replace(/\D/g, '') === String(total)) {
          const end = performance.now();
          logging = false;
          let longest = end - frames[frames.length - 1];
          for (let i = 1; i < frames.length; i += 1) longest = Math.max(longest, frames[i] - frames[i - 1]);
          // Where the long frames fell: ms after the click, and whether the dashboard stood yet.
          const long = [];
          for (let i = 1; i < frames.length; i += 1) {
            if (frames[i] - frames[i - 1] > 50) long.push(`${(frames[i - 1] - start).toFixed(0)}+${(frames[i] - frames[i - 1]).toFixed(0)}`);
          }
          return done({ settle: end - start, longest, frames: frames.length, shownAt: shownAt - start, switched, long: long.join(', ') || 'none' });
        }
        if (performance.now() - start > 60_000) return done({ error: 'the figures did not follow' });
        setTimeout(poll, 1);
      };
      poll();
    });
  }, total, TOTAL_FIGURE);
}

const { pushed } = counts();

const tests = [
  [`the dashboard settling over ${ENTRIES.toLocaleString('en')} history entries`, async (browser) => {
    await browser.setTimeout({ script: 600_000 });
    const load = loadavg()[0].toFixed(1);
    const first = await firstSettle(browser, pushed);
    console.log(`  at the start: figures ${ms(first.at)} after the page began loading; the page busy for at most ` +
      `${ms(first.longest)} at a time (goal: 500 ms, no frame over 50 ms); load ${load}`);
    const rounds = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      await browser.execute(() => document.querySelectorAll('.toolbar nav button')[1].click());
      await new Promise((resolve) => setTimeout(resolve, 1500));
      appendFileSync(historyFile, `${JSON.stringify({ ...entry(ENTRIES + round, Date.now()), status: 'ok', error: null, retry: null, deleted: undefined })}\n`);
      const again = await openAgain(browser, pushed + round + 1);
      expectTrue(!again.error, again.error);
      rounds.push(again);
      console.log(`  round ${round + 1}: the switch took ${ms(again.switched)}, the dashboard stood ${ms(again.shownAt)} after the click, settled at ${ms(again.settle)}; frames over 50 ms at ${again.long}`);
    }
    if (rounds.length === 0) return;
    const each = (key) => rounds.map((row) => row[key].toFixed(0)).join(' ');
    console.log(`  opened again after one push more, each round: settled in ${each('settle')} ms, longest frame ${each('longest')} ms`);
    console.log(`  opened again: settled in ${ms(median(rounds.map((row) => row.settle)))} (goal: 500 ms), ` +
      `longest frame ${ms(Math.max(...rounds.map((row) => row.longest)))} (goal: 50 ms)`);
  }, async () => {
    prepare()();
    await writeHistory();
  }],
];

process.exitCode = (await runTests(tests)) ? 0 : 1;
