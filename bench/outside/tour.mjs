// The memory of the whole program after a tour of the views a user lives in, from outside: the
// program starts on the dashboard with a history of 100,000 entries (long_history.mjs) and a
// brain of 10,000 pages; the tour visits the brain browser (its list shown), the chat (a 100 KB
// Markdown answer rendered), the history view (its rows shown) and comes back to the dashboard.
// The PSS of the program and every process below it (the web and network processes, the engine's
// children) is read from /proc/PID/smaps_rollup: at the start, after each view, back home, and
// every 10 s for 90 s after. The start and the end of the tour are taken once the dashboard has
// had the same time to settle (KORVANE_BENCH_SETTLE_MS). Prints the figures, the ratios to the
// start and the goals: at most 1.3x the start after the tour, and within 10 % of it a minute
// after the last view was left.
// Run by scene.sh (scene.sh tour); not part of scripts/test.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runTests, programPid, waitFor } from '../../tests/e2e/harness.mjs';
import { prepare } from '../../tests/e2e/push.mjs';
import { ENTRIES, counts, writeHistory } from './long_history.mjs';
import { ANSWER_END, writeBrain } from './brain_file.mjs';
import { instance, pss } from './pss.mjs';

const PAGES = Number(process.env.KORVANE_BENCH_PAGES || 10_000);
const ANSWER_BYTES = Number(process.env.KORVANE_BENCH_ANSWER_BYTES || 100_000);
const WATCH_SECONDS = Number(process.env.KORVANE_BENCH_WATCH_SECONDS || 90);
const SETTLE_MS = Number(process.env.KORVANE_BENCH_SETTLE_MS || 5000);
const MB = 1000 * 1000;
const TOTAL_FIGURE = '.stats .figure:nth-child(2) .value';

function dumpSmaps(root, index, dir) {
  for (const pid of instance(root)) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      writeFileSync(join(dir, `${index}-${comm}-${pid}.smaps`), readFileSync(`/proc/${pid}/smaps`));
    } catch {
      // Gone meanwhile.
    }
  }
}

const mb = (bytes) => (bytes / MB).toFixed(1);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function clickNav(browser, index) {
  return browser.execute((index) => document.querySelectorAll('.toolbar nav button')[index].click(), index);
}

async function dashboardShown(browser, total) {
  await waitFor(() => browser.execute((selector, total) => {
    const value = document.querySelector(selector);
    return !!value && value.textContent.replace(/\D/g, '') === String(total);
  }, TOTAL_FIGURE, total), 'the dashboard figures', 120_000);
}

const rows = [];
let met = false;

const tests = [
  [`the program's memory after a tour of the views (${ENTRIES} history entries, ${PAGES} pages, a ${ANSWER_BYTES / 1000} KB answer)`, async (browser) => {
    await browser.setTimeout({ script: 600_000 });
    const pid = programPid();
    const note = (label) => {
      const figures = pss(pid);
      rows.push({ label, ...figures });
      if (process.env.KORVANE_BENCH_SMAPS_DIR) dumpSmaps(pid, rows.length, process.env.KORVANE_BENCH_SMAPS_DIR);
      return figures;
    };
    const total = counts().pushed;
    await dashboardShown(browser, total);
    await pause(SETTLE_MS);
    const start = note(`start: dashboard, ${SETTLE_MS / 1000} s settled`).total;

    await clickNav(browser, 2);
    await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="brain-view"] tr[data-index]').length > 0),
      'the rows of the brain browser', 120_000);
    await pause(1000);
    note('brain browser, list shown');

    await clickNav(browser, 3);
    await waitFor(() => browser.execute(() => !!document.querySelector('.chat .composer textarea')), 'the chat');
    await browser.execute(() => {
      const field = document.querySelector('.chat .composer textarea');
      field.value = 'Was steht in der langen Antwort?';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await browser.execute(() => document.querySelector('.chat .composer .send').click());
    await waitFor(() => browser.execute((end) => (document.querySelector('.chat .turn .reply')?.textContent ?? '').includes(end), ANSWER_END),
      'the long answer in the chat', 120_000);
    await pause(1000);
    note('chat, long answer shown');

    await clickNav(browser, 1);
    await waitFor(() => browser.execute(() => !!document.querySelector('section.history > ul.entry-rows li.entry')),
      'the rows of the history view', 120_000);
    await pause(1000);
    note('history view, rows shown');

    await clickNav(browser, 0);
    await dashboardShown(browser, total);
    const left = Date.now();
    note('back home, dashboard shown');
    // Measured as the start was: once the dashboard has had the same time to settle.
    await pause(SETTLE_MS);
    const after = note(`back home, ${SETTLE_MS / 1000} s settled`).total;
    let atMinute = null;
    for (let second = 10; second <= WATCH_SECONDS; second += 10) {
      await pause(left + second * 1000 - Date.now());
      const now = note(`${second} s after leaving history`).total;
      if (second === 60) atMinute = now;
    }
    atMinute ??= rows[rows.length - 1].total;
    met = after <= 1.3 * start && atMinute <= 1.1 * start;
  }, async () => {
    prepare()();
    await writeHistory();
    writeBrain(PAGES, ANSWER_BYTES);
  }],
];

const ran = await runTests(tests);
if (rows.length > 0) {
  const start = rows[0].total;
  console.log(`\nPSS of the program and every process below it (MB, 1 MB = 10^6 bytes); load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  console.log(`${'moment'.padEnd(32)} ${'total'.padStart(8)} ${'ratio'.padStart(6)} ${'UI'.padStart(7)} ${'web'.padStart(7)} ${'network'.padStart(8)} ${'other'.padStart(7)}  processes`);
  for (const r of rows) {
    console.log(`${r.label.padEnd(32)} ${mb(r.total).padStart(8)} ${(r.total / start).toFixed(2).padStart(5)}x ` +
      `${mb(r.ui).padStart(7)} ${mb(r.web).padStart(7)} ${mb(r.network).padStart(8)} ${mb(r.other).padStart(7)}  ${r.count}`);
  }
  console.log(`goals: back home and settled at most 1.30x the start; 60 s after leaving history at most 1.10x: ${met ? 'met' : 'MISSED'}`);
}
process.exit(ran && met ? 0 : 1);
