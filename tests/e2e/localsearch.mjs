// End-to-end tests of the local search: the main window's offer and brain setup sheets, the
// servers at set-up and at exit, the onboarding's local setup with local search, and Ollama in
// the embeddings assignment.
//
// scripts/test.d/e2e gives the program free ports for the two servers (KORVANE_EMBED_PORT,
// KORVANE_RERANK_PORT), points the download hosts at 127.0.0.1:KORVANE_E2E_DOWNLOAD_PORT, where
// these tests run tests/fixtures/downloads/server.py, and names the stand-in `ollama`
// (KORVANE_TOOL_OLLAMA), which these tests write.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { AssertionError, expectEqual, expectTrue, invokeIn, waitFor, WAIT_MS } from './harness.mjs';
import { prepare, pageReady } from './push.mjs';
import { click, choose, openSettings, textOf, untilText } from './settingsview.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixtures = join(here, '..', 'fixtures');
const PYTHON = '/usr/bin/python3';
const home = process.env.HOME;
const dataDir = join(process.env.XDG_DATA_HOME, 'Korvane');
const stateDir = join(process.env.XDG_STATE_HOME, 'Korvane');
const program = join(dataDir, 'llama', 'bin', 'build', 'bin', 'llama-server');
const models = join(dataDir, 'llama', 'models');
const work = join(home, 'e2e-localsearch');
const llamaRecord = join(work, 'llama-record.jsonl');
const downloads = join(work, 'downloads');
const settingsFile = join(process.env.XDG_CONFIG_HOME, 'Korvane', 'settings.json');
const bunFolder = join(home, '.bun');
const gbrainFolder = join(home, '.gbrain');
const ollama = process.env.KORVANE_TOOL_OLLAMA;
const ollamaStore = join(work, 'ollama-models');
const embedPort = Number(process.env.KORVANE_EMBED_PORT);
const rerankPort = Number(process.env.KORVANE_RERANK_PORT);
const localRerankerUrl = 'http://127.0.0.1:8767/v1';

const stored = () => JSON.parse(readFileSync(settingsFile, 'utf8'));
const sha = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

// The stand-in llama-server as a program that records its command lines into the work folder.
function launcher() {
  const script = join(fixtures, 'speech', 'llama_server.py');
  return [
    `#!${PYTHON}`,
    'import os, runpy, sys',
    `os.environ.setdefault("KORVANE_FAKE_LLAMA_RECORD", ${JSON.stringify(llamaRecord)})`,
    `sys.argv[0] = ${JSON.stringify(script)}`,
    `runpy.run_path(${JSON.stringify(script)}, run_name="__main__")`,
  ].join('\n') + '\n';
}

function freshWork() {
  rmSync(join(dataDir, 'llama'), { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
}

// The server program and both models in place, as after an installation.
function installFiles() {
  mkdirSync(dirname(program), { recursive: true });
  writeFileSync(program, launcher());
  chmodSync(program, 0o755);
  mkdirSync(models, { recursive: true });
  writeFileSync(join(models, 'bge-m3.gguf'), 'GGUF embed');
  writeFileSync(join(models, 'bge-reranker-v2-m3.gguf'), 'GGUF rerank');
}

function placeStandIn(kind) {
  const path = join(bunFolder, 'bin', kind);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, '#!/bin/sh\nKORVANE_STANDIN_SELF="$0"\nexport KORVANE_STANDIN_SELF\n'
    + `exec ${PYTHON} '${join(fixtures, 'runtime', 'standin.py')}' ${kind} "$@"\n`);
  chmodSync(path, 0o755);
}

// Bun and an initialised GBrain below the home folder (stand-ins), so local_brain_status reports
// a working local brain.
function installBrain() {
  removeBrain();
  placeStandIn('bun');
  placeStandIn('gbrain');
  mkdirSync(gbrainFolder, { recursive: true });
  writeFileSync(join(gbrainFolder, 'config.json'), '{}', { mode: 0o600 });
}

// Only the Bun stand-in: no GBrain yet, which its `install -g` places beside it. Without Bun the
// status would fall back to the machine's own Node and ask its real npm for the global prefix,
// which can take longer than a wait for the sheet on a loaded machine.
function installBunOnly() {
  removeBrain();
  placeStandIn('bun');
}

function removeBrain() {
  rmSync(bunFolder, { recursive: true, force: true });
  rmSync(gbrainFolder, { recursive: true, force: true });
}

// The stand-in download host: the release archive holding the stand-in server, its published
// digest, and both models with the hub's digests.
let downloadHost;
function publishDownloads() {
  mkdirSync(downloads, { recursive: true });
  const asset = 'llama-b9949-bin-ubuntu-x64.zip';
  execFileSync(PYTHON, [join(fixtures, 'downloads', 'make_zip.py'), join(downloads, asset),
    JSON.stringify([{ name: 'build/bin/llama-server', data: launcher(), mode: '755' }])]);
  writeFileSync(join(downloads, 'release-b9949.json'),
    JSON.stringify({ assets: [{ name: asset, digest: `sha256:${sha(join(downloads, asset))}` }] }));
  for (const [name, size] of [['bge-m3-Q4_K_M.gguf', 2 << 20], ['bge-reranker-v2-m3-Q4_K_M.gguf', 1 << 20]]) {
    const body = Buffer.alloc(size, 5);
    body.write('GGUF');
    writeFileSync(join(downloads, name), body);
    writeFileSync(join(downloads, `${name}.sha256`), sha(join(downloads, name)));
  }
  downloadHost = spawn(PYTHON, [join(fixtures, 'downloads', 'server.py'), downloads,
    process.env.KORVANE_E2E_DOWNLOAD_PORT], { stdio: ['ignore', 'pipe', 'inherit'] });
}

function records() {
  if (!existsSync(llamaRecord)) return [];
  return readFileSync(llamaRecord, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    .filter((entry) => 'argv' in entry);
}

// The recorded server of each kind: { embed, rerank }, each { pid, port } or undefined.
function servers() {
  const found = {};
  for (const { argv, pid } of records()) {
    const kind = argv.includes('--reranking') ? 'rerank' : 'embed';
    found[kind] = { pid, port: Number(argv[argv.indexOf('--port') + 1]), argv };
  }
  return found;
}

function processGone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch {
    return true;
  }
}

// A server that outlived its test would answer the next test's health probe.
function endServers() {
  downloadHost?.kill();
  downloadHost = undefined;
  for (const { pid } of records()) {
    if (!processGone(pid)) process.kill(pid, 'SIGKILL');
  }
}

// The program's own exit: quit_app ends the event loop and the exit handler stops the servers.
// The session ends with the program, so the call itself may fail.
async function quitAndExpectServersGone(browser, pids) {
  await browser.execute(() => { window.korvane.invoke('quit_app'); }).catch(() => {});
  for (const pid of pids) await waitFor(() => processGone(pid), `the exit to end server ${pid}`);
  // Each stop removes its pid file a moment after its server has been reaped.
  await waitFor(() => !existsSync(join(stateDir, 'embed-server.pid')) && !existsSync(join(stateDir, 'rerank-server.pid')),
    'the pid files removed');
}

async function always(test, cleanUp) {
  try {
    await test();
  } finally {
    cleanUp();
  }
}

const sheet = (label) => `[role="dialog"][aria-label="${label}"]`;
const offerSheet = sheet('Lokale Suche aktivieren');
const brainSheet = sheet('Brain einrichten');

// The first wait for a sheet spans the program's start and the page's checks (which run the
// stand-ins), so it may take a loaded machine long.
async function sheetShown(browser, selector, shown, what, timeoutMs = WAIT_MS) {
  await waitFor(() => browser.execute((s) => !!document.querySelector(s), selector).then((v) => v === shown), what,
    timeoutMs);
}

// Collects the page's "local-search-progress" events from now on.
async function collectProgress(browser) {
  await browser.execute(() => window.korvane.listen('local-search-progress',
    (payload) => (window.e2eSearchProgress ??= []).push(payload)));
}
const progressSeen = (browser) => browser.execute(() => window.e2eSearchProgress ?? []);
const phasesOf = (events) => events.map((e) => e.phase).filter((phase, i, all) => all.indexOf(phase) === i);

// The button of `selector` whose text holds `label`, clicked.
async function clickText(browser, selector, label) {
  await waitFor(() => browser.execute((selector, label) => {
    const button = [...document.querySelectorAll(selector)].find((b) => b.textContent.includes(label) && !b.disabled);
    button?.click();
    return !!button;
  }, selector, label), `the button "${label}"`);
}

// A remote default brain with a local profile beside it: no brain setup due, the offer is.
const offerSettings = {
  gbrain_profiles: [
    { id: 'gbrain-default', name: 'Privat', url: 'https://privat.example.com/mcp' },
    { id: 'lokal', name: 'Lokal', url: 'stdio:/nowhere/gbrain serve' },
  ],
  default_gbrain: 'gbrain-default',
  scope_embeddings: { endpoint_id: '', model: '' },
  scope_reranker: { endpoint_id: '', model: '' },
  reranker_url: 'https://rerank.example.org/v1',
};

export const localSearchTests = [
  ['the local-search offer installs the servers with progress, both scopes become "local", both servers run', async (browser) => always(async () => {
    await pageReady(browser, 'Übersicht');
    await sheetShown(browser, offerSheet, true, 'the local-search offer');
    expectEqual(await textOf(browser, `${offerSheet} h2`), 'Lokale Suche jetzt verfügbar', 'its title');
    await collectProgress(browser);
    await clickText(browser, `${offerSheet} button`, 'Lokale Suche einrichten');
    let outcome;
    await waitFor(async () => {
      outcome = await browser.execute((s) => {
        const open = document.querySelector(s);
        return open ? open.querySelector('.error')?.textContent.trim() ?? 'busy' : 'closed';
      }, offerSheet);
      return outcome !== 'busy';
    }, 'the set-up to end');
    expectEqual(outcome, 'closed', 'the set-up applied to the local brain');

    const events = await progressSeen(browser);
    expectEqual(phasesOf(events), ['binary', 'embed', 'rerank', 'start'], 'the phases in order');
    expectEqual(events.at(-1), { phase: 'start', pct: 100, note: 'Suche wird gestartet' }, 'the last event');
    const saved = stored();
    expectEqual([saved.scope_embeddings, saved.scope_reranker],
      [{ endpoint_id: 'local', model: '' }, { endpoint_id: 'local', model: '' }], 'both scopes on disk');
    expectEqual([saved.embedding_provider, saved.reranker_provider], ['local', 'local'], 'the providers derived');
    expectEqual(saved.reranker_url, localRerankerUrl, 'the local reranker URL over the stored one');
    expectEqual(saved.local_search_offer_dismissed, true, 'the offer answered');
    const brainConfig = JSON.parse(readFileSync(join(gbrainFolder, 'config.json'), 'utf8'));
    expectEqual([brainConfig.embedding_model, brainConfig.embedding_dimensions], ['openai:bge-m3', 1024],
      'the local embedding model applied to GBrain');

    const { embed, rerank } = servers();
    expectEqual([embed?.port, rerank?.port], [embedPort, rerankPort], 'both stand-in servers on their ports');
    expectEqual(embed.argv.slice(-3), ['--embedding', '--pooling', 'cls'], 'the embedding server');
    expectEqual(rerank.argv.slice(-3), ['--reranking', '--pooling', 'rank'], 'the reranker server');
    expectEqual((await invokeIn(browser, 'local_search_status')).ok, {
      binary: true, embed_model: true, rerank_model: true, embed_running: true, rerank_running: true,
    }, 'local_search_status');
    await quitAndExpectServersGone(browser, [embed.pid, rerank.pid]);
  }, endServers), () => { prepare(offerSettings)(); freshWork(); installBrain(); publishDownloads(); }],

  ['"Später / nicht nötig" stores the dismissal and nothing else', async (browser) => always(async () => {
    await pageReady(browser, 'Übersicht');
    await sheetShown(browser, offerSheet, true, 'the local-search offer');
    const chosen = ({ scope_embeddings, scope_reranker, reranker_url, default_gbrain, gbrain_profiles }) =>
      ({ scope_embeddings, scope_reranker, reranker_url, default_gbrain, urls: gbrain_profiles.map((p) => p.url) });
    const before = chosen(stored());
    await clickText(browser, `${offerSheet} button`, 'Später / nicht nötig');
    await sheetShown(browser, offerSheet, false, 'the offer to close');
    await waitFor(() => stored().local_search_offer_dismissed === true, 'the dismissal on disk');
    expectEqual(chosen(stored()), before, 'the choices otherwise');
    expectEqual(records(), [], 'no server started');
  }, endServers), () => { prepare(offerSettings)(); freshWork(); installBrain(); }],

  // Runs on the settings the test before left.
  ['after a restart the dismissed offer stays away', async (browser) => always(async () => {
    expectEqual(stored().local_search_offer_dismissed, true, 'the dismissal of the test before');
    await pageReady(browser, 'Übersicht');
    // The page decides once its settings are read; give it time to be wrong.
    await browser.pause(2000);
    expectEqual(await browser.execute((s) => !!document.querySelector(s), offerSheet), false, 'no offer');
  }, endServers), () => { freshWork(); installBrain(); }],

  ['with "local" and the files present set-up starts both servers; privacy reports them; the exit ends them', async (browser) => always(async () => {
    await pageReady(browser, 'Übersicht');
    await waitFor(() => servers().embed && servers().rerank, 'both servers started at set-up')
      .catch((error) => { throw new AssertionError(`${error.message}; started: ${JSON.stringify(servers())}`); });
    const { embed, rerank } = servers();
    await waitFor(async () => {
      const status = (await invokeIn(browser, 'local_search_status')).ok;
      return status.embed_running && status.rerank_running;
    }, 'both servers healthy');
    const privacy = (await invokeIn(browser, 'privacy_status')).ok;
    expectEqual(privacy.search, {
      state: 'local', embedding_provider: 'local', reranker_provider: 'local', embed_running: true, rerank_running: true,
    }, 'the privacy status');
    expectTrue(existsSync(join(stateDir, 'embed-server.pid')) && existsSync(join(stateDir, 'rerank-server.pid')),
      'the pid files written');
    expectEqual(await browser.execute((s) => !!document.querySelector(s), offerSheet), false,
      'no offer with local search in use');
    await quitAndExpectServersGone(browser, [embed.pid, rerank.pid]);
  }, endServers), () => {
    // As a save leaves it: the bindings and the providers derived from them.
    prepare({ ...offerSettings, scope_embeddings: { endpoint_id: 'local', model: '' }, embedding_provider: 'local',
      scope_reranker: { endpoint_id: 'local', model: '' }, reranker_provider: 'local' })();
    freshWork(); installFiles(); installBrain();
  }],

  ['"Local" with a capital starts no server at set-up', async (browser) => always(async () => {
    await pageReady(browser, 'Übersicht');
    await browser.pause(2000);
    expectEqual(records(), [], 'no server started');
    expectEqual(stored().embedding_provider, 'Local', 'the provider as written');
    const status = (await invokeIn(browser, 'local_search_status')).ok;
    expectEqual([status.binary, status.embed_running, status.rerank_running], [true, false, false], 'the status');
  }, endServers), () => {
    prepare({ ...offerSettings, scope_embeddings: { endpoint_id: 'Local', model: '' }, embedding_provider: 'Local',
      scope_reranker: { endpoint_id: 'local', model: '' }, reranker_provider: 'local',
      local_search_offer_dismissed: true })();
    freshWork(); installFiles();
  }],

  ['with the default brain without a URL and no GBrain the brain setup installs through the stand-ins and makes the existing stdio profile the default', async (browser) => always(async () => {
    await sheetShown(browser, brainSheet, true, 'the brain setup sheet');
    expectEqual(await textOf(browser, `${brainSheet} h2`), 'Noch kein aktives Brain', 'its title');
    await clickText(browser, `${brainSheet} button`, 'Lokal auf diesem Gerät einrichten');
    let outcome;
    await waitFor(async () => {
      outcome = await browser.execute((s) => {
        const open = document.querySelector(s);
        return open ? open.querySelector('.error')?.textContent.trim() ?? 'busy' : 'closed';
      }, brainSheet);
      return outcome !== 'busy';
    }, 'the installation to end');
    expectEqual(outcome, 'closed', 'the installation');
    expectTrue(existsSync(join(bunFolder, 'bin', 'gbrain')) && existsSync(join(gbrainFolder, 'config.json')),
      'GBrain placed and initialised by the stand-ins');
    const saved = stored();
    expectEqual(saved.gbrain_profiles.map((p) => [p.id, p.url]), [
      ['team', 'https://team.example/mcp'], ['leer', ''], ['lokal', 'stdio:/nowhere/gbrain serve'],
    ], 'the profiles as they were: no second stdio profile');
    expectEqual(saved.default_gbrain, 'lokal', 'the stdio profile as default');
    // The page reads its settings again: with a working local brain the offer is due now.
    await sheetShown(browser, offerSheet, true, 'the local-search offer after the set-up');
  }, () => { endServers(); removeBrain(); }), () => {
    prepare({ gbrain_profiles: [{ id: 'team', name: 'Team', url: 'https://team.example/mcp' },
      { id: 'leer', name: 'Neu', url: '' }, { id: 'lokal', name: 'Lokal', url: 'stdio:/nowhere/gbrain serve' }],
    default_gbrain: 'leer' })();
    freshWork(); installBunOnly();
  }],

  ['"Später" closes the brain setup sheet and writes nothing', async (browser) => always(async () => {
    await sheetShown(browser, brainSheet, true, 'the brain setup sheet');
    const before = readFileSync(settingsFile, 'utf8');
    await clickText(browser, `${brainSheet} button`, 'Später');
    await sheetShown(browser, brainSheet, false, 'the sheet to close');
    expectEqual(readFileSync(settingsFile, 'utf8'), before, 'nothing written');
  }, () => { endServers(); removeBrain(); }), () => {
    prepare({ gbrain_profiles: [{ id: 'lokal', name: 'Lokal', url: 'stdio:/nowhere/gbrain serve' }],
      default_gbrain: 'lokal' })();
    freshWork(); installBunOnly();
  }],

  ['"Ich habe ein Remote-Brain" closes the brain setup sheet and opens the settings', async (browser) => always(async () => {
    await sheetShown(browser, brainSheet, true, 'the brain setup sheet');
    await clickText(browser, `${brainSheet} button`, 'Ich habe ein Remote-Brain');
    await sheetShown(browser, brainSheet, false, 'the sheet to close');
    await waitFor(() => browser.execute(() => !!document.querySelector('.settings footer')), 'the settings view');
  }, () => { endServers(); removeBrain(); }), () => {
    prepare({ gbrain_profiles: [{ id: 'gbrain-default', name: 'Lokal', url: '' }], default_gbrain: 'gbrain-default' })();
    freshWork(); installBunOnly();
  }],

  ['the onboarding\'s local setup with local search installs local search first and leaves both scopes "local"', async (browser) => always(async () => {
    await waitFor(() => browser.execute(() => !!document.querySelector('.onboarding .pips')), 'the onboarding wizard');
    await click(browser, '.onboarding .navigation .next');
    await click(browser, '.onboarding .option[data-choice="local"]');
    expectEqual(await browser.execute(() => document.querySelector('[data-body="local"] input[type="checkbox"]').checked),
      true, '"Lokale Suche mitinstallieren" ticked');
    await collectProgress(browser);
    await click(browser, '#onboarding-local-setup');
    const result = await untilText(browser, '.onboarding .brain-result', (t) => !!t, 'the set-up result');
    expectEqual(result, 'Lokales GBrain eingerichtet (0.9.1) — als Standard gesetzt. Lokale Suche ist aktiv.', 'the result');
    expectEqual(phasesOf(await progressSeen(browser)), ['binary', 'embed', 'rerank', 'start'], 'local search first');
    const saved = stored();
    expectEqual([saved.scope_embeddings.endpoint_id, saved.scope_reranker.endpoint_id], ['local', 'local'], 'both scopes');
    expectEqual(saved.gbrain_profiles.map((p) => [p.id, p.url]),
      [['gbrain-default', `stdio:${join(bunFolder, 'bin', 'gbrain')} serve`]], 'the local profile on the installed GBrain');
    const brainConfig = JSON.parse(readFileSync(join(gbrainFolder, 'config.json'), 'utf8'));
    expectEqual([brainConfig.embedding_model, brainConfig.embedding_dimensions], ['openai:bge-m3', 1024],
      'GBrain initialised on the local embedding server');
    const { embed, rerank } = servers();
    expectTrue(embed && rerank, 'both servers started');
    await quitAndExpectServersGone(browser, [embed.pid, rerank.pid]);
  }, () => { endServers(); removeBrain(); }), () => {
    prepare({ onboarding_done: false, gbrain_profiles: [{ id: 'gbrain-default', name: 'Lokal', url: 'stdio:/nowhere/gbrain serve' }],
      default_gbrain: 'gbrain-default' })();
    freshWork(); installBunOnly(); publishDownloads();
  }],

  ['the embeddings assignment on Ollama shows what Ollama has and pulls the model', async (browser) => always(async () => {
    await openSettings(browser);
    const status = '[data-scope="embeddings"] .ollama-status';
    await untilText(browser, status, (t) => t === 'installiert · Modell noch nicht geladen', 'Ollama without the model');
    await clickText(browser, '[data-scope="embeddings"] .row button', 'Modell laden');
    await untilText(browser, status, (t) => t === 'bereit · Modell geladen', 'the model after the pull');
    const pulls = readFileSync(ollamaStore, 'utf8').split('\n').filter(Boolean);
    expectEqual(pulls, ['nomic-embed-text'], 'ollama pulled the default model');

    rmSync(ollama);
    await choose(browser, '#scope-embeddings', '');
    await choose(browser, '#scope-embeddings', 'ollama-1');
    await untilText(browser, status, (t) => t === 'nicht gefunden — bitte installieren', 'no Ollama');
  }, endServers), () => {
    prepare({
      ai_endpoints: [{ id: 'ollama-1', name: 'Ollama', provider: 'ollama', base_url: 'http://127.0.0.1:11434/v1', api_key: '', model: '' }],
      scope_embeddings: { endpoint_id: 'ollama-1', model: '' },
    })();
    freshWork();
    mkdirSync(dirname(ollama), { recursive: true });
    writeFileSync(ollama, `#!/bin/sh\nKORVANE_STANDIN_MODE='models=llama3:70b,store=${ollamaStore}'\nexport KORVANE_STANDIN_MODE\n`
      + `exec ${PYTHON} '${join(fixtures, 'runtime', 'standin.py')}' ollama "$@"\n`);
    chmodSync(ollama, 0o755);
  }],
];

