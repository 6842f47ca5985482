// A long answer in the chat, from outside: the stand-in engine answers a question with 100 KB of
// Markdown (headings, paragraphs with links and wiki links, lists, tables, code, quotes), and the
// page times from the answer's arrival (the bridge's promise settling) until the whole answer
// stands in the thread, with a frame log beside it: the longest gap between two frames is how
// long the page was frozen. The reference, in the same page and sitting, is the same text
// rendered plainly: marked, DOMPurify and innerHTML in one go, laid out. Rounds alternate the
// two. Run by answer.sh through scene.sh; not part of scripts/test.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runTests, waitFor, expectTrue } from '../../tests/e2e/harness.mjs';
import { prepare } from '../../tests/e2e/push.mjs';

const here = new URL('../..', import.meta.url).pathname;
const SIZE = Number(process.env.KORVANE_BENCH_ANSWER_KB || 100) * 1000;
const ROUNDS = Number(process.env.KORVANE_BENCH_ROUNDS || 5);
// The stand-in engine's brain (scene.sh names it).
const BRAIN = process.env.KORVANE_FAKE_BRAIN;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(0)} ms`;

// About SIZE characters of an engine's long answer, the same every run.
function longAnswer() {
  const parts = [];
  let n = 0;
  const sentence = (i) => `Der **Vertrag ${i}** mit [[acme-gmbh|ACME]] wurde am ${1 + (i % 28)}.${1 + (i % 12)}.2025 ` +
    `verlängert; Details stehen in [der Akte](https://example.org/akte/${i}) und in \`vertrag-${i}.pdf\`.`;
  while (parts.join('\n\n').length < SIZE) {
    n += 1;
    parts.push(`## Abschnitt ${n}`);
    parts.push(Array.from({ length: 4 }, (_, i) => sentence(n * 10 + i)).join(' '));
    parts.push(Array.from({ length: 6 }, (_, i) => `- Punkt ${i + 1}: ${sentence(n * 10 + i)}`).join('\n'));
    if (n % 3 === 0) {
      parts.push(['| Posten | Betrag | Stand |', '|---|---:|---|',
        ...Array.from({ length: 8 }, (_, i) => `| Posten ${n}.${i} | ${(n * 137 + i * 11) % 9000} € | *offen* |`)].join('\n'));
    }
    if (n % 4 === 0) parts.push('```\n' + Array.from({ length: 6 }, (_, i) => `zeile_${i} = ${n} * ${i}`).join('\n') + '\n```');
    if (n % 5 === 0) parts.push(`> ${sentence(n)}\n> ${sentence(n + 1)}`);
    parts.push(`1. ${sentence(n + 2)}\n2. ${sentence(n + 3)}\n   - ${sentence(n + 4)}`);
  }
  return parts.join('\n\n');
}

// CPU time in ms of the threads of the program's processes (all with this scratch home), by
// thread name: the web process's painting threads show what a frame's wait holds beside the page.
function threadCpu() {
  const times = new Map();
  const read = (path) => { try { return readFileSync(path, 'utf8'); } catch { return ''; } };
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    if (!read(`/proc/${pid}/environ`).split('\0').includes(`HOME=${process.env.HOME}`)) continue;
    const program = read(`/proc/${pid}/comm`).trim();
    let tasks = [];
    try { tasks = readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tasks) {
      const stat = read(`/proc/${pid}/task/${tid}/stat`);
      if (stat === '') continue;
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const thread = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/-\d+$/, '');
      const key = `${program}:${thread}`;
      times.set(key, (times.get(key) ?? 0) + (Number(fields[11]) + Number(fields[12])) * 10);
    }
  }
  return times;
}
// The threads that took 50 ms or more between two readings, the busiest first.
function cpuBetween(before, after) {
  return [...after].map(([key, ms]) => [key, ms - (before.get(key) ?? 0)]).filter(([, ms]) => ms >= 50)
    .sort((a, b) => b[1] - a[1]).map(([key, ms]) => `${key} ${ms}`).join(', ');
}

const markdown = longAnswer();
const plainLibraries = ['web/node_modules/marked/lib/marked.umd.js', 'web/node_modules/dompurify/dist/purify.js']
  .map((path) => readFileSync(join(here, path), 'utf8')).join(';\n');

// In the page: asks the question from the composer and waits until its answer stands whole. The
// bridge's reply is watched to know when the answer came in; a frame log runs meanwhile.
async function korvaneRound(browser, question) {
  return browser.executeAsync((question, done) => {
    // The bridge is frozen; its reply is parsed as JSON text the moment it reaches the page.
    const parse = JSON.parse;
    let arrived = null;
    JSON.parse = function (text, reviver) {
      if (arrived === null && typeof text === 'string' && text.length > 10_000) arrived = performance.now();
      return parse.call(this, text, reviver);
    };
    const frames = [];
    let logging = true;
    const blocks = [];
    const log = (at) => {
      frames.push(at);
      blocks.push(document.querySelector('.chat .turn:last-of-type .reply .markdown')?.children.length ?? -1);
      if (logging) requestAnimationFrame(log);
    };
    requestAnimationFrame(log);
    const composer = document.querySelector('.chat .composer textarea');
    composer.value = question;
    composer.dispatchEvent(new Event('input', { bubbles: true }));
    const clicked = performance.now();
    requestAnimationFrame(() => document.querySelector('.chat .composer .send').click());
    const finished = () => {
      const markdown = document.querySelector('.chat .turn:last-of-type .reply .markdown');
      return arrived !== null && markdown && !markdown.hasAttribute('aria-busy') ? markdown : null;
    };
    const poll = () => {
      const markdown = finished();
      if (!markdown) {
        if (performance.now() - clicked > 60_000) { JSON.parse = parse; return done({ error: `no answer in 60 s (arrived: ${arrived})` }); }
        return setTimeout(poll, 1);
      }
      void markdown.offsetHeight;
      const end = performance.now();
      logging = false;
      JSON.parse = parse;
      // The frames from the answer's arrival to its end, and the gap up to the end itself.
      const during = frames.filter((at) => at >= arrived - 20);
      let longest = 0;
      for (let i = 1; i < during.length; i += 1) longest = Math.max(longest, during[i] - during[i - 1]);
      if (during.length > 0) longest = Math.max(longest, end - during[during.length - 1]);
      else longest = end - arrived;
      // Where the long frames fell: ms after the answer came in, and the blocks shown before and after.
      const long = [];
      for (let i = 1; i < frames.length; i += 1) {
        if (frames[i] - frames[i - 1] > 50 && frames[i] >= arrived - 20) {
          long.push(`${(frames[i - 1] - arrived).toFixed(0)}+${(frames[i] - frames[i - 1]).toFixed(0)} (${blocks[i - 1]}→${blocks[i]})`);
        }
      }
      done({ long: long.join(', '), render: end - arrived, total: end - clicked, longest, frames: during.length,
        chars: markdown.innerHTML.length, blocks: markdown.children.length });
    };
    poll();
  }, question);
}

// In the page: the same text rendered plainly into a block beside the thread's answers, laid
// out, and taken away again.
async function plainRound(browser, text) {
  return browser.execute((text) => {
    const thread = document.querySelector('.chat .thread');
    const holder = document.createElement('div');
    holder.className = 'reply';
    const start = performance.now();
    const block = document.createElement('div');
    block.className = 'markdown';
    const html = window.marked.parse(text, { gfm: true, breaks: false });
    const converted = performance.now();
    const clean = window.DOMPurify.sanitize(html);
    const sanitised = performance.now();
    block.innerHTML = clean;
    holder.append(block);
    thread.append(holder);
    const inserted = performance.now();
    void block.offsetHeight;
    const end = performance.now();
    const result = { render: end - start, chars: block.innerHTML.length, blocks: block.children.length,
      marked: converted - start, sanitise: sanitised - converted, insert: inserted - sanitised, layout: end - inserted };
    holder.remove();
    return result;
  }, text);
}

async function newChat(browser) {
  await browser.execute(() => {
    const button = [...document.querySelectorAll('.chat header button')].at(-1);
    if (button && document.querySelector('.chat .turn')) button.click();
  });
  await waitFor(() => browser.execute(() => !document.querySelector('.chat .turn')), 'an empty chat');
}

const tests = [
  [`a ${Math.round(SIZE / 1000)} KB Markdown answer in the chat against the same text rendered plainly`, async (browser) => {
    await browser.setTimeout({ script: 600_000 });
    await waitFor(() => browser.execute(() => !!window.korvane && !!document.querySelector('.toolbar nav')), 'the main page');
    await browser.execute(() => document.querySelectorAll('.toolbar nav button')[3].click());
    await waitFor(() => browser.execute(() => !!document.querySelector('.chat .composer .send, .chat .composer textarea')), 'the chat');
    await browser.execute(`${plainLibraries};\nwindow.marked = marked; window.DOMPurify = DOMPurify;`);
    const korvane = [];
    const plain = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      await newChat(browser);
      const before = threadCpu();
      const mine = await korvaneRound(browser, `Frage ${round}`);
      expectTrue(!mine.error, `the chat: ${mine.error}`);
      korvane.push(mine);
      console.log(`  round ${round + 1}: ${mine.render.toFixed(0)} ms; frames over 50 ms at: ${mine.long || 'none'}`);
      console.log(`    CPU ms by thread: ${cpuBetween(before, threadCpu())}`);
      plain.push(await plainRound(browser, markdown));
    }
    const each = (rows, key) => rows.map((row) => row[key].toFixed(0)).join(' ');
    console.log(`  answer of ${markdown.length} characters; ${korvane[0].blocks} blocks, ${korvane[0].chars} characters of HTML (plain: ${plain[0].blocks}, ${plain[0].chars})`);
    console.log(`  each round: korvane ${each(korvane, 'render')} ms (longest frame ${each(korvane, 'longest')} ms), plain ${each(plain, 'render')} ms`);
    const render = median(korvane.map((row) => row.render));
    const reference = median(plain.map((row) => row.render));
    const longest = Math.max(...korvane.map((row) => row.longest));
    console.log(`  korvane: answer in to shown whole ${ms(render)} (question to shown ${ms(median(korvane.map((row) => row.total)))}), ` +
      `longest frame ${ms(longest)} (goal: under 100 ms)`);
    const step = (key) => ms(median(plain.map((row) => row[key])));
    console.log(`  where the plain render's time goes: marked ${step('marked')}, DOMPurify ${step('sanitise')}, ` +
      `innerHTML ${step('insert')}, style and layout ${step('layout')}`);
    console.log(`  plain render of the same text ${ms(reference)} (the page frozen throughout): ${(render / reference).toFixed(2)}x (goal: 1.2x)`);
  }, async () => {
    prepare()();
    writeFileSync(BRAIN, JSON.stringify({ answers: { '--think': { answer: markdown, citations: ['acme-gmbh', 'vertrag-1'] } } }));
  }],
];

process.exitCode = (await runTests(tests)) ? 0 : 1;
