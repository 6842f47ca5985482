// End-to-end tests of the brain browser in the main window: the list with its sidebar and
// searches, the preview and editor, the tools, the graph, the duplicate finder and the road from
// the context chip. Two stand-in brains answer, one per knowledge-base address: the stand-in's
// main brain file names the second brain's file for the address of the profile "arbeit".
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { AssertionError, expectEqual, expectTrue, invokeIn, waitFor, writeSettings, WAIT_MS } from './harness.mjs';

const BRAIN = process.env.KORVANE_FAKE_BRAIN;
const WORK_BRAIN = join(dirname(BRAIN), 'brain-arbeit.json');
const downloads = join(process.env.HOME, 'Downloads');
const PRIVATE_URL = 'https://privat.example.com/mcp';
const WORK_URL = 'https://arbeit.example.com/mcp';

const profiles = [
  { id: 'gbrain-default', name: 'Privat', url: PRIVATE_URL },
  { id: 'arbeit', name: 'Arbeit', url: WORK_URL },
];

const page = (title, type, extra = {}) => ({ title, type, body: `${title}.`, tags: [], ...extra });

// About thirty pages over all eight type buckets, with tags, links both ways, facts, trajectory
// points, versions, planted duplicates and a trash; "hub" links to 25 pages.
function privateBrain() {
  const pages = {
    anna: page('Anna Berger', 'person', {
      body: 'Anna kennt [[rust]] und leitet Projekt Phoenix.\n\n<!-- timeline -->\n- 2025-01-10: angelegt',
      tags: ['kunde', 'team'],
      links: ['rust'],
      created: '2025-01-10T09:00:00Z',
      updated: '2026-03-01T10:00:00Z',
      source_file: '/home/anna/notizen/anna.md',
      facts: [{ id: 7, text: 'mag Tee' }, { id: 8, text: 'wohnt in Graz' }],
      points: [
        { valid_from: '2026-02-01', metric: 'Umsatz', value: 12, unit: 'k€', text: 'Q1' },
        { valid_from: '2025-06-01', event_type: 'Beförderung' },
      ],
      versions: [{ id: 1, title: 'Anna', body: 'Die erste Fassung von Anna.', at: '2025-01-10T09:00:00Z' }],
    }),
    rust: page('Rust', 'concept', { tags: ['sprache'], links: ['anna'], updated: '2026-02-01T10:00:00Z' }),
    notiz: page('Einkaufsliste', 'note', { tags: ['privat'] }),
    acme: page('ACME GmbH', 'company', { tags: ['kunde'] }),
    'projekt-phoenix': page('Projekt Phoenix', 'project', { tags: ['kunde'] }),
    'phoenix-kickoff': page('Projekt Phoenix Kickoff', 'project'),
    'termin-bank': page('Termin Bank', 'meeting'),
    quelle: page('Fachartikel Datenbanken', 'source', { body: 'Datenbanken Datenbanken Datenbanken Datenbanken' }),
    sonstiges: page('Gedanken', 'email'),
    'max-mustermann': page('Max Mustermann', 'person'),
    'max-mustermann-2': page('M. Mustermann', 'person'),
    'mustermann-max': page('Mustermann, Max', 'person'),
    'thomas-huber': page('Thomas Huber', 'person'),
    'thomas-weber': page('Thomas Weber', 'person'),
    'thomas-huber-2': page('Thomas Huber', 'person'),
    plan: page('Plan', 'note', { body: 'Der private Plan.' }),
    'ohne-titel': page('ohne-titel', 'note', { body: 'Ein Text über Datenbanken.' }),
    hub: page('Knoten', 'concept', { links: [] }),
  };
  for (let i = 1; i <= 25; i += 1) {
    const slug = `n${String(i).padStart(2, '0')}`;
    pages.hub.links.push(slug);
    pages[slug] = page(`Nachbar Nr. ${String(i).padStart(2, '0')}`, 'note');
  }
  pages.n01.links = ['n02'];
  return {
    pages,
    trash: { alt: { title: 'Alte Notiz', type: 'note', body: 'weg', deleted_at: '2026-03-10T08:00:00Z' } },
    dossiers: {
      'Anna Berger': {
        name: 'Anna Berger',
        answer: 'Anna ist Kundin und kennt [[rust]].',
        citations: ['anna'],
        facts: [{ fact: 'mag Tee' }],
        documents: [{ slug: 'rust', title: 'Rust' }, { slug: 'rust', title: 'Rust' }],
      },
    },
    steps_by_value: { Rust: 'hang' },
    brains_by_url: { [WORK_URL]: 'brain-arbeit.json' },
    list_shape: 'results',
  };
}

function workBrain() {
  return {
    pages: {
      plan: page('Plan', 'project', { body: 'Der Arbeitsplan.', tags: ['q1'] }),
      'thomas-huber': page('Thomas Huber', 'person'),
      'thomas-weber': page('Thomas Weber', 'person'),
      'thomas-huber-2': page('Thomas Huber', 'person'),
      bericht: page('Bericht', 'source'),
    },
  };
}

// Settings with two brains, both stand-in brains fresh, and no local storage of an earlier test
// unless `keepStorage`.
function prepare({ keepStorage = false } = {}) {
  return () => {
    writeSettings({ gbrain_profiles: profiles, watch_folders: undefined });
    writeFileSync(BRAIN, JSON.stringify(privateBrain()));
    writeFileSync(WORK_BRAIN, JSON.stringify(workBrain()));
    if (!keepStorage) {
      for (const folder of ['Korvane', 'de.talvik.korvane']) {
        rmSync(join(process.env.XDG_DATA_HOME, folder, 'webview'), { recursive: true, force: true });
      }
    }
  };
}

// Pictures of the view, to be looked at after a run (scripts/test.d/e2e names the folder).
async function screenshot(browser, name) {
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  mkdirSync(process.env.KORVANE_E2E_SHOTS, { recursive: true });
  await browser.saveScreenshot(join(process.env.KORVANE_E2E_SHOTS, name));
}

const stored = (file = BRAIN) => JSON.parse(readFileSync(file, 'utf8'));

// What the brain view shows, read in one go.
async function shown(browser) {
  return browser.execute(() => {
    const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
    const all = (selector, read = text) => [...document.querySelectorAll(selector)].map(read);
    return {
      view: !!document.querySelector('[data-testid="brain-view"]'),
      active: document.querySelector('[data-testid="brain-view"]')?.getAttribute('data-active') ?? null,
      rows: all('.bb-list tr[data-slug]', (tr) => tr.getAttribute('data-slug')),
      rowProfiles: all('.bb-list tr[data-slug]', (tr) => tr.getAttribute('data-profile')),
      origins: all('.bb-list tr[data-slug] .origin'),
      results: all('.bb-result', (el) => el.getAttribute('data-slug')),
      snippets: all('.bb-result .bb-snippet'),
      counts: text(document.querySelector('[data-testid="counts"]')),
      listError: text(document.querySelector('[data-testid="list-error"]')),
      tools: all('[data-tool]', (el) => el.getAttribute('data-tool')),
      tags: all('.bb-tags button', (el) => el.getAttribute('data-tag')),
      tagsHint: text(document.querySelector('[data-testid="tags-hint"]')),
      facets: all('[data-facet]', text),
      selected: document.querySelector('[data-testid="preview"]')?.getAttribute('data-slug') ?? null,
      title: text(document.querySelector('[data-testid="page-title"]')),
      pageTags: all('[data-testid="page-tags"] .bb-chip[data-tag]', (el) => el.getAttribute('data-tag')),
      body: text(document.querySelector('[data-testid="page-body"]')),
      links: all('[data-testid="links"] .bb-chip[data-slug]', (el) => el.getAttribute('data-slug')),
      backlinks: all('[data-testid="backlinks"] .bb-chip[data-slug]', (el) => el.getAttribute('data-slug')),
      facts: all('[data-testid="facts"] li span'),
      trajectory: all('[data-testid="trajectory"] li'),
      reveal: !!document.querySelector('[data-testid="reveal"]'),
      pageError: text(document.querySelector('[data-testid="page-error"]')),
    };
  });
}

async function until(browser, what, check, timeoutMs = WAIT_MS) {
  let last;
  try {
    await waitFor(async () => check((last = await shown(browser))), what, timeoutMs);
  } catch (error) {
    throw new AssertionError(`${error.message}; the view showed ${JSON.stringify(last)}`);
  }
  return last;
}

async function click(browser, selector) {
  const element = await browser.$(selector);
  await element.waitForClickable({ timeout: WAIT_MS });
  await element.click();
}

// SVG groups take no WebDriver click here: the click is dispatched on the node.
async function clickNode(browser, slug) {
  await waitFor(() => browser.execute((slug) => {
    const node = document.querySelector(`[data-testid="graph"] g[data-slug="${slug}"]`);
    if (!node) return false;
    node.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    return true;
  }, slug), `the node ${slug}`);
}

async function typeInto(browser, selector, text) {
  const element = await browser.$(selector);
  await element.waitForDisplayed({ timeout: WAIT_MS });
  await element.setValue(text);
}

async function openBrainView(browser) {
  await waitFor(() => browser.execute(() => document.querySelectorAll('.toolbar nav button').length > 2),
    'the toolbar');
  await browser.execute(() => document.querySelectorAll('.toolbar nav button')[2].click());
  return until(browser, 'the list of the brain', (s) => s.view && s.rows.length > 0);
}

async function openRow(browser, slug) {
  await click(browser, `.bb-list [data-slug="${slug}"] .bb-title`);
  return until(browser, `the page ${slug}`, (s) => s.selected === slug && s.body !== null);
}

// Settings and brains as `prepare` makes them, the private brain changed by `change`.
function prepareWith(change) {
  const base = prepare();
  return () => {
    base();
    const brain = stored();
    change(brain);
    writeFileSync(BRAIN, JSON.stringify(brain));
  };
}

// How many characters of a row's title are in sight: the longest start of it that, drawn in the
// title's font, fits between the title's left edge and the cell's ellipsis. (The web view reports
// clipped characters where the ellipsis stands, so their own boxes cannot tell.)
const titleCharsInSight = (browser, slug) => browser.execute((slug) => {
  const cell = document.querySelector(`.bb-list tr[data-slug="${slug}"] td.bb-name`);
  const title = cell?.querySelector('.bb-title');
  if (!cell || !title) return -1;
  const pen = document.createElement('canvas').getContext('2d');
  pen.font = getComputedStyle(title).font;
  const right = cell.getBoundingClientRect().right - parseFloat(getComputedStyle(cell).paddingRight);
  const room = right - title.getBoundingClientRect().left;
  const chars = [...title.textContent];
  if (pen.measureText(title.textContent).width <= room) return chars.length;
  const space = room - pen.measureText('…').width;
  let inSight = 0;
  while (inSight < chars.length && pen.measureText(chars.slice(0, inSight + 1).join('')).width <= space) inSight += 1;
  return inSight;
}, slug);

const textOf = (browser, selector) =>
  browser.execute((selector) => document.querySelector(selector)?.textContent.replace(/\s+/g, ' ').trim() ?? null,
    selector);

// Titles of every character width, long enough that the brain's list crosses the bridge in parts
// and parses a run of pages at a time; `cut` puts "},{" into each, where a run may be cut.
const longTitles = (cut) => Array.from({ length: 5000 }, (_, i) =>
  `${'ä'.repeat(i % 5)}漢😀 ${cut ? '},{"title":"x"} ' : ''}Seite ${i} ${'y'.repeat(200)}`);

export const browserTests = [
  ['a brain of thousands of pages crosses the bridge whole, in runs or, titles holding "},{", at once', async (browser) => {
    const titlesIn = (brain) => Object.entries(brain.pages).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
      .map(([, page]) => page.title);
    const listed = async (what) => {
      const { ok: list, rejected } = await invokeIn(browser, 'brain_list_pages', { profile: 'gbrain-default', query: '' });
      expectEqual(rejected, undefined, what);
      expectTrue(JSON.stringify(list).length > 2 ** 20, `${what}: an answer of several parts`);
      expectEqual(list.map((item) => item.title), titlesIn(stored()), `${what}: every title, in order`);
    };
    await listed('the long list');
    const brain = stored();
    longTitles(true).forEach((title, i) => { brain.pages[`lang-${i}`].title = title; });
    writeFileSync(BRAIN, JSON.stringify(brain));
    await listed('titles holding "},{"');
    const view = await openBrainView(browser);
    expectEqual(view.counts, `${Object.keys(brain.pages).length.toLocaleString('de-DE')} Notizen`, 'the count');
  }, prepareWith((brain) => {
    // The list itself as the answer, not wrapped in a field.
    delete brain.list_shape;
    longTitles(false).forEach((title, i) => { brain.pages[`lang-${i}`] = page(title, 'note'); });
  })],

  ['the brain browser lists a brain by facet, tag and title filter and searches its contents', async (browser) => {
    let view = await openBrainView(browser);
    expectEqual(view.active, 'gbrain-default', 'the default brain');
    // The table holds the rows in sight and a few more, not every page.
    expectTrue(view.rows.length >= 20 && view.rows.length < 43, `the rows in the page: ${view.rows.length}`);
    expectEqual(view.counts, '43 Notizen', 'the count');
    expectEqual(view.facets, ['Alle Notizen 43', 'Notizen 28', 'Konzepte 2', 'Personen 7', 'Firmen 1',
      'Projekte 2', 'Termine 1', 'Quellen 1', 'Sonstiges 1'], 'the categories');
    expectEqual(view.tools, ['backfill', 'dedup', 'trash', 'experts'], 'the tools of one brain');
    expectEqual(view.tags, ['kunde', 'privat', 'sprache', 'team'], 'the tags, most used first');
    // Newest first: the two pages with a date lead.
    expectEqual(view.rows.slice(0, 2), ['anna', 'rust'], 'sorted by date');

    await click(browser, '[data-facet="person"]');
    view = await until(browser, 'the persons', (s) => s.rows.length === 7);
    expectEqual(view.counts, '7 von 43 Notizen', 'filtered count');
    await click(browser, '[data-tag="kunde"]');
    view = await until(browser, 'persons tagged kunde', (s) => s.rows.length === 1);
    expectEqual(view.rows, ['anna'], 'one person is a customer');
    await click(browser, '[data-facet="all"]');
    view = await until(browser, 'everything tagged kunde', (s) => s.rows.length === 3);
    await click(browser, '[data-tag="kunde"]');
    await typeInto(browser, '[data-testid="search"]', 'mustermann');
    view = await until(browser, 'the title filter', (s) => s.rows.length === 3);
    expectEqual(view.rows.sort(), ['max-mustermann', 'max-mustermann-2', 'mustermann-max'], 'by title or slug');

    await typeInto(browser, '[data-testid="search"]', 'datenbanken');
    await browser.keys('Enter');
    view = await until(browser, 'the content results', (s) => s.results.length === 2);
    expectEqual(view.results, ['ohne-titel', 'quelle'], 'pages mentioning it');
    expectEqual(view.counts, '2 Treffer im Inhalt ← Zur Liste', 'the content count');
    expectEqual(view.snippets[0], 'Ein Text über Datenbanken.…', 'a snippet');
    await typeInto(browser, '[data-testid="search"]', 'datenbankenx');
    view = await until(browser, 'the list again on typing', (s) => s.results.length === 0 && s.rows.length === 0);
    await browser.keys('Enter');
    await until(browser, 'no content hits', (s) => s.counts === 'Kein Inhalt enthält „datenbankenx“. ← Zur Liste');
  }, prepare()],

  ['a page opens with its tags, relations, facts and trajectory; edits, tags and links reach the brain file', async (browser) => {
    await openBrainView(browser);
    let view = await openRow(browser, 'anna');
    expectEqual(view.title, 'Anna Berger', 'title');
    expectEqual(view.pageTags, ['kunde', 'team'], 'tags');
    expectTrue(view.body.startsWith('Anna kennt rust und leitet Projekt Phoenix.'), `body: ${view.body}`);
    view = await until(browser, 'the relations, facts and trajectory',
      (s) => s.links.length > 0 && s.facts.length > 0 && s.trajectory.length > 0);
    expectEqual([view.links, view.backlinks], [['rust'], ['rust']], 'links both ways');
    expectEqual(view.facts, ['mag Tee', 'wohnt in Graz'], 'facts');
    expectEqual(view.trajectory.length, 2, 'trajectory points');
    await screenshot(browser, 'brain-page.png');
    expectTrue(view.trajectory[0].includes('Beförderung') && view.trajectory[1].includes('Umsatz = 12 k€ — Q1'),
      `trajectory in date order: ${view.trajectory}`);
    expectEqual(view.reveal, true, 'an absolute source file is offered for revealing');

    // The editor: title, tags and body; the timeline stays in the file.
    await click(browser, '[data-action="edit"]');
    await typeInto(browser, '[data-field="title"]', 'Anna B. Berger');
    await typeInto(browser, '[data-field="tags"]', 'kunde, vip');
    await typeInto(browser, '[data-field="body"]', 'Anna kennt Rust und Go.');
    await click(browser, '[data-testid="save"]');
    view = await until(browser, 'the saved page', (s) => s.title === 'Anna B. Berger' && s.body?.startsWith('Anna kennt Rust und Go.'));
    expectEqual(view.pageTags, ['kunde', 'vip'], 'saved tags');
    const anna = stored().pages.anna;
    expectEqual([anna.title, anna.tags, anna.body],
      ['Anna B. Berger', ['kunde', 'vip'], 'Anna kennt Rust und Go.\n\n<!-- timeline -->\n- 2025-01-10: angelegt'],
      'the page in the brain file');

    // Closing the editor unchanged asks nothing.
    await click(browser, '[data-action="edit"]');
    await browser.keys('Escape');
    await waitFor(async () => !(await browser.$('[data-testid="editor"]').isExisting()), 'the editor to close');

    await click(browser, '[data-testid="add-tag"]');
    await typeInto(browser, '[data-testid="tag-field"]', 'neu');
    await browser.keys('Enter');
    await until(browser, 'the new tag', (s) => s.pageTags.includes('neu'));
    expectEqual(stored().pages.anna.tags, ['kunde', 'vip', 'neu'], 'tag in the file');

    await click(browser, '[data-testid="add-link"]');
    await typeInto(browser, '[data-testid="link-field"]', 'acme');
    await browser.keys('Enter');
    await until(browser, 'the new link', (s) => s.links.join() === 'rust,acme');
    await click(browser, '[data-testid="links"] [data-slug="rust"] .bb-x');
    await until(browser, 'the link removed', (s) => s.links.join() === 'acme');
    expectEqual(stored().pages.anna.links, ['acme'], 'links in the file');
    await click(browser, '[data-testid="facts"] li button');
    await until(browser, 'a fact forgotten', (s) => s.facts.join() === 'wohnt in Graz');
  }, prepare()],

  ['a page whose tags and fact ids repeat previews with its body, one chip per tag and every fact', async (browser) => {
    await openBrainView(browser);
    let view = await openRow(browser, 'acme');
    expectEqual(view.pageTags, ['kunde'], 'one chip for the repeated tag');
    expectEqual(view.body, 'ACME GmbH.', 'the body');
    view = await until(browser, 'the facts', (s) => s.facts.length > 0);
    expectEqual(view.facts, ['Sitz in Graz', 'Sitz in Linz'], 'both facts of one id');
    expectEqual(view.tags, ['kunde', 'privat', 'sprache', 'team'], 'the sidebar\'s tags');
  }, () => {
    prepare()();
    const brain = stored();
    brain.pages.acme.tags = ['kunde', 'kunde'];
    brain.pages.acme.facts = [{ id: 3, text: 'Sitz in Graz' }, { id: 3, text: 'Sitz in Linz' }];
    writeFileSync(BRAIN, JSON.stringify(brain));
  }],

  ['the brain list shows page titles readably at the default size and at the smallest', async (browser) => {
    for (const [width, height, least] of [[960, 820, 20], [640, 560, 12]]) {
      await browser.setWindowSize(width, height);
      await waitFor(async () => {
        const size = await browser.getWindowSize();
        return size.width === width && size.height === height;
      }, `the window at ${width}x${height}`);
      if (width === 960) await openBrainView(browser);
      await until(browser, 'the long title first', (s) => s.rows[0] === 'protokoll');
      const inSight = await titleCharsInSight(browser, 'protokoll');
      await screenshot(browser, `brain-list-${width}x${height}.png`);
      expectTrue(inSight >= least, `at ${width}x${height} ${inSight} characters of the title are in sight, ` +
        `at least ${least} wanted`);
    }
  }, prepareWith((brain) => {
    brain.pages.protokoll = page('Protokoll der Jahresversammlung des Fördervereins', 'event',
      { updated: '2026-05-01T10:00:00Z' });
  })],

  ['Escape over the shortcut sheet closes only the sheet; the open page stays', async (browser) => {
    await openBrainView(browser);
    await openRow(browser, 'anna');
    const sheetOpen = () => browser.execute(() => !!document.querySelector('[aria-labelledby="shortcuts-title"]'));
    await browser.keys(['Control', '/']);
    await waitFor(sheetOpen, 'the shortcut sheet');
    await browser.keys('Escape');
    await waitFor(async () => !(await sheetOpen()), 'the sheet to close');
    expectEqual((await shown(browser)).selected, 'anna', 'the page under the sheet');
    await browser.keys('Escape');
    await until(browser, 'the page closed by the next Escape', (s) => s.selected === null);
  }, prepare()],

  ['a dossier that answers after the user moved to another page does not open over it', async (browser) => {
    await openBrainView(browser);
    await openRow(browser, 'anna');
    await click(browser, '[data-action="dossier"]');
    await browser.$('[data-action="dossier-cancel"]').waitForExist({ timeout: WAIT_MS });
    await openRow(browser, 'rust');
    expectTrue(await browser.$('[data-action="dossier"]').isExisting(), 'the other page has its own dossier button');
    // The program runs one question at a time: a question that is answered means the dossier ended.
    await waitFor(async () => 'ok' in (await invokeIn(browser, 'brain_think', { profile: 'gbrain-default', question: 'Frei?' })),
      'the dossier of the page left to end');
    const after = await shown(browser);
    expectEqual([after.selected, await browser.$('[data-testid="dossier"]').isExisting(),
      await textOf(browser, '[data-testid="dossier-error"]')], ['rust', false, null], 'the page shown, without a dossier');
  }, prepareWith((brain) => {
    brain.steps_by_value['Anna Berger'] = 'sleep:3';
  })],

  ['a deleted page is found in the trash and restored; a version is reverted', async (browser) => {
    await openBrainView(browser);
    await openRow(browser, 'rust');
    await click(browser, '[data-action="delete"]');
    await click(browser, '[data-testid="confirm-delete"]');
    await until(browser, 'the page gone from the list', (s) => s.selected === null && !s.rows.includes('rust'));
    expectTrue('rust' in stored().trash, 'the page is in the trash of the file');

    await click(browser, '[data-tool="trash"]');
    await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="trash"] li').length === 2),
      'the trash entries');
    expectEqual(await textOf(browser, '[data-testid="trash"] li[data-slug="rust"] .bb-title'), 'Rust', 'entry title');
    await click(browser, '[data-testid="trash"] li[data-slug="rust"] [data-testid="restore"]');
    await waitFor(() => browser.execute(() => !document.querySelector('[data-testid="trash"] li[data-slug="rust"]')),
      'the entry to leave');
    await until(browser, 'the list reloaded', (s) => s.rows.includes('rust'));
    await browser.keys('Escape');
    expectTrue('rust' in stored().pages && !('rust' in stored().trash), 'restored in the file');

    await openRow(browser, 'anna');
    await click(browser, '[data-action="versions"]');
    await click(browser, '[data-testid="versions"] [data-testid="revert"]');
    await click(browser, '[data-testid="confirm-revert"]');
    await until(browser, 'the reverted page', (s) => s.selected === 'anna' && s.title === 'Anna');
    expectEqual(stored().pages.anna.body, 'Die erste Fassung von Anna.', 'body in the file');
  }, prepare()],

  ['experts for a topic, a dossier run, cancelled and exported, and the title clean-up', async (browser) => {
    await openBrainView(browser);
    await click(browser, '[data-tool="experts"]');
    // The topic field takes the keys as the dialog opens.
    await waitFor(() => browser.execute(() => document.activeElement?.getAttribute('data-testid') === 'experts-topic'),
      'the topic field focused');
    await browser.keys('daten');
    await typeInto(browser, '[data-testid="experts-topic"]', 'datenbanken');
    await browser.keys('Enter');
    await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="experts-list"] li').length === 2),
      'the experts');
    expectEqual(await textOf(browser, '[data-testid="experts-list"] li'), 'Fachartikel Datenbanken 100 % Treffer',
      'the best expert');
    await click(browser, '[data-testid="experts-list"] li[data-slug="ohne-titel"] button');
    await until(browser, 'the expert page', (s) => s.selected === 'ohne-titel' && s.body !== null);

    // The dossier of "Rust" hangs in the stand-in until it is cancelled.
    await openRow(browser, 'rust');
    await click(browser, '[data-action="dossier"]');
    await click(browser, '[data-action="dossier-cancel"]');
    await waitFor(async () => (await textOf(browser, '[data-testid="dossier-error"]')) === 'Anfrage wurde abgebrochen',
      'the cancelled dossier');

    await openRow(browser, 'anna');
    await click(browser, '[data-action="dossier"]');
    await waitFor(() => browser.$('[data-testid="dossier"]').isExisting(), 'the dossier');
    expectEqual(await textOf(browser, '[data-testid="dossier-answer"]'), 'Anna ist Kundin und kennt rust.', 'answer');
    rmSync(downloads, { recursive: true, force: true });
    await click(browser, '[data-testid="dossier-export"]');
    let exported;
    await waitFor(() => {
      exported = existsSync(downloads) && readdirSync(downloads).find((name) => name.startsWith('korvane-antwort-'));
      return !!exported;
    }, 'the exported dossier');
    expectEqual(readFileSync(join(downloads, exported), 'utf8'),
      '# Dossier: Anna Berger\n\nAnna ist Kundin und kennt [[rust]].\n\n## Fakten\n\n- mag Tee\n\n' +
      '## Dokumente\n\n- Rust (rust)\n\n## Quellen\n\n- anna\n', 'the exported text');
    await browser.keys('Escape');

    await click(browser, '[data-tool="backfill"]');
    await waitFor(() => browser.$('[data-testid="backfill-panel"]').isExisting(), 'the clean-up panel');
    expectEqual(await textOf(browser, '[data-testid="backfill-panel"] p'), '1 Notiz ohne passenden Titel gefunden:',
      'the dry run');
    expectEqual(stored().pages['ohne-titel'].title, 'ohne-titel', 'nothing changed by the dry run');
    await click(browser, '[data-testid="backfill-apply"]');
    await waitFor(async () => (await textOf(browser, '[data-testid="backfill-message"]')) === '✓ 1 Titel ergänzt',
      'the applied clean-up');
    expectEqual(stored().pages['ohne-titel'].title, 'Ohne Titel', 'the new title in the file');
  }, prepare()],

  ['all brains show one slug per brain with origin chips, only a hint for tags and no single-brain tools', async (browser) => {
    await openBrainView(browser);
    await click(browser, '[data-brain="__all__"]');
    await until(browser, 'the pages of both brains', (s) => s.active === '__all__' && s.counts === '48 Notizen');
    await typeInto(browser, '[data-testid="search"]', 'plan');
    let view = await until(browser, 'the plans of both brains', (s) => s.rows.length === 2);
    const plans = view.rows.map((slug, i) => [slug, view.rowProfiles[i]]).filter(([slug]) => slug === 'plan');
    expectEqual(plans.sort(), [['plan', 'arbeit'], ['plan', 'gbrain-default']], 'the same slug twice');
    expectTrue(view.origins.includes('Arbeit') && view.origins.includes('Privat'), `origin chips: ${view.origins}`);
    expectEqual(view.tagsHint, 'Tags gibt es pro Brain — wähle ein einzelnes Brain, um nach Tags zu filtern.', 'tags hint');
    expectEqual([view.tags, view.tools], [[], []], 'no tags, no tools');
    await click(browser, '.bb-list tr[data-slug="plan"][data-profile="arbeit"] .bb-title');
    view = await until(browser, 'the work plan', (s) => s.selected === 'plan' && s.body !== null);
    expectEqual(view.body, 'Der Arbeitsplan.', 'the page of the work brain');
  }, prepare()],

  ['the graph shows 18 of 25 neighbours, re-centres on a click and walks back to the start', async (browser) => {
    await openBrainView(browser);
    await openRow(browser, 'hub');
    await click(browser, '[data-action="graph"]');
    const graph = () => browser.execute(() => ({
      centre: document.querySelector('[data-testid="graph-centre"]')?.textContent ?? null,
      nodes: [...document.querySelectorAll('[data-testid="graph"] g.bb-node[data-slug]')].map((g) => g.getAttribute('data-slug')),
      more: document.querySelector('[data-testid="graph-more"]')?.textContent ?? null,
      back: !!document.querySelector('[data-testid="graph-back"]'),
      dim: !!document.querySelector('[data-testid="graph"] svg.dim'),
    }));
    const untilGraph = async (what, check) => {
      let last;
      try {
        await waitFor(async () => check((last = await graph())), what);
      } catch (error) {
        throw new AssertionError(`${error.message}; the graph showed ${JSON.stringify(last)}`);
      }
      return last;
    };
    let seen = await untilGraph('the neighbours of the hub', (g) => g.nodes.length === 18 && !g.dim);
    await screenshot(browser, 'brain-graph.png');
    expectEqual([seen.centre, seen.more, seen.back], ['Knoten', '+7', false], 'the first picture');
    await clickNode(browser, 'n01');
    seen = await untilGraph('the first neighbour in the centre', (g) => g.centre === 'Nachbar Nr. 01' && !g.dim);
    expectEqual([seen.nodes, seen.back], [['n02', 'hub'], true], 'its neighbours');
    await clickNode(browser, 'n02');
    seen = await untilGraph('the second step', (g) => g.centre === 'Nachbar Nr. 02' && !g.dim);
    await click(browser, '[data-testid="graph-back"]');
    await untilGraph('one step back', (g) => g.centre === 'Nachbar Nr. 01' && !g.dim);
    await click(browser, '[data-testid="graph-back"]');
    seen = await untilGraph('back at the start', (g) => g.centre === 'Knoten' && !g.dim);
    expectEqual([seen.nodes.length, seen.back], [18, false], 'the start with no way back');
  }, prepare()],

  ['the duplicate finder shows the planted pairs; keep merges, and a dismissal is kept', async (browser) => {
    await openBrainView(browser);
    await click(browser, '[data-tool="dedup"]');
    const pairs = () => browser.execute(() => [...document.querySelectorAll('[data-testid="dedup"] [data-pair]')]
      .map((li) => [li.getAttribute('data-pair'), li.querySelector('[data-testid="pair-reason"]').textContent]));
    await waitFor(async () => (await pairs()).length > 0, 'the pairs');
    await screenshot(browser, 'brain-dedup.png');
    expectEqual(await pairs(), [
      ['max-mustermann::mustermann-max', 'ähnliche Wörter im Titel · 100 %'],
      ['max-mustermann::max-mustermann-2', 'ähnlicher Slug · 95 %'],
      ['thomas-huber::thomas-huber-2', 'ähnlicher Slug · 95 %'],
      ['phoenix-kickoff::projekt-phoenix', 'ein Titel enthält den anderen · 85 %'],
    ], 'pairs, best first; two people who share a first name are none');
    await click(browser, '[data-pair="max-mustermann::max-mustermann-2"] [data-keep="max-mustermann-2"]');
    await waitFor(async () => (await pairs()).length === 2, 'the pairs of the merged page to leave');
    expectEqual((await pairs()).map(([key]) => key), ['thomas-huber::thomas-huber-2', 'phoenix-kickoff::projekt-phoenix'],
      'what is left');
    expectTrue(!('max-mustermann' in stored().pages), 'the merged page left the brain file');
    await click(browser, '[data-pair="thomas-huber::thomas-huber-2"] [data-testid="dismiss"]');
    await waitFor(async () => (await pairs()).length === 1, 'the dismissed pair to leave');
  }, prepare()],

  ['a dismissed pair stays dismissed after a restart, in its own brain only', async (browser) => {
    await openBrainView(browser);
    await click(browser, '[data-tool="dedup"]');
    const keys = () => browser.execute(() => [...document.querySelectorAll('[data-testid="dedup"] [data-pair]')]
      .map((li) => li.getAttribute('data-pair')));
    await waitFor(async () => (await keys()).length > 0, 'the pairs');
    expectTrue(!(await keys()).includes('thomas-huber::thomas-huber-2'), `dismissed pair kept away: ${await keys()}`);
    await browser.keys('Escape');
    await click(browser, '[data-brain="arbeit"]');
    await until(browser, 'the work brain', (s) => s.active === 'arbeit' && s.rows.length === 5);
    await click(browser, '[data-tool="dedup"]');
    await waitFor(async () => (await keys()).length > 0, 'the pairs of the work brain');
    expectEqual(await keys(), ['thomas-huber::thomas-huber-2'], 'the pair in the other brain');
  }, prepare({ keepStorage: true })],

  ['a page asked for from another window asks before the editor\'s unsaved text goes; kept, the text stays', async (browser) => {
    await openBrainView(browser);
    await openRow(browser, 'anna');
    await click(browser, '[data-action="edit"]');
    await typeInto(browser, '[data-field="body"]', 'Noch nicht gespeichert.');
    await browser.execute(() => {
      window.asked = [];
      window.confirm = (text) => (window.asked.push(text), false);
    });
    await browser.execute(() => window.korvane.emitTo('main', 'open-note', { ref: 'rust' }));
    await waitFor(() => browser.execute(() => window.asked.length === 1), 'the question');
    expectEqual(await browser.execute(() => window.asked), ['Ungespeicherte Änderungen verwerfen?'], 'the question asked');
    expectEqual(await (await browser.$('[data-field="body"]')).getValue(), 'Noch nicht gespeichert.', 'the text kept');
    expectEqual((await shown(browser)).selected, 'anna', 'the page shown');

    // Let go, the asked-for page opens.
    await browser.execute(() => { window.confirm = (text) => (window.asked.push(text), true); });
    await browser.execute(() => window.korvane.emitTo('main', 'open-note', { ref: 'rust' }));
    await until(browser, 'the page asked for', (s) => s.selected === 'rust' && s.body !== null);
    expectEqual(await browser.$('[data-testid="editor"]').isExisting(), false, 'the editor closed');
    expectEqual(stored().pages.anna.body.startsWith('Anna kennt [[rust]]'), true, 'nothing written');
  }, prepare()],

  ['a hit of the context chip opens in the main window in its brain, again after browsing elsewhere', async (browser) => {
    const main = await browser.getWindowHandle();
    await openBrainView(browser);
    const chip = async () => {
      expectEqual(await invokeIn(browser, 'open_context_window'), { ok: null }, 'open_context_window');
      let handle;
      await waitFor(async () => {
        handle = (await browser.getWindowHandles()).find((h) => h !== main);
        return handle !== undefined;
      }, 'the context chip');
      await browser.switchToWindow(handle);
      await waitFor(() => browser.execute(() => document.readyState === 'complete' && !!window.korvane),
        'the context page');
      await typeInto(browser, 'input', 'plan');
      await browser.keys('Enter');
      await waitFor(() => browser.execute(() => document.querySelectorAll('button.hit').length === 2), 'two hits');
      const hits = await browser.execute(() => [...document.querySelectorAll('button.hit')].map((b) => b.textContent.replace(/\s+/g, ' ').trim()));
      expectEqual(hits, ['Plan Privat Der private Plan.… ›', 'Plan Arbeit Der Arbeitsplan.… ›'], 'hits of both brains');
      const buttons = await browser.$$('button.hit');
      try {
        await buttons[1].click();
      } catch {
        // The chip closes while the click is still reported.
      }
      await waitFor(async () => (await browser.getWindowHandles()).length === 1, 'the chip to close');
      await browser.switchToWindow(main);
    };
    await chip();
    let view = await until(browser, 'the hit in its brain', (s) => s.active === 'arbeit' && s.selected === 'plan' && s.body !== null);
    expectEqual(view.body, 'Der Arbeitsplan.', 'the work plan');
    await openRow(browser, 'bericht');
    await chip();
    view = await until(browser, 'the same hit again', (s) => s.selected === 'plan' && s.body === 'Der Arbeitsplan.');
  }, prepare()],
];

export { openBrainView, click, until as untilBrain, stored };
