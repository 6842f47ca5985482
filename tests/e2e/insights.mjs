// End-to-end tests of the insights: the follow-ups of another program's followups.json, and the
// digest with its webhook on a local receiver, its notification, its export and its status.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { expectEqual, expectTrue, invokeIn, waitFor } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const PYTHON = '/usr/bin/python3';
const DATA = join(process.env.XDG_DATA_HOME, 'Korvane');
const DOWNLOADS = join(process.env.HOME, 'Downloads');
const FOLLOWUPS = join(DATA, 'followups.json');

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
async function startNotifications() {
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

      const digest = '2 neue Notizen diese Woche · Top: pdf, web';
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

      // No webhook configuration file is left in the private temporary folder.
      const privateTemp = join(process.env.TMPDIR || '/tmp', `korvane-${process.getuid()}`);
      const left = existsSync(privateTemp) ? readdirSync(privateTemp).filter((n) => n.startsWith('korvane-webhook-')) : [];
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
];
