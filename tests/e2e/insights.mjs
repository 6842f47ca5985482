// End-to-end tests of the insights: the follow-ups of another program's followups.json, and the
// digest with its webhook on a local receiver, its notification, its export and its status.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { AssertionError, clickWhenStill as clickIn, expectEqual, expectTrue, invokeIn, waitFor, writeSettings } from './harness.mjs';
import { recordCommands, sent } from './push.mjs';
import { cleanUp as removeStandIns, installBunAndGbrain, standInRuns } from './runtime.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const PYTHON = '/usr/bin/python3';
const DATA = join(process.env.XDG_DATA_HOME, 'Korvane');
const DOWNLOADS = join(process.env.HOME, 'Downloads');
const FOLLOWUPS = join(DATA, 'followups.json');
const SETTINGS = join(process.env.XDG_CONFIG_HOME, 'Korvane', 'settings.json');
const BRAIN = process.env.KORVANE_FAKE_BRAIN;
const DREAM_MARKER = join(DATA, 'dream-last-run');

// Starts a helper that says "ready" or its port on the first line of its output.
async function startHelper(args) {
  const child = spawn(PYTHON, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', () => reject(new Error(`${args[0]} ended before it was ready`)));
  });
  return { child, first };
}

// The webhook receiver (the updater tests' server in plain HTTP) with its recording folder.
async function startReceiver() {
  const root = mkdtempSync(join(tmpdir(), 'korvane-e2e-hook-'));
  const { child, first } = await startHelper([join(here, '../fixtures/updater/server.py'), '--http', root]);
  return {
    url: (path) => `http://127.0.0.1:${Number(first)}${path}`,
    received: () => {
      const log = join(root, 'received.jsonl');
      if (!existsSync(log)) return [];
      return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    stop: () => { child.kill(); rmSync(root, { recursive: true, force: true }); },
  };
}

// A notification server on the session bus that notes what the program shows.
export async function startNotifications() {
  const log = join(mkdtempSync(join(tmpdir(), 'korvane-e2e-notify-')), 'shown.jsonl');
  const { child } = await startHelper([join(here, 'notifications.py'), log]);
  return {
    shown: () => (existsSync(log)
      ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)) : []),
    stop: () => { child.kill(); rmSync(dirname(log), { recursive: true, force: true }); },
  };
}

// Follow-ups as another program writes them: members of its own in the store and in the items.
const FOREIGN_FOLLOWUPS = `{
  "owner": {"app": "notizen", "rev": 3},
  "version": 2,
  "items": [
    {"id": "fu-1", "title": "Angebot nachfassen", "text": "Anna anrufen", "due": "2020-01-01",
     "status": "open", "origin": "meeting-17"},
    {"id": "fu-2", "title": "Spaeter", "due": "2999-12-31", "status": "open"},
    {"id": "fu-3", "title": "Erledigt", "due": "2020-01-01", "status": "done"}
  ]
}`;

function storedFollowups() {
  return JSON.parse(readFileSync(FOLLOWUPS, 'utf8'));
}

function writeHistory(entries) {
  mkdirSync(DATA, { recursive: true });
  writeFileSync(join(DATA, 'history.jsonl'), entries.map((e) => `${JSON.stringify(e)}\n`).join(''));
}

async function saveDigestSettings(browser, change) {
  const stored = (await invokeIn(browser, 'get_settings')).ok;
  expectEqual(await invokeIn(browser, 'save_settings', { settings: { ...stored, ...change } }),
    { ok: null }, 'save_settings');
}

let receiver;
let notifications;

// No watch_folders: the program watches its default inbox, as it does for a user who set none.
const writeInsightsSettings = (settings) => writeSettings({ watch_folders: undefined, ...settings });
const storedSettings = () => JSON.parse(readFileSync(SETTINGS, 'utf8'));

// The files in Downloads, without a write's temporary file.
function downloaded() {
  return existsSync(DOWNLOADS) ? readdirSync(DOWNLOADS).filter((name) => !name.startsWith('.')).sort() : [];
}

async function openSettings(browser) {
  await waitFor(() => browser.execute(() => !!document.querySelector('.toolbar .gear')), 'the toolbar');
  await (await browser.$('.toolbar .gear')).click();
  await waitFor(() => browser.execute(() => !!document.querySelector('.settings footer')), 'the settings view');
}

// The texts of the elements of `selector`, blanks folded, once `check` holds for them.
async function untilTexts(browser, selector, check, what) {
  let last;
  const read = () => browser.execute((selector) => [...document.querySelectorAll(selector)]
    .map((el) => el.textContent.replace(/\s+/g, ' ').trim()), selector);
  try {
    await waitFor(async () => check((last = await read())), what);
  } catch (error) {
    throw new AssertionError(`${error.message}; ${selector} showed ${JSON.stringify(last)}`);
  }
  return last;
}


async function typeIn(browser, selector, value, index = 0) {
  const field = (await browser.$$(selector))[index];
  await field.clearValue();
  await field.addValue(value);
}

export const insightsTests = [
  ['the follow-ups of another program are listed, and done keeps what that program wrote', async (browser) => {
    const listed = await invokeIn(browser, 'followups_list');
    expectEqual(listed.ok.map((item) => item.id), ['fu-1', 'fu-2'], 'open follow-ups by due date');
    expectEqual(listed.ok[0], {
      id: 'fu-1', slug: '', title: 'Angebot nachfassen', text: 'Anna anrufen', due: '2020-01-01',
      created: '', status: 'open', notified: false,
    }, 'the first item');

    expectEqual(await invokeIn(browser, 'followup_done', { id: 'fu-1' }), { ok: null }, 'done');
    expectEqual(await invokeIn(browser, 'followup_done', { id: 'fu-9' }),
      { rejected: 'Erinnerung nicht gefunden', type: 'string' }, 'an unknown id');
    const stored = storedFollowups();
    expectEqual(stored.owner, { app: 'notizen', rev: 3 }, 'the other program\'s store member');
    expectEqual(stored.version, 2, 'version');
    expectEqual(stored.items[0].status, 'done', 'the item is done in the file');
    expectEqual(stored.items[0].origin, 'meeting-17', 'the other program\'s item member');
    expectEqual(stored.items.map((item) => item.id), ['fu-1', 'fu-2', 'fu-3'], 'no item lost');
    expectEqual((await invokeIn(browser, 'followups_list')).ok.map((item) => item.id), ['fu-2'],
      'the list after done');
  }, () => {
    mkdirSync(DATA, { recursive: true });
    writeFileSync(FOLLOWUPS, FOREIGN_FOLLOWUPS);
  }],

  ['the digest is notified, posted to its webhook, exported and its run shows in the status', async (browser) => {
    try {
      await saveDigestSettings(browser, {
        digest_webhook_url: ` ${receiver.url('/hooks/digest')}\n`,
        digest_include_contradictions: false,
        digest_include_followups: false,
      });
      const before = (await invokeIn(browser, 'digest_status')).ok;
      expectEqual(before, { enabled: false, last_run: null, frequency: 'weekly' }, 'status before');

      const digest = '2 neue Notizen diese Woche · Extraktion meist: pdf, web';
      expectEqual(await invokeIn(browser, 'run_digest_now'), { ok: `${digest} · Webhook zugestellt` },
        'run_digest_now');
      const posted = receiver.received();
      expectEqual(posted.length, 1, 'one post');
      expectEqual(posted[0].method, 'POST', 'method');
      expectEqual(posted[0].body, JSON.stringify({ text: `**Korvane Rückblick**\n\n${digest}` }), 'body');
      await waitFor(() => notifications.shown().length === 1, 'the notification');
      expectEqual(notifications.shown()[0], { summary: 'Korvane Rückblick', body: digest }, 'notification');

      const after = (await invokeIn(browser, 'digest_status')).ok;
      expectTrue(Number.isInteger(after.last_run) && after.last_run * 1000 > Date.now() - 600000,
        `last_run after the run: ${JSON.stringify(after)}`);

      // A Logic Apps endpoint gets the Adaptive Card.
      await saveDigestSettings(browser, { digest_webhook_url: receiver.url('/x.logic.azure.com/workflows/1') });
      expectEqual(await invokeIn(browser, 'run_digest_now'), { ok: `${digest} · Webhook zugestellt` }, 'card run');
      const card = receiver.received()[1];
      expectEqual(card.body, '{"attachments":[{"content":{"body":[{"text":"**Korvane Rückblick**\\n\\n' +
        `${digest}","type":"TextBlock","wrap":true}],"type":"AdaptiveCard","version":"1.4"},` +
        '"contentType":"application/vnd.microsoft.card.adaptive"}],"type":"message"}', 'card body');

      await saveDigestSettings(browser, { digest_webhook_url: receiver.url('/status/404/') });
      expectEqual(await invokeIn(browser, 'run_digest_now'), { ok: `${digest} · Webhook-Fehler: HTTP 404` },
        'a refused post');

      const exported = await invokeIn(browser, 'export_digest_markdown');
      expectTrue(typeof exported.ok === 'string' && exported.ok.startsWith(`${DOWNLOADS}/korvane-rueckblick-`),
        `export path: ${JSON.stringify(exported)}`);
      expectEqual(readFileSync(exported.ok, 'utf8'), `# Korvane Wochenrückblick\n\n${digest}\n`, 'export');

      // No curl configuration file is left in the private temporary folder.
      const privateTemp = join(process.env.TMPDIR || '/tmp', `korvane-${process.getuid()}`);
      const left = existsSync(privateTemp) ? readdirSync(privateTemp).filter((n) => n.startsWith('korvane-curl-')) : [];
      expectEqual(left, [], 'configuration files left');
    } finally {
      receiver.stop();
      notifications.stop();
    }
  }, async () => {
    const now = Date.now();
    writeHistory([
      { ts: now - 1000, status: 'ok', method: 'pdf', name: 'a.pdf' },
      { ts: now - 2000, status: 'ok', method: 'web', name: 'b' },
      { ts: now - 3000, status: 'failed', method: 'web', name: 'c' },
    ]);
    receiver = await startReceiver();
    notifications = await startNotifications();
  }],

  ['a report card\'s test run saves its report, posts it and shows the path and the delivery line; templates are saved with the view', async (browser) => {
    try {
      await openSettings(browser);
      await recordCommands(browser);
      await clickIn(browser, '.report button.test-report', 0);
      const [line] = await untilTexts(browser, '.report .run-result .line.ok', (t) => t.length > 0 && t[0].includes('Webhook'),
        'the run\'s line');
      const files = downloaded();
      expectEqual(files.length, 1, `one report in Downloads: ${files}`);
      expectTrue(files[0].startsWith('korvane-bericht-Kundenbericht-'), files[0]);
      expectEqual(line, `${join(DOWNLOADS, files[0])} · Webhook zugestellt`, 'path and webhook outcome');
      expectEqual(readFileSync(join(DOWNLOADS, files[0]), 'utf8'),
        '# Kundenbericht\n\n## Frage\n\nWas ist neu bei Acme?\n\n## Antwort\n\nAcme plant einen Umzug.\n\n## Quellen\n\n- Acme\n- umzug-2026\n',
        'the report');
      const posted = receiver.received();
      expectEqual(posted.length, 1, 'one post');
      expectTrue(JSON.parse(posted[0].body).text.startsWith('# Kundenbericht'), 'the posted report');
      await untilTexts(browser, '.report .delivery .line.ok', (t) => t.length === 1 && t[0].startsWith('Webhook: zuletzt zugestellt '),
        'the delivery line after the re-read');
      expectEqual((await sent(browser, 'opener.reveal')).map((args) => args.paths), [[join(DOWNLOADS, files[0])]], 'revealed');

      // The knowledge kind without a label.
      await clickIn(browser, '.report button.test-report', 1);
      await waitFor(() => downloaded().length === 2, 'the knowledge report');
      const knowledge = downloaded().find((name) => name.startsWith('korvane-bericht-Bericht-'));
      expectTrue(knowledge, `the knowledge report's name: ${downloaded()}`);
      const text = readFileSync(join(DOWNLOADS, knowledge), 'utf8');
      expectTrue(text.startsWith('# Bericht\n\n## Kennzahlen (heute)\n\n- **Bestand:** 2 Notizen\n- **Neu/aktualisiert:** 1\n'),
        `the knowledge report: ${text}`);
      expectTrue(text.includes('\n## Das hat sich getan\n\nAcme plant einen Umzug.\n'), `its paragraph: ${text}`);

      // Templates wait for the view's save.
      await clickIn(browser, '.add-template');
      await typeIn(browser, 'input[name="template-label"]', 'Acme');
      await typeIn(browser, 'input[name="template-question"]', 'Was gibt es Neues bei Acme?');
      await clickIn(browser, '.add-draft');
      await typeIn(browser, 'input[name="draft-label"]', 'Protokoll');
      await typeIn(browser, 'textarea[name="draft-body"]', '# Protokoll: [Thema]');
      expectEqual(storedSettings().question_templates ?? [], [], 'nothing stored before the save');
      await clickIn(browser, '.settings footer button.save');
      await waitFor(() => storedSettings().question_templates?.length === 1, 'the saved templates');
      expectEqual(storedSettings().question_templates, [{ label: 'Acme', question: 'Was gibt es Neues bei Acme?' }], 'question templates');
      const [draft] = storedSettings().draft_templates;
      expectEqual([draft.label, draft.body], ['Protokoll', '# Protokoll: [Thema]'], 'the draft template');
      expectTrue(/^[0-9a-f-]{36}$/.test(draft.id), `a new id: ${draft.id}`);
    } finally {
      receiver.stop();
    }
  }, async () => {
    rmSync(DOWNLOADS, { recursive: true, force: true });
    receiver = await startReceiver();
    writeInsightsSettings({
      scheduled_reports: [
        { id: 'kunden', label: ' Kundenbericht ', question: 'Was ist neu bei Acme?', frequency: 'weekly', weekday: 1,
          hour: 8, enabled: true, webhook_url: ` ${receiver.url('/hooks/report')} `, kind: '' },
        { id: 'wissen', label: '', question: '', frequency: 'daily', weekday: 1, hour: 8, enabled: false,
          webhook_url: '', kind: 'knowledge' },
      ],
    });
    const today = new Date().toISOString().slice(0, 10);
    writeFileSync(BRAIN, JSON.stringify({
      answers: {
        '--think': JSON.stringify({ answer: 'Acme plant einen Umzug.', citations: [{ title: 'Acme' }, 'umzug-2026'] }),
        '--list-pages': [{ updated_at: `${today}T08:00:00Z`, type: 'firma' }, { updated_at: '2020-01-01', type: 'person' }],
      },
    }));
  }],

  ['the digest section saves, then shows the digest; its export is revealed', async (browser) => {
    await openSettings(browser);
    await recordCommands(browser);
    await clickIn(browser, 'input[name="digest-enabled"]');
    await clickIn(browser, '.digest-preview');
    const [shown] = await untilTexts(browser, '.digest-result .line.ok', (t) => t.length === 1, 'the digest');
    expectEqual(shown, '1 neue Notiz diese Woche · Extraktion meist: pdf', 'the digest text');
    expectEqual(storedSettings().digest_enabled, true, 'saved before the run');
    await untilTexts(browser, '[data-section="digest"] .last-run', (t) => t[0]?.startsWith('zuletzt: '), 'the last run');

    await clickIn(browser, '.digest-export');
    const [exported] = await untilTexts(browser, '.export-result .line.ok', (t) => t.length === 1, 'the export line');
    expectEqual(exported, '✓ Exportiert und im Dateimanager gezeigt', 'the export line');
    const files = downloaded().filter((name) => name.startsWith('korvane-rueckblick-'));
    expectEqual(files.length, 1, 'one export');
    expectEqual((await sent(browser, 'opener.reveal')).map((args) => args.paths), [[join(DOWNLOADS, files[0])]], 'revealed');
  }, () => {
    rmSync(DOWNLOADS, { recursive: true, force: true });
    writeInsightsSettings({ digest_enabled: false, digest_include_contradictions: false, digest_include_followups: false });
    writeHistory([{ ts: Date.now() - 1000, status: 'ok', method: 'pdf', name: 'a.pdf' }]);
    rmSync(join(DATA, 'digest-last-run'), { force: true });
  }],

  ['the dream section runs a dry run and a real run through GBrain; only the real one is the last run', async (browser) => {
    try {
      await openSettings(browser);
      await untilTexts(browser, '[data-section="dream"] .last-run', (t) => t[0] === 'noch nie gelaufen', 'the dream section');
      const steps = (dry) => [3, 4, 5, 6, 7, 8].map((i) => `{"step": ${i}, "dry_run": ${dry}}`).join('\n');
      let last;
      const shown = async () => (last = await browser.execute(() => document.querySelector('.dream-result')?.textContent.trim() ?? null));
      const untilShown = async (text, what) => {
        try {
          await waitFor(async () => (await shown()) === text, what);
        } catch (error) {
          throw new AssertionError(`${error.message}; the section showed ${JSON.stringify(last)}`);
        }
      };

      await recordCommands(browser);
      await clickIn(browser, '.dream-dry');
      await waitFor(async () => (await sent(browser, 'run_dream')).length === 1, 'the dry run to be asked for');
      await untilShown(steps(true), 'the dry run\'s last six lines');
      expectTrue(!existsSync(DREAM_MARKER), 'no marker after the dry run');
      await untilTexts(browser, '[data-section="dream"] .last-run', (t) => t[0] === 'noch nie gelaufen', 'no last run');

      await clickIn(browser, '.dream-run');
      await waitFor(async () => (await sent(browser, 'run_dream')).length === 2, 'the real run to be asked for');
      await untilShown(steps(false), 'the real run\'s last six lines');
      const marker = Number(readFileSync(DREAM_MARKER, 'utf8'));
      expectTrue(Number.isInteger(marker) && Math.abs(marker * 1000 - Date.now()) < 600000, `the marker: ${marker}`);
      await untilTexts(browser, '[data-section="dream"] .last-run', (t) => t[0]?.startsWith('zuletzt: '), 'the last run');

      const runs = standInRuns().filter((run) => run.kind === 'gbrain' && run.argv[0] === 'dream');
      expectEqual(runs.map((run) => run.argv), [['dream', '--json', '--dry-run'], ['dream', '--json']], 'GBrain\'s runs');
      expectEqual(runs[1].env.PATH.split(':')[0], join(process.env.HOME, '.bun', 'bin'), 'Bun first on its PATH');

      // The switch waits for the view's save.
      await clickIn(browser, 'input[name="dream-enabled"]');
      await clickIn(browser, '.settings footer button.save');
      await waitFor(() => storedSettings().dream_cycle_enabled === true, 'the saved switch');
      expectEqual((await invokeIn(browser, 'dream_status')).ok, { available: true, enabled: true, last_run: marker },
        'dream_status');
    } finally {
      removeStandIns();
    }
  }, () => {
    writeInsightsSettings({ dream_cycle_enabled: false, mcp_http_auth_enabled: true, mcp_http_token: 'e2e-mcp-token' });
    rmSync(DREAM_MARKER, { force: true });
    installBunAndGbrain();
  }],
];
