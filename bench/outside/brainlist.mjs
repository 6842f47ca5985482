// The brain browser over a brain of 10,000 pages in the real program, from outside: the list
// opened from the toolbar until its rows show, and typing in its filter key by key. Each road runs
// beside a plain reference in the same page and sitting: the same `brain_list_pages` call through
// the same bridge, its rows built and inserted as plain DOM (all of them, and only the rows in view
// of the list sorted as the view sorts it, with the CPU time the page's thread spent on each); and
// for the filter, the same rows filtered and sorted by plain code, the rows in view put into a
// plain table. A frame log (requestAnimationFrame) gives the longest frame of each road. A third
// road opens the view three times and watches the program's memory for a minute after leaving it.
// Run by brainlist.sh, which sets up the scene; not part of scripts/test.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { loadavg } from 'node:os';
import { runTests, waitFor, expectTrue, writeSettings, programPid } from '../../tests/e2e/harness.mjs';
import { instance, pss } from './pss.mjs';

const PAGES = Number(process.env.KORVANE_BENCH_PAGES || 10_000);
const ROUNDS = Number(process.env.KORVANE_BENCH_ROUNDS || 5);
// How long the page may settle after its start before the first opening: at 0 the first opening
// shares its frames with the page's own start; later, it shows the view's own first showing.
const SETTLE_MS = Number(process.env.KORVANE_BENCH_SETTLE_MS || 0);
const BRAIN = process.env.KORVANE_FAKE_BRAIN;
// The memory road: how often the view is opened, and how long memory is watched after leaving it.
const OPENS = Number(process.env.KORVANE_BENCH_OPENS || 3);
const WATCH_S = Number(process.env.KORVANE_BENCH_WATCH_SECONDS || 60);
// A frame longer than this counts as a long one.
const LONG_FRAME_MS = 50;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

const WORDS = ['Projekt', 'Bericht', 'Termin', 'Kunde', 'Notiz', 'Idee', 'Vertrag', 'Reise', 'Rezept', 'Buch',
  'Artikel', 'Treffen', 'Plan', 'Angebot', 'Rechnung', 'Entwurf'];
const TYPES = ['note', 'person', 'company', 'project', 'meeting', 'concept', 'source', 'email', 'deal'];
const TAGS = ['kunde', 'team', 'privat', 'arbeit', 'lesen', 'später', 'wichtig', 'archiv'];

// A brain as a heavy user has it: titles of two words and a number, nine types, a few tags each,
// a date of its own for every page.
function writeBrain() {
  const pages = {};
  const start = Date.UTC(2020, 0, 1);
  for (let i = 0; i < PAGES; i += 1) {
    const title = `${WORDS[i % WORDS.length]} ${WORDS[(i * 7 + 3) % WORDS.length]} ${i}`;
    pages[`seite-${i}`] = {
      title,
      type: TYPES[i % TYPES.length],
      body: `${title}: ein kurzer Text.`,
      tags: TAGS.filter((_, t) => (i + t) % 5 === 0),
      updated: new Date(start + ((i * 7919) % PAGES) * 3_600_000).toISOString().replace('.000', ''),
    };
  }
  mkdirSync(dirname(BRAIN), { recursive: true });
  writeFileSync(BRAIN, JSON.stringify({ pages }));
}

const load = () => loadavg().map((value) => value.toFixed(1)).join(' ');
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));

// CPU time in ms the main threads of the program's web processes have spent: the page's thread,
// where its script, style and layout run. From the scheduler's own count, in nanoseconds.
function pageThreadCpu() {
  let ns = 0;
  for (const pid of instance(programPid())) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      ns += Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // Gone meanwhile.
    }
  }
  return ns / 1e6;
}

// In the page, before a road: a frame log from now on; `stopFrames` gives the longest gap between
// two frames since (the longest frame), when it began after the first frame, and the frames a
// second.
async function startFrames(browser) {
  await browser.execute(() => {
    const log = { stamps: [], on: true };
    const tick = (at) => {
      if (!log.on) return;
      log.stamps.push(at);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.benchFrames = log;
  });
}

async function stopFrames(browser) {
  return browser.execute(() => {
    const log = window.benchFrames;
    log.on = false;
    let longest = 0;
    let at = 0;
    for (let i = 1; i < log.stamps.length; i += 1) {
      const gap = log.stamps[i] - log.stamps[i - 1];
      if (gap > longest) [longest, at] = [gap, log.stamps[i - 1] - log.stamps[0]];
    }
    const span = log.stamps.at(-1) - log.stamps[0];
    return { longest, at, fps: span > 0 ? ((log.stamps.length - 1) * 1000) / span : 0 };
  });
}

// Toolbar views: 0 the dashboard, 2 the brain browser.
async function openBrainTimed(browser, pages) {
  return browser.executeAsync((pages, done) => {
    const buttons = document.querySelectorAll('.toolbar nav button');
    const start = performance.now();
    buttons[2].click();
    const poll = () => {
      const rows = document.querySelectorAll('.bb-list tr[data-slug]').length;
      const counts = document.querySelector('[data-testid="counts"]')?.textContent.replace(/\D/g, '');
      if (rows > 0 && counts === String(pages)) return done({ at: performance.now() - start, rows });
      if (performance.now() - start > 60_000) return done({ error: `no rows; counts ${counts}, rows ${rows}` });
      requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);
  }, pages);
}

async function leaveBrain(browser) {
  await browser.executeAsync((done) => {
    document.querySelectorAll('.toolbar nav button')[0].click();
    const poll = () => (document.querySelector('[data-testid="brain-view"]') ? requestAnimationFrame(poll) : done());
    requestAnimationFrame(poll);
  });
}

// The reference: the same call through the same bridge, every row built as plain DOM into a
// table over the page, until the frame that shows it; the call is timed on its own as well.
async function plainList(browser) {
  return browser.executeAsync((done) => {
    (async () => {
      const start = performance.now();
      const answer = await window.korvane.invoke('brain_list_pages', { profile: 'gbrain-default', query: '' });
      const called = performance.now();
      const pages = Array.isArray(answer) ? answer : (answer.pages ?? answer.results ?? answer.items);
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#fff;z-index:9999';
      const date = new Intl.DateTimeFormat('de', { dateStyle: 'medium' });
      const table = document.createElement('table');
      const body = table.createTBody();
      for (const page of pages) {
        const tr = body.insertRow();
        tr.insertCell().textContent = page.title;
        tr.insertCell().textContent = page.type ?? '';
        tr.insertCell().textContent = page.updated_at ? date.format(new Date(page.updated_at)) : '';
      }
      host.append(table);
      document.body.append(host);
      void table.offsetHeight;
      const built = performance.now();
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const shown = performance.now();
      host.remove();
      done({ at: shown - start, call: called - start, build: built - called, rows: pages.length,
        size: JSON.stringify(answer).length });
    })().catch((error) => done({ error: String(error) }));
  });
}

// The floor of an opening: the same call through the same bridge, its pages sorted newest first as
// the list opens, and only the first `shown` of them (as many rows as the view put in the page)
// built into a plain table over the page, until the frame that shows it.
async function plainInView(browser, shown) {
  return browser.executeAsync((shown, done) => {
    (async () => {
      const start = performance.now();
      const answer = await window.korvane.invoke('brain_list_pages', { profile: 'gbrain-default', query: '' });
      const pages = Array.isArray(answer) ? answer : (answer.pages ?? answer.results ?? answer.items);
      const newest = [...pages].sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0));
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#fff;z-index:9999';
      const date = new Intl.DateTimeFormat('de', { dateStyle: 'medium' });
      const table = document.createElement('table');
      const body = table.createTBody();
      for (const page of newest.slice(0, shown)) {
        const tr = body.insertRow();
        tr.insertCell().textContent = page.title;
        tr.insertCell().textContent = page.type ?? '';
        tr.insertCell().textContent = page.updated_at ? date.format(new Date(page.updated_at)) : '';
      }
      host.append(table);
      document.body.append(host);
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const at = performance.now() - start;
      host.remove();
      done({ at, rows: pages.length, first: newest[0]?.title ?? '' });
    })().catch((error) => done({ error: String(error) }));
  }, shown);
}

// The keys typed, then taken back one by one: a query that narrows step by step.
const QUERY = 'vertrag reise 1';

// In the page: the query typed into the filter key by key, and back. A key is timed from its
// input event until the list shows the rows it asks for, laid out; a frame passes between keys.
async function typeInKorvane(browser) {
  return browser.executeAsync((query, done) => {
    (async () => {
      const input = document.querySelector('[data-testid="search"]');
      const list = document.querySelector('.bb-list');
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const texts = [...query].map((_, i) => query.slice(0, i + 1));
      texts.push(...texts.slice(0, -1).reverse(), '');
      const keys = [];
      for (const text of texts) {
        await frame();
        const start = performance.now();
        input.value = text;
        input.dispatchEvent(new InputEvent('input', { bubbles: true }));
        for (let i = 0; i < 4; i += 1) await Promise.resolve();
        void list.getBoundingClientRect();
        const first = list.querySelector('tr[data-slug] .bb-title')?.textContent ?? '';
        keys.push({ text, ms: performance.now() - start, first,
          counts: document.querySelector('[data-testid="counts"]')?.textContent.trim() });
      }
      await frame();
      done({ keys, rows: list.querySelectorAll('tr[data-slug]').length });
    })().catch((error) => done({ error: String(error) }));
  }, QUERY);
}

// The rows of the same call, kept in the page for the plain filter; its length.
async function plainPages(browser) {
  return browser.executeAsync((done) => {
    window.korvane.invoke('brain_list_pages', { profile: 'gbrain-default', query: '' }).then((answer) => {
      window.benchPages = (Array.isArray(answer) ? answer : (answer.pages ?? answer.results ?? answer.items))
        .map((page) => ({ ...page, lowTitle: page.title.toLowerCase(), lowSlug: page.slug.toLowerCase() }));
      done(window.benchPages.length);
    }, (error) => done(String(error)));
  });
}

// The reference of a key: the same rows filtered by title and slug, sorted by date as the list
// is, and the first `shown` of them put into a plain table over the page, laid out.
async function typePlain(browser, shown) {
  return browser.executeAsync((query, shown, done) => {
    (async () => {
      const pages = window.benchPages;
      const date = new Intl.DateTimeFormat('de', { dateStyle: 'medium' });
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#fff;z-index:9999';
      const table = document.createElement('table');
      host.append(table);
      document.body.append(host);
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const texts = [...query].map((_, i) => query.slice(0, i + 1));
      texts.push(...texts.slice(0, -1).reverse(), '');
      const keys = [];
      for (const text of texts) {
        await frame();
        const start = performance.now();
        const needle = text.trim().toLowerCase();
        const found = pages.filter((page) => page.lowTitle.includes(needle) || page.lowSlug.includes(needle));
        found.sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0));
        const body = document.createElement('tbody');
        for (const page of found.slice(0, shown)) {
          const tr = body.insertRow();
          tr.insertCell().textContent = page.title;
          tr.insertCell().textContent = page.type ?? '';
          tr.insertCell().textContent = page.updated_at ? date.format(new Date(page.updated_at)) : '';
        }
        table.replaceChildren(body);
        void table.getBoundingClientRect();
        keys.push({ text, ms: performance.now() - start, count: found.length, first: found[0]?.title ?? '' });
      }
      host.remove();
      done({ keys });
    })().catch((error) => done({ error: String(error) }));
  }, QUERY, shown);
}

const tests = [
  [`${PAGES.toLocaleString('en')} pages: the brain list opened, against the plain rows of the same call`, async (browser) => {
    await browser.setTimeout({ script: 600_000 });
    await waitFor(() => browser.execute(() => document.querySelectorAll('.toolbar nav button').length > 2), 'the toolbar');
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    const korvane = [];
    const plain = [];
    const frames = [];
    const frameAt = [];
    let fps = 0;
    let rows = 0;
    const call = [];
    const build = [];
    const korvaneCpu = [];
    const floorCpu = [];
    let size = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      await startFrames(browser);
      const cpuBefore = pageThreadCpu();
      const opened = await openBrainTimed(browser, PAGES);
      korvaneCpu.push(pageThreadCpu() - cpuBefore);
      const log = await stopFrames(browser);
      expectTrue(!opened.error, `the brain list: ${opened.error}`);
      korvane.push(opened.at);
      frames.push(log.longest);
      frameAt.push(log.at);
      fps = log.fps;
      rows = opened.rows;
      await leaveBrain(browser);
      const reference = await plainList(browser);
      expectTrue(!reference.error, `the plain rows: ${reference.error}`);
      expectTrue(reference.rows === PAGES, `the plain rows: ${reference.rows} of ${PAGES}`);
      plain.push(reference.at);
      call.push(reference.call);
      build.push(reference.build);
      size = reference.size;
      const floorBefore = pageThreadCpu();
      const floor = await plainInView(browser, opened.rows);
      floorCpu.push(pageThreadCpu() - floorBefore);
      expectTrue(!floor.error, `the plain rows in view: ${floor.error}`);
    }
    const each = (values) => values.map((value) => value.toFixed(0)).join(' ');
    console.log(`  each round: Korvane ${each(korvane)} ms (longest frame ${each(frames)} ms, beginning ` +
      `${each(frameAt)} ms after the click), plain ${each(plain)} ms`);
    const [k, p] = [median(korvane), median(plain)];
    // The first round also builds the view for the first time; the later ones open it again.
    console.log(`  brain list to rows: Korvane ${ms(k)} (${rows} rows in the page), plain rows of the same call ${ms(p)} ` +
      `(the call ${ms(median(call))} for ${(size / 1e6).toFixed(2)} MB, building and inserting ${PAGES} rows ${ms(median(build))}): ` +
      `${(k / p).toFixed(2)}x (goal 2x); longest frame ${ms(Math.max(...frames))}, after the first round ` +
      `${ms(Math.max(...frames.slice(1)))} (goal 50 ms; display ${fps.toFixed(0)} frames a second)` +
      (SETTLE_MS > 0 ? `; the first opening ${(SETTLE_MS / 1000).toFixed(1)} s after the page started` : ''));
    const [kc, fc] = [median(korvaneCpu), median(floorCpu)];
    const long = frames.filter((frame) => frame > LONG_FRAME_MS).length;
    console.log(`  page's thread CPU an opening: Korvane ${each(korvaneCpu)} ms, the plain rows in view of the same call ` +
      `${each(floorCpu)} ms; medians ${ms(kc)} against ${ms(fc)}: ${(kc / fc).toFixed(2)}x (goal 2x); ` +
      `${long} of ${frames.length} openings with a frame over ${LONG_FRAME_MS} ms (goal none); load ${load()}`);
  }, () => {
    writeSettings();
    writeBrain();
  }],
  [`${PAGES.toLocaleString('en')} pages: typing in the brain filter, against a plain filter of the same rows`, async (browser) => {
    await browser.setTimeout({ script: 600_000 });
    await waitFor(() => browser.execute(() => document.querySelectorAll('.toolbar nav button').length > 2), 'the toolbar');
    const opened = await openBrainTimed(browser, PAGES);
    expectTrue(!opened.error, `the brain list: ${opened.error}`);
    const korvane = [];
    const plain = [];
    let longest = 0;
    let plainLongest = 0;
    let rows = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      await startFrames(browser);
      const typed = await typeInKorvane(browser);
      longest = Math.max(longest, (await stopFrames(browser)).longest);
      expectTrue(!typed.error, `typing: ${typed.error}`);
      rows = Math.max(rows, typed.rows);
      const pages = await plainPages(browser);
      await startFrames(browser);
      const reference = await typePlain(browser, opened.rows);
      plainLongest = Math.max(plainLongest, (await stopFrames(browser)).longest);
      expectTrue(!reference.error, `the plain filter: ${reference.error}`);
      expectTrue(pages === PAGES, `the plain filter: ${pages} pages of ${PAGES}`);
      // Both show the same first row and count for every key.
      typed.keys.forEach((key, i) => {
        const ref = reference.keys[i];
        expectTrue(key.first === ref.first, `"${key.text}": first row ${key.first}, plain ${ref.first}`);
        expectTrue(ref.count === PAGES || key.counts.replace(/\D/g, '').startsWith(String(ref.count)),
          `"${key.text}": ${key.counts}, plain ${ref.count}`);
      });
      korvane.push(...typed.keys.map((key) => key.ms));
      plain.push(...reference.keys.map((key) => key.ms));
    }
    const [k, p] = [median(korvane), median(plain)];
    const worst = (values) => Math.max(...values);
    console.log(`  filter, a key (${korvane.length} keys of "${QUERY}" typed and taken back): Korvane median ${ms(k)}, ` +
      `slowest ${ms(worst(korvane))}; plain ${ms(p)}, slowest ${ms(worst(plain))}: ${(k / p).toFixed(2)}x (goal 1.2x); ` +
      `longest frame while typing ${ms(longest)}, plain ${ms(plainLongest)} (goal 50 ms); at most ${rows} rows in the page`);
  }, () => {
    writeSettings();
    writeBrain();
  }],
  [`${PAGES.toLocaleString('en')} pages: the program's memory after ${OPENS} openings of the brain list and ${WATCH_S} s after leaving it`, async (browser) => {
    await browser.setTimeout({ script: 600_000 });
    await waitFor(() => browser.execute(() => document.querySelectorAll('.toolbar nav button').length > 2), 'the toolbar');
    await pause(Math.max(SETTLE_MS, 5000));
    const pid = programPid();
    const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
    const figures = (label, at) => `${label} ${mb(at.total)} (web ${mb(at.web)})`;
    const before = pss(pid);
    let opened = null;
    for (let open = 0; open < OPENS; open += 1) {
      if (open > 0) await leaveBrain(browser);
      opened = await openBrainTimed(browser, PAGES);
      expectTrue(!opened.error, `the brain list: ${opened.error}`);
    }
    await pause(1000);
    const inView = pss(pid);
    await leaveBrain(browser);
    const left = Date.now();
    const watched = [];
    for (let second = 10; second <= WATCH_S; second += 10) {
      await pause(left + second * 1000 - Date.now());
      watched.push([second, pss(pid)]);
    }
    const after = watched.at(-1)?.[1] ?? pss(pid);
    const perPage = (at) => `${(((at.total - before.total) / PAGES) / 1000).toFixed(2)} KB a page`;
    console.log(`  memory (PSS of the program and its processes): ${figures('before', before)}; ` +
      `${figures(`in the view after ${OPENS} openings`, inView)}, ${perPage(inView)}; ` +
      `after leaving ${watched.map(([second, at]) => `${second} s ${mb(at.total)}`).join(', ')}; ` +
      `${figures(`${WATCH_S} s after leaving`, after)}, ${perPage(after)}: ${(after.total / before.total).toFixed(3)}x ` +
      `of before (goal 1.10x); load ${load()}`);
  }, () => {
    writeSettings();
    writeBrain();
  }],
];

process.exitCode = (await runTests(tests)) ? 0 : 1;
