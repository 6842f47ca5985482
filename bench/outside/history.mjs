// A long push history in the real program, from outside: 100,000 entries with their extracted
// text (every 50th deleted), as a heavy user has them. The program starts on the dashboard, whose
// figures wait for `get_history`; then the page times the list call against its own parse of the
// answer, the CPU time all the program's processes spend on a first and a repeated call against
// that parse, the call after one entry more, the switch to the history view and a scroll through
// it frame by frame. Run by history.sh, which sets up the scene; not part of scripts/test.
import { spawn } from 'node:child_process';
import { appendFileSync, copyFileSync, renameSync } from 'node:fs';
import { loadavg } from 'node:os';
import { runTests, programPid, waitFor, expectTrue } from '../../tests/e2e/harness.mjs';
import { prepare } from '../../tests/e2e/push.mjs';
import { ENTRIES, counts, entry, historyFile, writeHistory } from './long_history.mjs';
import { cpu, pageThreadMs } from './pss.mjs';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

// The dashboard's figure of the pushes that went through.
const TOTAL_FIGURE = '.stats .figure:nth-child(2) .value';

// The dashboard's total, polled from the driver: ms since the page's navigation began.
async function figuresShownAt(browser, total) {
  let at = null;
  await waitFor(async () => {
    at = await browser.execute((total, selector) => {
      const value = document.querySelector(selector);
      return value && value.textContent.replace(/\D/g, '') === String(total) ? performance.now() : null;
    }, total, TOTAL_FIGURE);
    return at !== null;
  }, 'the dashboard figures', Number(process.env.KORVANE_BENCH_WAIT_MS || 120_000)).catch(async (error) => {
    const seen = await browser.execute(() => [...document.querySelectorAll('.stats .figure')].map((f) => f.textContent).join(' | '));
    throw new Error(`${error.message}; the page showed ${seen}`);
  });
  return at;
}

// In the page: `get_history` as the page calls it, against JSON.parse of its answer's text.
async function timeListCalls(browser, rounds) {
  return browser.executeAsync(async (rounds, done) => {
    const calls = [];
    const parses = [];
    let size = 0;
    for (let round = 0; round < rounds; round += 1) {
      let start = performance.now();
      const list = await window.korvane.invoke('get_history');
      calls.push(performance.now() - start);
      const text = JSON.stringify(list);
      size = text.length;
      start = performance.now();
      JSON.parse(text);
      parses.push(performance.now() - start);
    }
    done({ calls, parses, size });
  }, rounds);
}

// In the page: the history view opened from the toolbar, then scrolled to its end and back in
// steps of eight screens and to random places. Each step is timed as the page's own work for it:
// the scroll handler, the rows it renders and the layout, which is what a frame must wait for.
// The display's frame rate under Xvfb is its own matter and is printed beside it.
async function openAndScroll(browser) {
  return browser.executeAsync((done) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    (async () => {
      let start = performance.now();
      let frames = 0;
      while (performance.now() - start < 1000) { await frame(); frames += 1; }
      start = performance.now();
      document.querySelectorAll('.toolbar nav button')[1].click();
      let list = null;
      // Rows below the retry queue come into the page once they are scrolled into sight.
      while (!(list = document.querySelector('section.history > ul.entry-rows'))) {
        if (performance.now() - start > 30_000) throw new Error(`no rows; the history section holds ${[...(document.querySelector('section.history')?.children ?? [])].map((el) => `${el.tagName}.${el.className}`).join(', ')}`);
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      const opened = performance.now() - start;
      const scroller = [list, ...(function* up(el) { while ((el = el.parentElement)) yield el; })(list)]
        .find((el) => el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== 'visible')
        ?? document.scrollingElement;
      const steps = [];
      let most = 0;
      const step = async (top) => {
        const begin = performance.now();
        scroller.scrollTop = top;
        // The page's own scroll event reaches the window, and only after the step: send it now.
        (scroller === document.scrollingElement ? window : scroller).dispatchEvent(new Event('scroll'));
        await Promise.resolve();
        void list.offsetTop;
        steps.push(performance.now() - begin);
        most = Math.max(most, list.querySelectorAll('li.entry').length);
        await new Promise((resolve) => setTimeout(resolve, 0));
      };
      if (!scroller) throw new Error('no scrolling box around the rows');
      const page = scroller.clientHeight;
      for (let top = 0; top < scroller.scrollHeight; top += page * 8) await step(top);
      for (let top = scroller.scrollHeight; top > 0; top -= page * 8) await step(top);
      for (let i = 0; i < 200; i += 1) await step(Math.random() * scroller.scrollHeight);
      steps.sort((a, b) => a - b);
      // The retry queue scrolls in a box of its own: the same steps through it.
      const box = document.querySelector('section.retry .box');
      const queue = { title: document.querySelector('section.retry h3')?.textContent, rows: 0, steps: [] };
      if (box) {
        window.scrollTo(0, 0);
        const boxStep = async (top) => {
          const begin = performance.now();
          box.scrollTop = top;
          box.dispatchEvent(new Event('scroll'));
          await Promise.resolve();
          void box.offsetTop;
          queue.steps.push(performance.now() - begin);
          queue.rows = Math.max(queue.rows, box.querySelectorAll('li:not(.spacer)').length);
          await new Promise((resolve) => setTimeout(resolve, 0));
        };
        for (let top = 0; top < box.scrollHeight; top += box.clientHeight * 8) await boxStep(top);
        for (let i = 0; i < 200; i += 1) await boxStep(Math.random() * box.scrollHeight);
        queue.steps.sort((a, b) => a - b);
      }
      done({ opened, rows: most, fps: frames, count: steps.length, median: steps[steps.length >> 1],
        longest: steps[steps.length - 1], queue: { title: queue.title, rows: queue.rows, count: queue.steps.length,
          median: queue.steps[queue.steps.length >> 1] ?? 0, longest: queue.steps[queue.steps.length - 1] ?? 0 } });
    })().catch((error) => done({ error: String(error) }));
  });
}

// In the page: back to the dashboard from the toolbar, timed until its total shows `total`.
async function dashboardAgain(browser, total) {
  return browser.executeAsync((total, selector, done) => {
    const start = performance.now();
    document.querySelectorAll('.toolbar nav button')[0].click();
    const poll = () => {
      const value = document.querySelector(selector);
      if (value && value.textContent.replace(/\D/g, '') === String(total)) return done(performance.now() - start);
      if (performance.now() - start > 60_000) return done(null);
      requestAnimationFrame(poll);
    };
    poll();
  }, total, TOTAL_FIGURE);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const SETTLE_MS = Number(process.env.KORVANE_BENCH_CPU_SETTLE_MS || 500);
const KINDS = ['ui', 'web', 'network', 'other'];

// In the page: `get_history` as the page calls it, the list held in place of the last one as the
// main page holds it. With `forget`, the page first forgets the list it keeps, so that the
// answer crosses whole.
function heldCall(browser, forget) {
  return browser.executeAsync((forget, done) => {
    const forgot = forget ? window.korvane.invoke('answer.forget', {}) : Promise.resolve();
    forgot.then(() => {
      const start = performance.now();
      return window.korvane.invoke('get_history').then((list) => {
        window.korvaneBenchList = list;
        done({ ms: performance.now() - start, entries: list.length });
      });
    }).catch((error) => done({ error: String(error) }));
  }, forget);
}

// The page's own JSON.parse of the held list's text: the CPU time of the page's thread for it
// (the same load swells it less than its wall time), and its wall time, each the mean of three.
async function parseOfHeld(browser, pid) {
  const size = await browser.execute(() => {
    window.korvaneBenchText = JSON.stringify(window.korvaneBenchList);
    return window.korvaneBenchText.length;
  });
  await pause(SETTLE_MS);
  const rounds = 3;
  const before = pageThreadMs(pid);
  const wall = await browser.executeAsync((rounds, done) => {
    let sum = 0;
    for (let i = 0; i < rounds; i += 1) {
      const start = performance.now();
      JSON.parse(window.korvaneBenchText);
      sum += performance.now() - start;
    }
    done(sum);
  }, rounds);
  const ms = (pageThreadMs(pid) - before) / rounds;
  await browser.execute(() => { delete window.korvaneBenchText; });
  return { ms, wall: wall / rounds, size };
}

// What the processes spend idle, in ms a ms, by kind: over a few seconds once the page is quiet.
async function idleUse(pid) {
  await pause(3000);
  const from = cpu(pid);
  const span = 3000;
  await pause(span);
  const to = cpu(pid);
  const idle = {};
  for (const kind of KINDS) idle[kind] = (to[kind] - from[kind]) / span;
  return idle;
}

// The CPU time of the program and every process below it over one call prepared by `prepare`,
// from just before the call to SETTLE_MS after its answer (the work that follows it, a garbage
// collection, counts too), less what the same processes spend idle over as long.
// With `profile`, the call is recorded by perf into that file, every process of the program at
// once (`perf report -i FILE --sort comm,dso,sym` shows where the time goes).
async function cpuOfCall(browser, pid, idle, prepare, forget, profile = null) {
  prepare();
  await pause(SETTLE_MS);
  let recorder = null;
  if (profile) {
    const pids = [...cpu(pid).byPid.keys()].join(',');
    recorder = spawn('perf', ['record', '-q', '-F', '2000', '-g', '-p', pids, '-o', profile], { stdio: 'ignore' });
    await pause(1000);  // perf attaches
  }
  const before = cpu(pid);
  const start = Date.now();
  const got = await heldCall(browser, forget);
  if (got.error) throw new Error(`get_history failed: ${got.error}`);
  await pause(SETTLE_MS);
  const after = cpu(pid);
  if (recorder) {
    const ended = new Promise((resolve) => recorder.on('exit', resolve));
    recorder.kill('SIGINT');
    await ended;
  }
  const span = Date.now() - start;
  const used = {};
  for (const kind of KINDS) used[kind] = Math.max(0, after[kind] - before[kind] - idle[kind] * span);
  used.total = KINDS.reduce((sum, kind) => sum + used[kind], 0);
  used.raw = after.total - before.total;
  return { used, call: got.ms };
}

// A first call: the history file replaced by a copy of itself (another file to the program, which
// reads it whole again) and the page's kept list forgotten, as at the program's start. A repeated
// call: the same again, unchanged. Each several times; medians, with the spread. With
// KORVANE_BENCH_PERF_DIR, one first call and one sent whole more, each recorded by perf there.
async function cpuOfCalls(browser) {
  const pid = programPid();
  const idle = await idleUse(pid);
  const rounds = Number(process.env.KORVANE_BENCH_CPU_ROUNDS || 5);
  const replaceFile = () => {
    copyFileSync(historyFile, `${historyFile}.copy`);
    renameSync(`${historyFile}.copy`, historyFile);
  };
  const roads = [
    ['first (the file read afresh, the list sent whole)', replaceFile, true],
    ['repeated, unchanged', () => {}, false],
    ['sent whole (the program\'s list kept, the page\'s forgotten)', () => {}, true],
  ];
  const results = [];
  for (const [road, prepareRound, forget] of roads) {
    const each = [];
    for (let round = 0; round < rounds; round += 1) each.push(await cpuOfCall(browser, pid, idle, prepareRound, forget));
    results.push({ road, each });
  }
  const profileDir = process.env.KORVANE_BENCH_PERF_DIR;
  if (profileDir) {
    await cpuOfCall(browser, pid, idle, replaceFile, true, `${profileDir}/first.perf.data`);
    await cpuOfCall(browser, pid, idle, () => {}, true, `${profileDir}/whole.perf.data`);
  }
  const parse = await parseOfHeld(browser, pid);
  return { results, parse, idle, processes: [...cpu(pid).byPid.values()].map((p) => `${p.kind} ${p.comm}`) };
}

const { live, pushed } = counts();

const tests = [
  ['100,000 history entries: dashboard figures, get_history against the page\'s parse, the history view', async (browser) => {
    await browser.setTimeout({ script: 600_000 });
    const shownAt = await figuresShownAt(browser, pushed);
    console.log(`  dashboard figures shown ${ms(shownAt)} after the page began loading (goal: under 1 s of the list call)`);
    const repeated = await timeListCalls(browser, Number(process.env.KORVANE_BENCH_ROUNDS || 7));
    const call = median(repeated.calls);
    // The parse of the same text swings with the web process's state: every round is shown.
    const each = (values) => values.map((value) => value.toFixed(0)).join(' ');
    console.log(`  each round: get_history ${each(repeated.calls)} ms, parse ${each(repeated.parses)} ms`);
    const parse = median(repeated.parses);
    console.log(`  repeated get_history ${ms(call)}, the page's JSON.parse of its ${(repeated.size / 1e6).toFixed(1)} MB answer ${ms(parse)}: ${(call / parse).toFixed(2)}x (goal 3x)`);

    const cpuRun = await cpuOfCalls(browser);
    const spread = (values) => `${median(values).toFixed(0)} (${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)})`;
    console.log(`  CPU of all the program's processes for one get_history call, ms, median (min-max) of ` +
      `${cpuRun.results[0].each.length}, idle use subtracted; the page's own JSON.parse of the same ` +
      `${(cpuRun.parse.size / 1e6).toFixed(1)} MB answer: ${ms(cpuRun.parse.ms)} CPU of the page's thread ` +
      `(${ms(cpuRun.parse.wall)} wall); load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    console.log(`    processes: ${cpuRun.processes.join(', ')}; idle ${KINDS.map((kind) => `${kind} ${(cpuRun.idle[kind] * 1000).toFixed(0)}`).join(', ')} ms a second`);
    for (const { road, each } of cpuRun.results) {
      const totals = each.map((round) => round.used.total);
      const ratio = median(totals) / cpuRun.parse.ms;
      console.log(`    ${road}: ${KINDS.map((kind) => `${kind} ${spread(each.map((round) => round.used[kind]))}`).join(', ')}; ` +
        `all ${spread(totals)} (idle not subtracted ${spread(each.map((round) => round.used.raw))}), ` +
        `call ${spread(each.map((round) => round.call))} wall: ${ratio.toFixed(2)}x the parse (goal 2x) ${ratio <= 2 ? 'met' : 'MISSED'}`);
    }

    appendFileSync(historyFile, `${JSON.stringify(entry(ENTRIES, Date.now()))}\n`);
    const appended = await timeListCalls(browser, 1);
    console.log(`  get_history after one entry more ${ms(appended.calls[0])}: ${(appended.calls[0] / parse).toFixed(2)}x the parse`);

    const view = await openAndScroll(browser);
    expectTrue(!view.error, `the history view: ${view.error}`);
    console.log(`  history view: list in ${ms(view.opened)}, at most ${view.rows} rows in the page for ${live + 1} entries; ` +
      `${view.count} scroll steps, the page's work for one: median ${ms(view.median)}, longest ${ms(view.longest)} ` +
      `(display: ${view.fps} frames a second)`);
    if (view.queue.count > 0) {
      console.log(`  retry queue "${view.queue.title}": at most ${view.queue.rows} rows in the page; ` +
        `${view.queue.count} scroll steps in its box, the page's work for one: median ${ms(view.queue.median)}, longest ${ms(view.queue.longest)}`);
    }

    // One push more, which the dashboard counts: its figures once it is opened again.
    appendFileSync(historyFile, `${JSON.stringify({ ...entry(ENTRIES + 1, Date.now()), status: 'ok', error: null, retry: null, deleted: undefined })}\n`);
    const again = await dashboardAgain(browser, pushed + 1);
    expectTrue(again !== null, 'the dashboard counts the push added');
    console.log(`  dashboard opened again after one push more: figures in ${ms(again)} (goal: under 1 s)`);
  }, async () => {
    prepare()();
    await writeHistory();
  }],
];

process.exitCode = (await runTests(tests)) ? 0 : 1;
