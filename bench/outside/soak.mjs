// The program's memory over a user's day, from outside: it starts on the dashboard with a modest
// history (long_history.mjs, 10,000 entries unless KORVANE_BENCH_ENTRIES says otherwise) and a
// brain of KORVANE_BENCH_PAGES pages (brain_file.mjs); then, for KORVANE_BENCH_MINUTES (60), round
// after round: a file handed over by a second launch and pushed from its preview (so it lands in
// the history and the dashboard asks for the list again), the history view, the brain browser,
// and a question in the chat answered with KORVANE_BENCH_ANSWER_BYTES of Markdown (a new chat
// every KORVANE_BENCH_CHAT_TURNS questions), each time back to the dashboard until its total counts
// the pushes. KORVANE_BENCH_STEPS (push,history,brain,chat) leaves kinds of step out, to find
// which one memory grows with. Every 30 s the PSS of the program's own process, its web
// processes and all of its processes (pss.mjs) is read. A step that fails is reported and the
// soak goes on; every wait is bounded. Prints a table per 5 minutes, the load at the start and
// the end, how many steps ran, and the verdict on the goal: flat after its first 10 minutes, that
// is the median of the last 10 minutes within 10 % of the median of minutes 10-15, and the
// least-squares slope from minute 10 on below KORVANE_BENCH_SLOPE_MB_H (10 MB an hour). A shorter
// run scales those windows to its length. Run by scene.sh (scene.sh soak); not part of
// scripts/test.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { BINARY, runTests, programPid, waitFor } from '../../tests/e2e/harness.mjs';
import { prepare } from '../../tests/e2e/push.mjs';
import { ANSWER_END, writeBrain } from './brain_file.mjs';
import { pss } from './pss.mjs';

// A modest history by default: long_history.mjs reads its length when it is loaded.
process.env.KORVANE_BENCH_ENTRIES ??= '10000';
const { ENTRIES, counts, writeHistory } = await import('./long_history.mjs');

const MINUTES = Number(process.env.KORVANE_BENCH_MINUTES || 60);
const PAGES = Number(process.env.KORVANE_BENCH_PAGES || 2000);
const ANSWER_BYTES = Number(process.env.KORVANE_BENCH_ANSWER_BYTES || 20_000);
const CHAT_TURNS = Number(process.env.KORVANE_BENCH_CHAT_TURNS || 5);
const PAUSE_MS = Number(process.env.KORVANE_BENCH_PAUSE_MS || 2000);
const SLOPE_LIMIT = Number(process.env.KORVANE_BENCH_SLOPE_MB_H || 10);
const STEPS = (process.env.KORVANE_BENCH_STEPS ?? 'push,history,brain,chat').split(',').filter(Boolean);
const SAMPLE_MS = 30_000;
// The bound of every wait of a step: only a fault reaches it.
const STEP_MS = 120_000;
// Failed steps in a row after which the program is taken as lost and the soak ends early.
const GIVE_UP_AFTER = 10;
const MB = 1000 * 1000;
const TOTAL_FIGURE = '.stats .figure:nth-child(2) .value';
const filesDir = join(process.env.HOME, 'soak-files');

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
const mb = (bytes) => (bytes / MB).toFixed(1);
const loads = () => loadavg().map((value) => value.toFixed(2)).join(' ');
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// waitFor, polling at a user's pace rather than flat out: the bench's own calls into the page
// should not be what its memory shows.
function until(check, what) {
  return waitFor(async () => (await check()) || (await pause(100), false), what, STEP_MS);
}

// A file handed to the running program by a second launch, as a desktop hands one over.
function launchWith(path) {
  return new Promise((resolve, reject) => {
    const second = spawn(BINARY, [path], { stdio: 'ignore' });
    const timer = setTimeout(() => {
      second.kill('SIGKILL');
      reject(new Error('the second launch did not end within 60 s'));
    }, 60_000);
    second.once('error', (error) => { clearTimeout(timer); reject(error); });
    second.once('exit', (code) => {
      clearTimeout(timer);
      if (code === 0) resolve();
      else reject(new Error(`the second launch ended with ${code}`));
    });
  });
}

function clickNav(browser, index) {
  return browser.execute((index) => {
    const button = document.querySelectorAll('.toolbar nav button')[index];
    if (!button || button.disabled) return false;
    button.click();
    return true;
  }, index);
}

const shownTotal = (browser) => browser.execute((selector) => document.querySelector(selector)?.textContent.replace(/\D/g, '') ?? '', TOTAL_FIGURE);

const done = { push: 0, question: 0, view: 0, newChat: 0 };
const failed = { push: 0, question: 0, view: 0, newChat: 0 };
const failures = [];
const samples = [];

const tests = [
  [`the program's memory over a ${MINUTES}-minute soak (${ENTRIES} history entries, ${PAGES} pages, ${ANSWER_BYTES / 1000} KB answers; steps ${STEPS.join(', ') || 'none'})`, async (browser) => {
    await browser.setTimeout({ script: STEP_MS });
    const pid = programPid();
    let expected = counts().pushed;
    let pushes = 0;
    let turnsInChat = 0;
    let inARow = 0;
    let lost = false;

    // Set once the dashboard shows its figures: minute 0 is the first sample.
    let t0 = Date.now();
    const minute = () => (Date.now() - t0) / 60_000;
    const sample = () => {
      const figures = pss(pid);
      // Nominal half minutes: the windows of the table and the verdict count samples, not drift.
      const { anon } = figures;
      samples.push({ minute: Math.round((Date.now() - t0) / SAMPLE_MS) / 2, load: loadavg()[0], ...figures,
        anonUi: anon.ui, anonWeb: anon.web, anonTotal: anon.ui + anon.web + anon.network + anon.other });
      if (figures.count === 0) lost = true;
      const at = samples[samples.length - 1].minute;
      if (at % 5 === 0) console.log(`  ${tableRow(at)}`);
    };

    // One step: its failure is noted and the soak goes on from the dashboard.
    const step = async (kind, what, run) => {
      try {
        await run();
        done[kind] += 1;
        inARow = 0;
      } catch (error) {
        failed[kind] += 1;
        inARow += 1;
        const text = String(error?.message ?? error).split('\n')[0].slice(0, 300);
        failures.push(`${minute().toFixed(1)} min: ${what}: ${text}`);
        console.log(`  ${minute().toFixed(1)} min: ${what} failed: ${text}`);
        await recover();
      }
      await pause(PAUSE_MS);
    };

    // After a failed step: a preview left waiting is skipped, and the dashboard shown.
    const recover = async () => {
      try {
        await browser.execute(() => document.querySelector('section.panel footer button:not(.primary)')?.click());
        await pause(1000);
        await clickNav(browser, 0);
      } catch {
        // The next step reports what is wrong.
      }
    };

    const show = async (index, name, ready) => {
      if (!(await clickNav(browser, index))) throw new Error(`the toolbar button of the ${name} is missing or disabled`);
      await until(ready, `the ${name}`);
    };

    const dashboard = () => step('view', 'the dashboard', async () => {
      try {
        await show(0, 'dashboard', async () => (await shownTotal(browser)) === String(expected));
      } catch (error) {
        // Counted from what it shows from now on, so that one lost push fails one step only.
        const now = Number(await shownTotal(browser).catch(() => ''));
        if (now > 0) expected = now;
        throw new Error(`${error.message} (its total ${expected} pushes)`);
      }
    });

    const push = () => step('push', `push ${pushes + 1}`, async () => {
      pushes += 1;
      const name = `notiz-${pushes}.md`;
      const path = join(filesDir, name);
      writeFileSync(path, `# Notiz ${pushes}\n\nWas am ${new Date().toISOString()} zu tun ist.\n`);
      await launchWith(path);
      await until(() => browser.execute((name) => document.querySelector('.preview h2')?.textContent.trim() === name, name),
        `the preview of ${name}`);
      await browser.execute(() => document.querySelector('section.panel footer button.primary').click());
      let summary = [];
      await until(async () => {
        summary = await browser.execute(() => [...document.querySelectorAll('.summary p')].map((p) => p.textContent.trim()));
        return summary.length > 0;
      }, `the summary of ${name}`);
      if (!summary[0].startsWith('✓')) throw new Error(`the push of ${name} ended as ${JSON.stringify(summary)}`);
      expected += 1;
    });

    const history = () => step('view', 'the history view', () => show(1, 'history view',
      () => browser.execute(() => !!document.querySelector('section.history > ul.entry-rows li.entry'))));

    const brain = () => step('view', 'the brain browser', () => show(2, 'brain browser',
      () => browser.execute(() => document.querySelectorAll('[data-testid="brain-view"] tr[data-index]').length > 0)));

    const chat = async () => {
      await step('view', 'the chat', () => show(3, 'chat', () => browser.execute(() => !!document.querySelector('.chat .composer textarea'))));
      if (turnsInChat >= CHAT_TURNS) {
        await step('newChat', 'a new chat', async () => {
          await browser.execute(() => [...document.querySelectorAll('.chat header button')].at(-1)?.click());
          await until(() => browser.execute(() => !document.querySelector('.chat .turn')), 'an empty chat');
          turnsInChat = 0;
        });
      }
      await step('question', `question ${done.question + failed.question + 1}`, async () => {
        const before = await browser.execute(() => document.querySelectorAll('.chat .turn').length);
        await browser.execute((text) => {
          const field = document.querySelector('.chat .composer textarea');
          field.value = text;
          field.dispatchEvent(new Event('input', { bubbles: true }));
        }, `Was war in Runde ${done.question + 1} wichtig?`);
        await browser.execute(() => document.querySelector('.chat .composer .send').click());
        await until(() => browser.execute((before, end) => {
          const turns = document.querySelectorAll('.chat .turn');
          return turns.length === before + 1 && (turns[turns.length - 1].querySelector('.reply')?.textContent ?? '').includes(end);
        }, before, ANSWER_END), 'the answer in the chat');
        turnsInChat = before + 1;
      });
    };

    await until(async () => (await shownTotal(browser)) === String(expected), 'the dashboard figures');
    t0 = Date.now();
    console.log(`  load at the start ${loads()}; the soak runs ${MINUTES} minutes, PSS every ${SAMPLE_MS / 1000} s`);
    console.log(`  ${tableHead()}`);
    sample();
    const sampler = setInterval(sample, SAMPLE_MS);
    const end = t0 + MINUTES * 60_000;
    const going = () => Date.now() < end && !lost && inARow < GIVE_UP_AFTER;
    try {
      const round = [
        ...(STEPS.includes('push') ? [push, dashboard] : []),
        ...(STEPS.includes('history') ? [history] : []),
        ...(STEPS.includes('brain') ? [brain] : []),
        ...(STEPS.includes('chat') ? [chat] : []),
        dashboard,
      ];
      while (going()) {
        for (const next of round) {
          if (!going()) break;
          await next();
        }
      }
      if (lost) {
        console.log(`  ${minute().toFixed(1)} min: the program is gone; the soak ends early`);
      } else if (inARow >= GIVE_UP_AFTER) {
        console.log(`  ${minute().toFixed(1)} min: ${inARow} steps failed in a row; the soak ends early`);
      } else {
        // The last sample falls on the end, as the windows count on.
        await pause(end - Date.now() + 1000);
      }
    } finally {
      clearInterval(sampler);
    }
    if (samples[samples.length - 1].minute < MINUTES && !lost) sample();
  }, async () => {
    prepare()();
    mkdirSync(filesDir, { recursive: true });
    await writeHistory();
    writeBrain(PAGES, ANSWER_BYTES);
  }],
];

function tableHead() {
  return `${'minute'.padStart(6)} ${'program MB'.padStart(11)} ${'web MB'.padStart(8)} ${'all MB'.padStart(8)} ${'load'.padStart(6)} ${'processes'.padStart(9)}` +
    `   ${'anonymous: program'.padStart(18)} ${'web'.padStart(7)} ${'all'.padStart(7)}`;
}

// The medians of the samples of the five minutes up to `at` (the first row: the first sample).
function tableRow(at) {
  const rows = samples.filter((s) => s.minute <= at && s.minute > at - 5);
  if (rows.length === 0) return `${String(at).padStart(6)} (no sample)`;
  const of = (key) => median(rows.map((s) => s[key]));
  const last = rows[rows.length - 1];
  return `${String(at).padStart(6)} ${mb(of('ui')).padStart(11)} ${mb(of('web')).padStart(8)} ${mb(of('total')).padStart(8)} ` +
    `${last.load.toFixed(2).padStart(6)} ${String(last.count).padStart(9)}   ` +
    `${mb(of('anonUi')).padStart(18)} ${mb(of('anonWeb')).padStart(7)} ${mb(of('anonTotal')).padStart(7)}`;
}

// Least squares over (minute, bytes), in MB an hour.
function slope(points, key) {
  const n = points.length;
  const mx = points.reduce((sum, p) => sum + p.minute, 0) / n;
  const my = points.reduce((sum, p) => sum + p[key], 0) / n;
  let num = 0;
  let den = 0;
  for (const p of points) {
    num += (p.minute - mx) * (p[key] - my);
    den += (p.minute - mx) ** 2;
  }
  return den === 0 ? 0 : (num / den) * 60 / MB;
}

const ran = await runTests(tests);
let flat = false;
console.log(`\nPSS of the program's own process, its web processes and all of its processes (MB, 1 MB = 10^6 bytes), ` +
  `medians of each 5 minutes' samples; beside it their anonymous memory, which other programs on the machine do not move`);
console.log(`  ${tableHead()}`);
const last = samples.length > 0 ? samples[samples.length - 1].minute : -1;
for (let at = 0; at <= last; at += 5) console.log(`  ${tableRow(at)}`);
if (last > 0 && last % 5 !== 0) console.log(`  ${tableRow(last)}`);
console.log(`load at the end ${loads()}`);
const named = { push: 'pushes', question: 'questions', view: 'view switches', newChat: 'new chats' };
console.log(`steps: ${Object.keys(named).map((kind) => `${done[kind]} ${named[kind]}${failed[kind] ? ` (${failed[kind]} failed)` : ''}`).join(', ')}`);
for (const failure of failures.slice(0, 20)) console.log(`  failed at ${failure}`);
if (failures.length > 20) console.log(`  and ${failures.length - 20} failures more`);

// The goal's windows for 60 minutes (after 10, minutes 10-15, the last 10), scaled to a shorter run.
const warm = Math.min(10, MINUTES / 3);
const baseEnd = warm + Math.min(5, MINUTES / 6);
const tailStart = MINUTES - Math.min(10, MINUTES / 3);
const within = (from, to) => samples.filter((s) => s.minute >= from && s.minute <= to);
const base = within(warm, baseEnd);
const tail = within(tailStart, MINUTES);
const after = within(warm, MINUTES);
if (base.length > 0 && tail.length > 0 && after.length > 1 && last >= MINUTES) {
  const judged = {};
  for (const [key, label] of [['ui', 'program'], ['web', 'web'], ['total', 'all'],
    ['anonUi', 'program, anonymous'], ['anonWeb', 'web, anonymous'], ['anonTotal', 'all, anonymous']]) {
    const from = median(base.map((s) => s[key]));
    const to = median(tail.map((s) => s[key]));
    judged[key] = { ratio: to / from, slope: slope(after, key) };
    console.log(`${label.padEnd(18)} median of minutes ${warm}-${baseEnd} ${mb(from)} MB, of minutes ${tailStart}-${MINUTES} ${mb(to)} MB ` +
      `(${(to / from).toFixed(3)}x), slope from minute ${warm} on ${judged[key].slope.toFixed(1)} MB/hour`);
  }
  const { ratio, slope: rise } = judged.total;
  flat = Math.abs(ratio - 1) <= 0.1 && rise < SLOPE_LIMIT;
  console.log(`goal: flat after its first ${warm} minutes (all processes: the last ${MINUTES - tailStart} minutes' median within 10 % ` +
    `of minutes ${warm}-${baseEnd}, ${(ratio - 1) >= 0 ? '+' : ''}${((ratio - 1) * 100).toFixed(1)} %; slope below ${SLOPE_LIMIT} MB/hour, ` +
    `${rise.toFixed(1)}): ${flat ? 'met' : 'MISSED'}${MINUTES === 60 ? '' : ` (a ${MINUTES}-minute run; the goal is for 60)`}`);
} else {
  console.log(`goal: not judged (the soak ended at minute ${last} of ${MINUTES})`);
}
process.exit(ran && flat ? 0 : 1);
