// End-to-end tests of the machine's examination: the environment check, the local GBrain's
// status and the embedding plan, with stand-ins for Bun and GBrain in the temporary home folder.
import { accessSync, constants, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expectEqual, expectTrue, invokeIn, waitFor, writeSettings, AssertionError } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const standIn = join(here, '..', 'fixtures', 'runtime', 'standin.py');
const home = process.env.HOME;
export const bunFolder = join(home, '.bun');
export const gbrainFolder = join(home, '.gbrain');
const standInLog = join(home, 'e2e-runtime-runs.jsonl');

// A stand-in that knows its own path, so Bun's `install -g` places GBrain beside it.
export function installStandIn(path, kind) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, `#!/bin/sh\nKORVANE_STANDIN_LOG='${standInLog}'\nexport KORVANE_STANDIN_LOG\n` +
    `KORVANE_STANDIN_SELF="$0"\nexport KORVANE_STANDIN_SELF\n` +
    `exec /usr/bin/python3 '${standIn}' ${kind} "$@"\n`);
  chmodSync(path, 0o755);
}

// Bun and GBrain below the home folder, GBrain's config.json as given, and settings.json with
// remote profiles (so no set-up dialog is due) and the embeddings assignment.
function prepare(config, settings = {}) {
  return () => {
    cleanUp();
    installStandIn(join(bunFolder, 'bin', 'bun'), 'bun');
    installStandIn(join(bunFolder, 'bin', 'gbrain'), 'gbrain');
    if (config !== undefined) {
      mkdirSync(gbrainFolder, { recursive: true });
      writeFileSync(join(gbrainFolder, 'config.json'), JSON.stringify(config), { mode: 0o600 });
    }
    writeSettings(settings);
  };
}

// The stand-ins would change what later tests find in the home folder.
export function cleanUp() {
  rmSync(bunFolder, { recursive: true, force: true });
  rmSync(gbrainFolder, { recursive: true, force: true });
  rmSync(standInLog, { force: true });
}

// Bun and GBrain below the home folder, as the program looks for them.
export function installBunAndGbrain() {
  installStandIn(join(bunFolder, 'bin', 'bun'), 'bun');
  installStandIn(join(bunFolder, 'bin', 'gbrain'), 'gbrain');
}

// The recorded stand-in runs, oldest first.
export function standInRuns() {
  return existsSync(standInLog)
    ? readFileSync(standInLog, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)) : [];
}

async function withCleanUp(test) {
  try {
    await test();
  } finally {
    cleanUp();
  }
}

// Whether the program's PATH search finds `name`, as `where` would.
function onPath(name) {
  return (process.env.PATH ?? '').split(':').filter(Boolean).some((folder) => {
    try {
      accessSync(join(folder, name), constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// The command's answer as the page received it, as JSON text (so the key order shows).
const answerText = (browser, command) => browser.execute((command) => window.korvane.invoke(command)
  .then((answer) => JSON.stringify(answer), (error) => `rejected: ${error}`), command);

async function openEmbeddings(browser) {
  await waitFor(() => browser.execute(() => !!document.querySelector('.toolbar .gear')), 'the toolbar');
  await (await browser.$('.toolbar .gear')).click();
  await waitFor(() => browser.execute(() => !!document.querySelector('.apply-embeddings')),
    'the embeddings assignment with its apply button');
}

const textOf = (browser, selector) => browser.execute((selector) => {
  const el = document.querySelector(selector);
  return el ? el.textContent.replace(/\s+/g, ' ').trim() : null;
}, selector);

async function applyAndWaitFor(browser, selector, what) {
  await (await browser.$('.apply-embeddings')).click();
  let last;
  try {
    await waitFor(async () => (last = await textOf(browser, selector)) !== null, what);
  } catch (error) {
    throw new AssertionError(`${error.message}; the card showed ${await textOf(browser, '[data-scope="embeddings"]')}`);
  }
  return last;
}

const localEmbeddings = { scope_embeddings: { endpoint_id: 'local', model: '' } };

export const runtimeTests = [
  ['check_environment and local_brain_status answer their records in key order, and the diagnostics report holds both', async (browser) => withCleanUp(async () => {
    const found = (name) => onPath(name);
    expectEqual(await answerText(browser, 'check_environment'), JSON.stringify({
      quick_action_installed: false,
      quick_action_current: false,
      python_bundled: false,
      soffice: found('soffice'),
      pdftotext: found('pdftotext'),
      claude: found('claude'),
      brew: found('brew'),
      local_brain_runtime: 'bun',
      local_brain_runtime_reason: '',
      libreoffice_state: found('soffice') ? 'available' : 'missing',
      pdftotext_state: found('pdftotext') ? 'available' : 'missing',
    }), 'the environment check');

    const gbrain = join(bunFolder, 'bin', 'gbrain');
    expectEqual(await answerText(browser, 'local_brain_status'), JSON.stringify({
      bun: true,
      gbrain: true,
      initialized: true,
      version: '0.9.1',
      runtime: 'bun',
      stdio_url: `stdio:${gbrain} serve`,
    }), 'the local brain status');
    const versionRun = readFileSync(standInLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
      .find((run) => run.kind === 'gbrain');
    expectEqual(versionRun.argv, ['--version'], 'GBrain was asked for its version');
    expectEqual(versionRun.env.PATH.split(':')[0], join(bunFolder, 'bin'), 'with Bun first on its PATH');

    const target = join(home, 'e2e-diagnose.txt');
    rmSync(target, { force: true });
    expectEqual(await invokeIn(browser, 'export_diagnostics', { target }), { ok: target }, 'the report');
    const report = readFileSync(target, 'utf8');
    for (const line of [
      `  LibreOffice:    ${found('soffice') ? 'ja' : 'nein'}`,
      `  pdftotext:      ${found('pdftotext') ? 'ja' : 'nein'}`,
      '  bun:            ja',
      '  gbrain:         ja',
      '  initialisiert:  ja',
      '  Version:        0.9.1',
      '  Python:         /usr/bin/python3',
    ]) {
      expectTrue(report.includes(`${line}\n`), `the report holds "${line}":\n${report}`);
    }
    expectTrue(/  Skript:         \/.*fake_engine\.py\n/.test(report), 'the report names the engine script');
    rmSync(target, { force: true });
  }), prepare({ embedding_model: 'openai:bge-m3', embedding_dimensions: 1024 })],

  ['embedding_plan without config.json fails with its text', async (browser) => withCleanUp(async () => {
    expectEqual(await invokeIn(browser, 'embedding_plan'),
      { rejected: 'Lokales GBrain ist noch nicht initialisiert.', type: 'string' }, 'no config.json');
  }), prepare(undefined)],

  ['applying an unchanged embedding model says so, without a confirmation', async (browser) => withCleanUp(async () => {
    await openEmbeddings(browser);
    const text = await applyAndWaitFor(browser, '[data-scope="embeddings"] p[role="status"], [data-scope="embeddings"] .plan',
      'the answer to the apply');
    expectEqual(text, 'Dieses Embedding-Modell ist bereits aktiv.', 'the noop message');
    expectEqual(await textOf(browser, '[data-scope="embeddings"] .plan'), null, 'no confirmation');
  }), prepare({ embedding_model: 'openai:bge-m3', embedding_dimensions: 1024 }, localEmbeddings)],

  ['applying an embedding model of another width asks for the destructive confirmation', async (browser) => withCleanUp(async () => {
    await openEmbeddings(browser);
    const text = await applyAndWaitFor(browser, '[data-scope="embeddings"] .plan', 'the confirmation');
    expectTrue(text.startsWith('Die Vektorbreite ändert sich'), `the warning, got ${text}`);
    expectTrue(await browser.execute(() => !!document.querySelector('[data-scope="embeddings"] .plan button.danger')),
      'the destructive button');
    const stored = JSON.parse(readFileSync(join(gbrainFolder, 'config.json'), 'utf8'));
    expectEqual(stored.embedding_model, 'openai:text-embedding-3-large', 'config.json untouched by the plan');
  }), prepare({ embedding_model: 'openai:text-embedding-3-large', embedding_dimensions: 3072 }, localEmbeddings)],
];
