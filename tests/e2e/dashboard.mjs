// End-to-end tests of the dashboard (figures, brain status, cards, ask panel), its quality boost
// and draft workshop, and the chat, against the real program and the stand-in engine with a
// fixture history and three knowledge-base profiles.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { AssertionError, clickWhenStill, engineRecord, expectEqual, expectTrue, invokeIn, waitFor, writeSettings, WAIT_MS } from './harness.mjs';
import { dropFiles, recordCommands, screenshot, sent } from './push.mjs';

const dataDir = join(process.env.XDG_DATA_HOME, 'Korvane');
const followupsFile = join(dataDir, 'followups.json');
const ahaDone = join(dataDir, 'aha-done');
const historyFile = join(process.env.XDG_DATA_HOME, 'Korvane', 'history.jsonl');
const BRAIN = process.env.KORVANE_FAKE_BRAIN;
const RECORD = process.env.KORVANE_FAKE_ENGINE_RECORD;
const ASKED = `${BRAIN}.asked`;
const downloads = join(process.env.HOME, 'Downloads');
const inputDir = join(process.env.HOME, 'e2e-chat');
const DAY = 86_400_000;

const profiles = [
  { id: 'gbrain-default', name: 'Privat', url: 'https://privat.example.com/mcp' },
  { id: 'arbeit', name: 'Arbeit', url: 'https://arbeit.example.com/mcp' },
  { id: 'verein', name: 'Verein', url: 'https://verein.example.com/mcp' },
];

// Oldest first, as the program appends them; ages in milliseconds before the program starts.
function historyFixture() {
  const line = (age, status, fields = {}) => ({
    aborted: false, chars: null, content: null, error: null, file: null, gbrain: '', method: null,
    name: null, retry: null, slug: null, status, ts: Date.now() - age, ...fields,
  });
  return [
    line(10 * DAY, 'ok', { name: 'alt.pdf', chars: 600000, method: 'claude (via PDF)' }),
    line(6.5 * DAY, 'ok', { name: 'woche.pdf', chars: 400000, method: 'claude, via PDF' }),
    line(3 * DAY, 'failed', { name: 'kaputt.pdf', error: 'Extraktion fehlgeschlagen' }),
    line(2 * DAY, 'skipped', { name: 'egal.md' }),
    line(DAY + 3600000, 'ok', { name: 'gestern.md', chars: 300000, method: 'gpt-4o' }),
    line(3600000, 'skipped', { name: 'vorhin.md' }),
    line(1800000, 'ok', { name: 'neu.md', chars: 200000 }),
  ];
}

// Settings, history and brain as given, written before the program starts.
function prepare({ settings = {}, history = [], brain = {} } = {}) {
  return () => {
    writeSettings({ gbrain_profiles: profiles, watch_folders: undefined, ...settings });
    mkdirSync(dirname(historyFile), { recursive: true });
    writeFileSync(historyFile, history.map((entry) => `${JSON.stringify(entry)}\n`).join(''));
    writeFileSync(BRAIN, JSON.stringify(brain));
    rmSync(ASKED, { force: true });
    rmSync(downloads, { recursive: true, force: true });
    rmSync(inputDir, { recursive: true, force: true });
    mkdirSync(inputDir, { recursive: true });
  };
}

function readBrain() {
  return JSON.parse(readFileSync(BRAIN, 'utf8'));
}

function useBrain(brain) {
  writeFileSync(BRAIN, JSON.stringify(brain));
}

// The questions the stand-in engine was asked, in order, as {url, question}.
function asked() {
  if (!existsSync(ASKED)) return [];
  return readFileSync(ASKED, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

function downloaded() {
  return existsSync(downloads) ? readdirSync(downloads).sort() : [];
}

// Texts of the elements matching each selector, read in one go.
async function texts(browser, selectors) {
  return browser.execute((selectors) => {
    const read = (el) => el.textContent.replace(/\s+/g, ' ').trim();
    return Object.fromEntries(Object.entries(selectors)
      .map(([name, selector]) => [name, [...document.querySelectorAll(selector)].map(read)]));
  }, selectors);
}

// Waits until `check` holds for the texts of `selectors`; a timeout names the last texts seen.
// (No selector may be named "error": the driver takes an answer with that key for its own error.)
async function until(browser, what, selectors, check, timeoutMs = WAIT_MS) {
  let last;
  try {
    await waitFor(async () => check((last = await texts(browser, selectors))), what, timeoutMs);
  } catch (error) {
    throw new AssertionError(`${error.message}; the window showed ${JSON.stringify(last)}`);
  }
  return last;
}

// Clicks the first enabled element of `selector` whose text holds `label`. Cards that finish
// loading move the ones below them, so the click waits for the dashboard to have loaded
// (aria-busy) and for the element to stand still.
async function click(browser, selector, label = '') {
  await waitFor(() => browser.execute(() => !document.querySelector('.dash[aria-busy="true"]')), 'the dashboard to load');
  await clickWhenStill(browser, selector, label);
}

async function type(browser, selector, text) {
  const field = await browser.$(selector);
  await field.waitForEnabled();
  await field.setValue(text);
}

// Texts of the page that look like translation keys of these views nobody translated.
async function rawKeys(browser) {
  return browser.execute(() => {
    const keys = /\b(?:anomalies|ask|chat|contradictions|dashboard|digest|draft|followups|onthisday|privacy|quality|upcoming)\.[A-Za-z_.]*[A-Za-z]\b/g;
    const texts = [document.body.innerText];
    for (const el of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
      texts.push(el.getAttribute('title') ?? '', el.getAttribute('placeholder') ?? '', el.getAttribute('aria-label') ?? '');
    }
    return texts.join('\n').match(keys) ?? [];
  });
}

async function checkedScreenshot(browser, name) {
  expectEqual(await rawKeys(browser), [], `untranslated keys in ${name}`);
  return screenshot(browser, name);
}

async function show(browser, view) {
  await click(browser, '.toolbar nav button', view);
}

const stats = {
  figures: '.stats .figure .value',
  state: '.stats .brain .state',
  label: '.stats .brain .label',
  fleet: '.stats .brain .fleet',
};

export const dashboardTests = [
  ['the dashboard shows the history\'s figures, every brain\'s status and the cards that answered', async (browser) => {
    await recordCommands(browser);
    const seen = await until(browser, 'the figures and the brain status', {
      ...stats,
      recent: '.recent li .name',
      usage: '.usage .usage-row .label',
      counts: '.usage .usage-row .count',
      contradictions: '.contradictions .cx',
      followups: '.followups',
      failures: '.dash .error',
      welcome: '.welcome',
    }, (s) => s.state[0]?.startsWith('online') && s.fleet.length === 1 && s.contradictions.length === 1);
    expectEqual(seen.figures, ['3', '4', '80 %', '1,5 Mio.'], 'pushes in 7 days, total, success rate, characters');
    expectEqual(seen.state, ['online 12 ms'], 'the default brain');
    expectEqual(seen.label, ['Gbrain · 42 Seiten'], 'its label and page count');
    expectEqual(seen.fleet, ['3 von 3 Brains erreichbar · 126 Seiten insgesamt'], 'all brains');
    expectEqual(seen.recent, ['neu.md', 'vorhin.md', 'gestern.md', 'egal.md', 'kaputt.pdf'], 'recent activity');
    expectEqual([seen.usage, seen.counts], [['claude', 'unbekannt', 'gpt-4o'], ['2', '1', '1']],
      'model usage with merged labels');
    expectEqual([seen.followups, seen.failures, seen.welcome], [[], [], []], 'no follow-up card, no error, no welcome');
    await checkedScreenshot(browser, 'dashboard.png');
    // The meeting companion records on Linux: once its status is in, its button is there, with
    // no note against it.
    await waitFor(async () => (await sent(browser, 'meeting_companion_status')).length > 0, 'the meeting status');
    await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    await waitFor(() => browser.execute(() => [...document.querySelectorAll('.actions .meeting button')]
      .some((button) => !button.disabled && button.textContent.includes('Termin'))), 'the meeting button');
    expectEqual(await browser.execute(() => document.querySelectorAll('.actions .unavailable').length), 0,
      'no unavailable note');

    // A contradiction of the default brain "arbeit" opens that brain's page.
    await click(browser, '.contradictions .cx button', 'vertrag-2024');
    await until(browser, 'the brain view', { view: '.toolbar nav button[aria-pressed="true"]' },
      (s) => s.view[0]?.startsWith('Brain'));
    // The brain browser reads the page in the brain the request names.
    if (!(await browser.execute(() => !!document.querySelector('main .placeholder')))) {
      const reads = async () => (await sent(browser, 'brain_get_page')).filter((args) => args.slug === 'vertrag-2024');
      await waitFor(async () => (await reads()).length > 0, 'the page to be read');
      expectEqual([...new Set((await reads()).map((args) => args.profile))], ['arbeit'], 'the brain the page is read in');
    }
    const statsCalls = (await sent(browser, 'brain_contradictions')).map((args) => args.profile);
    expectEqual(statsCalls, ['arbeit'], 'the cards ask the default brain');
  }, prepare({
    settings: { default_gbrain: 'arbeit' },
    history: historyFixture(),
    brain: {
      contradictions: [{ severity: 'high', a: { slug: 'vertrag-2023' }, b: { slug: 'vertrag-2024' } }],
      answers: { '--brain-stats': { online: true, latency_ms: 12, stats: { page_count: 42 } } },
    },
  })],

  ['the ask panel answers with sources, follows up with the conversation, cancels, exports, and asks all brains', async (browser) => {
    await recordCommands(browser);
    await type(browser, '.ask textarea', 'Wer ist Anna?');
    await click(browser, '.ask button.primary', 'Fragen');
    let seen = await until(browser, 'the answer', { turns: '.ask .turn .question', chips: '.ask .turn .sources .chip' },
      (s) => s.turns.length === 1);
    expectEqual(seen.chips, ['anna', 'acme'], 'source chips');
    expectEqual(await browser.$('.ask select').isEnabled(), false, 'the brain stays locked after an answer');

    await type(browser, '.ask textarea', 'Und ihre Firma?');
    await click(browser, '.ask button.primary', 'Fragen');
    await until(browser, 'the follow-up', { turns: '.ask .turn .question' }, (s) => s.turns.length === 2);
    const prompts = asked().map((entry) => entry.question);
    expectEqual(prompts[0], 'Wer ist Anna?', 'the first question as typed');
    expectEqual(prompts[1], 'Bisheriger Gesprächsverlauf (nutze ihn nur, um Bezüge in der neuen Frage wie "das", "dabei", "er" aufzulösen):\n'
      + '[Frage] Wer ist Anna?\n[Antwort] Anna arbeitet bei [[acme]].\n\n[Neue Frage] Und ihre Firma?', 'the follow-up prompt');

    // A question that hangs is cancelled.
    useBrain({ ...readBrain(), steps_by_value: { 'Was hängt?': 'hang' } });
    await click(browser, '.ask button', 'Neues Gespräch');
    await type(browser, '.ask textarea', 'Was hängt?');
    await click(browser, '.ask button.primary', 'Fragen');
    await until(browser, 'the running question', { thinking: '.ask .thinking' }, (s) => s.thinking.length === 1);
    await click(browser, '.ask button', 'Abbrechen');
    seen = await until(browser, 'the cancel', { failure: '.ask .ask-error' }, (s) => s.failure.length === 1);
    expectEqual(seen.failure, ['Anfrage wurde abgebrochen'], 'the cancel message');
    expectEqual(await browser.$('.ask textarea').getValue(), 'Was hängt?', 'the input kept');

    // The export lands in Downloads and is shown in the file manager.
    await browser.$('.ask textarea').clearValue();
    await type(browser, '.ask textarea', 'Wer ist Anna?');
    await click(browser, '.ask button.primary', 'Fragen');
    await until(browser, 'the answer again', { turns: '.ask .turn' }, (s) => s.turns.length === 1);
    await click(browser, '.ask .turn button.export', 'Exportieren');
    await waitFor(async () => (await sent(browser, 'opener.reveal')).length === 1, 'the reveal');
    const files = downloaded();
    expectTrue(files.length === 1 && /^korvane-antwort-\d+\.md$/.test(files[0]), `the export: ${files}`);
    const exported = readFileSync(join(downloads, files[0]), 'utf8');
    expectEqual(exported, '## Frage\n\nWer ist Anna?\n\n## Antwort\n\nAnna arbeitet bei [[acme]].\n\n## Quellen\n\n- anna\n- acme\n',
      'the exported text');
    expectEqual((await sent(browser, 'opener.reveal'))[0].paths, [join(downloads, files[0])], 'the revealed file');

    // All brains: one section per brain, the selector locked until "Neues Gespräch".
    await click(browser, '.ask button', 'Neues Gespräch');
    await browser.$('.ask select').selectByAttribute('value', '__all__');
    await type(browser, '.ask textarea', 'Wer ist Anna?');
    await click(browser, '.ask button.primary', 'Fragen');
    seen = await until(browser, 'the answer of all brains', { sections: '.ask .turn .markdown h3', brains: '.ask .turn .sources .chip .brain' },
      (s) => s.sections.length > 0);
    expectEqual(seen.sections, ['Privat', 'Arbeit', 'Verein'], 'one section per brain');
    await checkedScreenshot(browser, 'dashboard-ask.png');
    expectEqual(seen.brains, ['Privat', 'Privat', 'Arbeit', 'Arbeit', 'Verein', 'Verein'], 'sources carry their brain');
    expectEqual(await browser.$('.ask select').isEnabled(), false, 'locked while the conversation runs');
    await click(browser, '.ask button', 'Neues Gespräch');
    expectEqual(await browser.$('.ask select').isEnabled(), true, 'free again after "Neues Gespräch"');
  }, prepare({
    history: historyFixture(),
    brain: { answers: { '--think': { answer: 'Anna arbeitet bei [[acme]].', citations: ['anna', { slug: 'acme' }] } } },
  })],

  ['the quality boost asks 7 questions for 10 minutes, keeps the answers of a failed save and saves them again', async (browser) => {
    // The gap finder first: its list is dropped once the boost saved answers.
    await click(browser, '.digest button', 'Lücken finden');
    let seen = await until(browser, 'the gaps', { gaps: '.digest .gaps li' }, (s) => s.gaps.length > 0);
    expectEqual(seen.gaps, ['Preise', 'Termine', 'Kunden'], 'the first three gaps');

    await click(browser, '.digest button', 'Brain verbessern');
    await click(browser, '.dialog .plan', '10 Minuten');
    await until(browser, 'the first question', { progress: '.dialog .progress-line' }, (s) => s.progress[0] === 'Frage 1 von 7');
    expectEqual(engineRecord()?.argv, ['--quality-boost', '7'], 'the engine asked for seven questions');
    await checkedScreenshot(browser, 'quality-boost.png');
    await type(browser, '.dialog textarea', 'Bei ACME');
    await click(browser, '.dialog button', 'Weiter');
    await click(browser, '.dialog button', 'Überspringen');
    await type(browser, '.dialog textarea', 'Im Mai');

    // The first save fails: the answers stay and are offered again.
    useBrain({ ...readBrain(), steps_by_url: { 'https://privat.example.com/mcp': 'stderr:{"error": "Brain gesperrt"};exit:1' } });
    await click(browser, '.dialog button', 'Jetzt speichern');
    seen = await until(browser, 'the error phase', { failure: '.dialog .error' }, (s) => s.failure.length === 1);
    expectTrue(seen.failure[0].includes('Brain gesperrt'), `the save's error: ${seen.failure}`);
    const { steps_by_url: _gone, ...brain } = readBrain();
    useBrain(brain);
    await click(browser, '.dialog button.primary', 'Jetzt speichern');
    seen = await until(browser, 'the done phase', { done: '.dialog .done' }, (s) => s.done.length === 1);
    expectEqual(seen.done, ['✓ 2 Antworten gespeichert'], 'two answers saved');
    expectEqual(readBrain().quality_answers, [
      { answer: 'Bei ACME', question: 'Was fehlt zu eins?', topic: 'eins' },
      { answer: 'Im Mai', question: 'Was fehlt zu drei?', topic: 'drei' },
    ], 'what the engine stored');
    await click(browser, '.dialog button', 'Schließen');
    await until(browser, 'the gap finder again', { find: '.digest button' }, (s) => s.find.includes('Lücken finden'));
  }, prepare({
    history: historyFixture(),
    brain: {
      answers: {
        '--think': { gaps: ['Preise', 'Termine', 'Kunden', 'Verträge'] },
        '--quality-boost': {
          questions: ['eins', 'zwei', 'drei', 'vier', 'fünf', 'sechs', 'sieben']
            .map((topic) => ({ topic, question: `Was fehlt zu ${topic}?` })),
        },
      },
    },
  })],

  ['the draft workshop writes an English draft and exports it as Markdown, and as Word only with LibreOffice', async (browser) => {
    await click(browser, '.actions button', 'Draft');
    const options = await until(browser, 'the templates', { options: '#draft-template option' }, (s) => s.options.length > 0);
    await until(browser, 'the user\'s templates', { options: '#draft-template option' }, (s) => s.options.length === 5);
    expectEqual((await texts(browser, { options: '#draft-template option' })).options,
      ['Proposal', 'Status report', 'Client letter', 'Project summary', 'Memo'], 'the built-in templates and the user\'s');
    await type(browser, '#draft-context', 'CRM rollout for ACME');
    await click(browser, '.dialog button.create');
    const seen = await until(browser, 'the draft', { preview: '.dialog .preview h1' }, (s) => s.preview.length === 1);
    expectEqual(seen.preview, ['Proposal: CRM rollout'], 'the draft shown');
    const prompt = asked().at(-1);
    expectEqual(prompt.url, 'https://privat.example.com/mcp', 'written by the default brain');
    expectTrue(prompt.question.startsWith('Create a document draft from my second brain.')
      && prompt.question.includes('---\n# Proposal: [project]\n\n**To:** [client]\n**Date:** [date]\n\n## Starting point')
      && prompt.question.includes('\nAssignment/context: CRM rollout for ACME\n'), `the English prompt: ${prompt.question}`);

    await checkedScreenshot(browser, 'draft-workshop.png');
    await click(browser, '.dialog button.export-md');
    await until(browser, 'the export message', { done: '.dialog .exported' }, (s) => s.done.length === 1);
    const markdown = downloaded().filter((name) => name.endsWith('.md'));
    expectTrue(markdown.length === 1 && /^korvane-entwurf-Proposal-\d+\.md$/.test(markdown[0]), `the Markdown file: ${markdown}`);
    expectEqual(readFileSync(join(downloads, markdown[0]), 'utf8'),
      '# Proposal: CRM rollout\n\n## Sources\n\n- acme\n', 'the exported text');

    await click(browser, '.dialog button.export-docx');
    const libreOffice = ['soffice', 'libreoffice'].some((name) => (process.env.PATH ?? '').split(':')
      .some((dir) => existsSync(join(dir, name))));
    if (libreOffice) {
      await waitFor(() => downloaded().some((name) => name.endsWith('.docx')), 'the Word file');
    } else {
      // The error stands beside the export buttons and names what is missing.
      const error = await until(browser, 'the conversion\'s error', { failure: '.dialog .footer .draft-error' }, (s) => s.failure.length === 1);
      expectTrue(error.failure[0].includes('LibreOffice'), `the error names LibreOffice: ${error.failure[0]}`);
      expectEqual(downloaded().filter((name) => name.endsWith('.docx')), [], 'no Word file');
    }
  }, prepare({
    settings: { language: 'en', draft_templates: [{ id: 'u1', label: 'Memo', body: '# Memo' }, { id: 'u2', label: 'Empty', body: ' ' }] },
    history: historyFixture(),
    brain: { answers: { '--think': { answer: '# Proposal: CRM rollout', citations: ['acme'] } } },
  })],

  ['with no history the welcome block stands in; the chat asks, pushes drops once and stores a correction', async (browser) => {
    const start = await until(browser, 'the welcome block', { welcome: '.welcome h2', ask: '.ask h2', stats: '.stats', digest: '.digest' },
      (s) => s.welcome[0] === 'Willkommen bei Korvane');
    expectEqual(start, { welcome: ['Willkommen bei Korvane'], ask: ['Frag dein Brain'], stats: [], digest: [] },
      'the welcome block instead of stats, cards and digest');
    await recordCommands(browser);

    await show(browser, 'Chat');
    await type(browser, '.chat .composer textarea', 'Wer ist Anna?');
    await click(browser, '.chat .composer button.send');
    await until(browser, 'the first answer', { replies: '.chat .reply .markdown' }, (s) => s.replies.length === 1);
    await type(browser, '.chat .composer textarea', 'Und ihr Team?');
    await click(browser, '.chat .composer button.send');
    await until(browser, 'the second answer', { replies: '.chat .reply .markdown' }, (s) => s.replies.length === 2);
    expectTrue(asked()[1].question.includes('[Frage] Wer ist Anna?\n') && asked()[1].question.endsWith('[Neue Frage] Und ihr Team?'),
      `the follow-up carries the first turn: ${asked()[1].question}`);

    // A dropped file is pushed and named in the next question; a voice memo fails at once.
    const report = join(inputDir, 'Quartalsbericht.md');
    writeFileSync(report, 'Umsatz gestiegen\n');
    const memo = join(inputDir, 'memo.m4a');
    writeFileSync(memo, 'RIFF');
    await dropFiles(browser, [report, memo]);
    let seen = await until(browser, 'both uploads ended', { done: '.chat .upload.status-done .name', failed: '.chat .upload.status-failed .name' },
      (s) => s.done.length + s.failed.length === 2);
    expectEqual(seen, { done: ['Quartalsbericht.md'], failed: ['memo.m4a'] }, 'the uploads');
    await type(browser, '.chat .composer textarea', 'Was steht drin?');
    await click(browser, '.chat .composer button.send');
    await until(browser, 'the third answer', { replies: '.chat .reply .markdown' }, (s) => s.replies.length === 3);
    await checkedScreenshot(browser, 'chat.png');
    expectTrue(asked()[2].question.startsWith('Beziehe dich auf die gerade hochgeladenen Dateien: Quartalsbericht\n\n'),
      `the attachment named: ${asked()[2].question}`);

    // Leaving and coming back pushes nothing again.
    await show(browser, 'Übersicht');
    await show(browser, 'Chat');
    seen = await until(browser, 'the thread again', { uploads: '.chat .upload', replies: '.chat .reply .markdown' },
      (s) => s.replies.length === 3);
    expectEqual(seen.uploads.length, 2, 'the two upload rows, no new one');
    expectEqual((await sent(browser, 'start_auto_session')).map((args) => args.files), [[report], [memo]], 'each drop pushed once');

    // A correction of the first answer is stored as a quick note. The thread scrolls to its end
    // once it is back, and answers off screen take their height when they come into view: a
    // click aimed before the button stands still lands wherever the page moved meanwhile.
    await clickWhenStill(browser, '.chat .reply button.feedback', 0);
    await type(browser, '.chat .correction textarea', 'Anna leitet das Team.');
    await click(browser, '.chat .correction button.submit', 'Korrektur speichern');
    await until(browser, 'the thanks', { thanks: '.chat .thanks' }, (s) => s.thanks.length === 1);
    // The stand-in's answer as the engine printed it, line end included.
    const answer = 'Antwort von https://privat.example.com/mcp: Wer ist Anna?\n';
    expectEqual(engineRecord()?.push_text, {
      text: `# Korrektur einer Antwort\n\n**Frage:** Wer ist Anna?\n\n**Bisherige Antwort:**\n${answer}\n\n**Korrektur:**\nAnna leitet das Team.`,
      type: null,
    }, 'the quick note');
  }, prepare()],

  ['the follow-ups card lists the due items of another program\'s followups.json, and "Erledigt" keeps its members', async (browser) => {
    try {
      const seen = await until(browser, 'the follow-ups card', { rows: '.followups li.fu .text', when: '.followups li.fu .when' },
        (s) => s.rows.length === 2);
      expectEqual(seen.rows, ['Anna anrufen', 'Vertrag prüfen'], 'the due items, overdue first; none beyond a week, none done');
      await click(browser, '.followups li.fu button', 'Erledigt');
      await until(browser, 'the item to leave the card', { rows: '.followups li.fu .text' },
        (s) => s.rows.length === 1 && s.rows[0] === 'Vertrag prüfen');
      const stored = JSON.parse(readFileSync(followupsFile, 'utf8'));
      expectEqual(stored.owner, { app: 'notizen', rev: 3 }, 'the other program\'s store member');
      expectEqual(stored.items.map((item) => [item.id, item.status]),
        [['fu-1', 'done'], ['fu-2', 'open'], ['fu-3', 'open'], ['fu-4', 'done']], 'every item, the first done');
      expectEqual(stored.items[0].origin, 'meeting-17', 'the other program\'s item member');
    } finally {
      rmSync(followupsFile, { force: true });
    }
  }, () => {
    prepare({ history: historyFixture() })();
    const soon = new Date(Date.now() + 2 * DAY);
    const pad = (n) => String(n).padStart(2, '0');
    writeFileSync(followupsFile, JSON.stringify({
      owner: { app: 'notizen', rev: 3 },
      items: [
        { id: 'fu-1', title: 'Angebot', text: 'Anna anrufen', due: '2020-01-01', status: 'open', origin: 'meeting-17' },
        { id: 'fu-2', text: 'Vertrag prüfen', due: `${soon.getFullYear()}-${pad(soon.getMonth() + 1)}-${pad(soon.getDate())}`, status: 'open' },
        { id: 'fu-3', text: 'Später', due: '2999-12-31', status: 'open' },
        { id: 'fu-4', text: 'Erledigt', due: '2020-01-01', status: 'done' },
      ],
    }, null, 2));
  }],

  ['with 50 successful pushes the aha card offers the brain\'s questions once, and a click asks one', async (browser) => {
    const seen = await until(browser, 'the aha card', { body: '.aha p', show: '.aha button.show' }, (s) => s.show.length === 1);
    expectEqual(seen.body, ['Dein Brain ist groß genug für überraschende Fragen. Lass dir zeigen, welche Zusammenhänge darin stecken.'],
      'the offer');
    expectTrue(!existsSync(ahaDone), 'no done marker before the questions are shown');
    await click(browser, '.aha button.show', 'Fragen zeigen');
    const shown = await until(browser, 'the questions', { questions: '.aha button.question' }, (s) => s.questions.length === 2);
    expectEqual(shown.questions, ['Wer arbeitet mit Anna?', 'Was plant Acme?'], 'the stand-in\'s questions with text');
    await waitFor(() => existsSync(ahaDone), 'the done marker');
    expectEqual(readFileSync(ahaDone, 'utf8'), '1', 'the done marker');
    await click(browser, '.aha button.question', 'Was plant Acme?');
    await until(browser, 'the answer in the ask panel', { turns: '.ask .turn .question' }, (s) => s.turns.length === 1);
    expectEqual(asked().map((entry) => entry.question), ['Was plant Acme?'], 'the question asked');
    expectTrue(await browser.execute(() => !!document.querySelector('.aha')), 'the card stays after a click');
  }, () => {
    prepare({
      history: Array.from({ length: 50 }, (_, i) => ({ ts: Date.now() - i * 60000, status: 'ok', name: `n${i}.md`, chars: 10 })),
      brain: { aha_questions: ['Wer arbeitet mit Anna?', '  ', 'Was plant Acme?'] },
    })();
    rmSync(ahaDone, { force: true });
  }],

  ['after the aha questions were shown the card stays away at the next start', async (browser) => {
    await until(browser, 'the figures', stats, (s) => s.figures.length === 4);
    expectEqual(await invokeIn(browser, 'aha_status'), { ok: { eligible: false } }, 'aha_status');
    expectTrue(await browser.execute(() => !document.querySelector('.aha')), 'no aha card');
  }, prepare({
    history: Array.from({ length: 50 }, (_, i) => ({ ts: Date.now() - i * 60000, status: 'ok', name: `n${i}.md`, chars: 10 })),
  })],
];
export { historyFixture, prepare };
