// End-to-end tests of local speech: a voice memo dropped on the main window is converted,
// transcribed by the stand-in llama-server in 20-second chunks and pushed as text; the speech
// server's start, stop and exit; the installation of its files from the stand-in download host.
//
// scripts/test.d/e2e gives the program a free port for the speech server (KORVANE_SPEECH_PORT)
// and points the download hosts at 127.0.0.1:KORVANE_E2E_DOWNLOAD_PORT, where these tests run
// tests/fixtures/downloads/server.py.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expectEqual, expectTrue, invokeIn, waitFor } from './harness.mjs';
import { prepare, dropFiles, until, clickButton, historyLines, pageReady } from './push.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixtures = join(here, '..', 'fixtures');
const PYTHON = '/usr/bin/python3';
const dataDir = join(process.env.XDG_DATA_HOME, 'Korvane');
const program = join(dataDir, 'llama', 'bin', 'build', 'bin', 'llama-server');
const models = join(dataDir, 'llama', 'models');
const work = join(process.env.HOME, 'e2e-speech');
const llamaRecord = join(work, 'llama-record.jsonl');
const settingsFile = join(process.env.XDG_CONFIG_HOME, 'Korvane', 'settings.json');

function run(program, args) {
  execFileSync(program, args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

// The stand-in llama-server as the installed program, with its record file, and the two models;
// `env` adds variables of the stand-in's own.
export function installStandIn(env = {}) {
  rmSync(join(dataDir, 'llama'), { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
  mkdirSync(dirname(program), { recursive: true });
  mkdirSync(models, { recursive: true });
  mkdirSync(work, { recursive: true });
  const script = join(fixtures, 'speech', 'llama_server.py');
  writeFileSync(program, [
    `#!${PYTHON}`,
    'import os, runpy, sys',
    `os.environ.setdefault("KORVANE_FAKE_LLAMA_RECORD", ${JSON.stringify(llamaRecord)})`,
    ...Object.entries(env).map(([name, value]) => `os.environ[${JSON.stringify(name)}] = ${JSON.stringify(value)}`),
    `sys.argv[0] = ${JSON.stringify(script)}`,
    `runpy.run_path(${JSON.stringify(script)}, run_name="__main__")`,
  ].join('\n'));
  chmodSync(program, 0o755);
  writeFileSync(join(models, 'voxtral-mini-3b.gguf'), 'GGUF model');
  writeFileSync(join(models, 'voxtral-mini-3b-mmproj.gguf'), 'GGUF encoder');
}

export function records(key) {
  if (!existsSync(llamaRecord)) return [];
  return readFileSync(llamaRecord, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    .filter((entry) => key in entry);
}

function processGone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch {
    return true;
  }
}

// German speech from espeak-ng, padded with silence to 45 s, as an AAC memo made by ffmpeg.
function makeMemo(name) {
  const speech = join(work, 'speech.wav');
  const padded = join(work, 'padded.wav');
  const memo = join(work, name);
  run('espeak-ng', ['-v', 'de', '-w', speech, 'Hallo, dies ist eine Sprachnotiz.']);
  run('sox', [speech, '-r', '16000', '-c', '1', padded, 'pad', '0', '45', 'trim', '0', '45']);
  run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', padded, '-c:a', 'aac', memo]);
  return memo;
}

function writeProvider(provider) {
  const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
  writeFileSync(settingsFile, JSON.stringify({ ...settings, synthesis_provider: provider }), { mode: 0o600 });
}

function withStandIn(settings) {
  const base = prepare(settings);
  return () => {
    base();
    installStandIn();
  };
}

// The stand-in download host with the release archive, its record and the two model files with
// their digests as the hub states them.
let downloadHost;
export function publishDownloads() {
  rmSync(join(dataDir, 'llama'), { recursive: true, force: true });
  const root = join(process.env.HOME, 'e2e-downloads');
  rmSync(root, { recursive: true, force: true });
  mkdirSync(root, { recursive: true });
  const asset = 'llama-b9949-bin-ubuntu-x64.zip';
  run(PYTHON, [join(fixtures, 'downloads', 'make_zip.py'), join(root, asset),
    JSON.stringify([{ name: 'build/bin/llama-server', data: '#!/bin/sh\n', mode: '755' },
      { name: 'build/bin/libllama.so', data: 'lib' }])]);
  const sha = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');
  writeFileSync(join(root, 'release-b9949.json'),
    JSON.stringify({ assets: [{ name: asset, digest: `sha256:${sha(join(root, asset))}` }] }));
  for (const [name, size] of [['Voxtral-Mini-3B-2507-Q4_K_M.gguf', 3 << 20], ['mmproj-Voxtral-Mini-3B-2507-Q8_0.gguf', 1 << 20]]) {
    const body = Buffer.alloc(size, 7);
    body.write('GGUF');
    writeFileSync(join(root, name), body);
    writeFileSync(join(root, `${name}.sha256`), sha(join(root, name)));
  }
  downloadHost = spawn(PYTHON, [join(fixtures, 'downloads', 'server.py'), root, process.env.KORVANE_E2E_DOWNLOAD_PORT],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  return root;
}

export function stopDownloads() {
  downloadHost?.kill();
}

// Runs install_transcription in the page and collects its "transcribe-progress" events.
async function install(browser) {
  return browser.execute(() => new Promise((resolve) => {
    const events = [];
    window.korvane.listen('transcribe-progress', (payload) => events.push(payload)).then((unlisten) => {
      window.korvane.invoke('install_transcription').then(
        (ok) => ({ ok }), (rejected) => ({ rejected }))
        // A last round trip lets events sent before the answer arrive first.
        .then((outcome) => window.korvane.invoke('take_startup_files').then(() => {
          unlisten();
          resolve({ outcome, events });
        }));
    });
  }));
}

function filesBelow(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true }).map(String).sort();
}

export const speechTests = [
  ['a dropped voice memo is transcribed in 20-second chunks and pushed as text', async (browser) => {
    await pageReady(browser, 'Übersicht');
    const memo = makeMemo('Sprachnotiz.m4a');
    await dropFiles(browser, [memo]);
    const state = await until(browser, 'the transcript previewed', (s) => s.preview === 'Sprachnotiz.m4a'
      || (s.content ?? '').includes('Transkript'));
    const chunks = records('pcm_bytes').map((entry) => entry.pcm_bytes);
    expectEqual(chunks.slice(0, 2), [640000, 640000], 'the first two chunks');
    expectTrue(chunks.length === 3 && chunks[2] >= 160000 && chunks[2] < 640000, `three chunks, got ${chunks}`);
    expectEqual(state.content, `Inhalt von Sprachnotiz.txt: Transkript von 640000 Bytes Transkript von 640000 Bytes Transkript von ${chunks[2]} Bytes`,
      'the transcript in the preview');

    await clickButton(browser, 'footer button.primary', 'Ins Gbrain pushen');
    const done = await until(browser, 'the summary', (s) => s.summary.length > 0);
    expectEqual(done.summary, ['✓ 1 gepusht'], 'summary');
    const transcript = JSON.parse(readFileSync(process.env.KORVANE_FAKE_ENGINE_RECORD, 'utf8')).argv.at(-1);
    expectTrue(transcript.endsWith('/Sprachnotiz.txt'), `the engine got the transcript (${transcript})`);
    expectEqual(historyLines().map((line) => [line.file, line.status]), [[memo, 'ok']], 'the history names the memo');
    await waitFor(() => !existsSync(dirname(transcript)), 'the transcript folder to go');

    // With the bundled provider the privacy status reports the speech server running.
    const privacy = await invokeIn(browser, 'privacy_status');
    expectEqual(privacy.ok.synthesis, { state: 'local', provider: 'bundled', running: true }, 'privacy status');
    const servers = records('argv');
    expectEqual(servers.length, 1, 'servers spawned');
    // The session ends with the program, so the call itself may fail.
    await browser.execute(() => { window.korvane.invoke('quit_app'); }).catch(() => {});
    await waitFor(() => processGone(servers[0].pid), 'the program\'s exit to end the server');
  }, withStandIn({ synthesis_provider: 'bundled' })],

  ['overlapping starts spawn one server; " bundled " keeps it at a stop, the exit ends it', async (browser) => {
    await pageReady(browser, 'Übersicht');
    const both = await browser.execute(() => Promise.all([
      window.korvane.invoke('start_transcription'), window.korvane.invoke('start_transcription')]));
    expectEqual(both, [null, null], 'both starts');
    const spawned = records('argv');
    expectEqual(spawned.length, 1, 'servers spawned');
    const [{ pid }] = spawned;
    expectEqual((await invokeIn(browser, 'transcribe_status')).ok, { binary: true, model: true, running: true },
      'status');
    expectEqual(await invokeIn(browser, 'stop_transcription'), { ok: null }, 'stop with " bundled "');
    expectTrue(!processGone(pid), 'the server still runs');
    writeProvider('Bundled');
    expectEqual(await invokeIn(browser, 'stop_transcription'), { ok: null }, 'stop with "Bundled"');
    await waitFor(() => processGone(pid), 'the server to stop');
    expectEqual((await invokeIn(browser, 'transcribe_status')).ok.running, false, 'running after the stop');

    expectEqual(await invokeIn(browser, 'start_transcription'), { ok: null }, 'a new start');
    const [, second] = records('argv');
    // The program's own exit: quit_app ends the event loop and the exit handler stops the server.
    // The session ends with the program, so the call itself may fail.
    await browser.execute(() => { window.korvane.invoke('quit_app'); }).catch(() => {});
    await waitFor(() => processGone(second.pid), 'the program\'s exit to end the server');
  }, withStandIn({ synthesis_provider: ' bundled ' })],

  ['install_transcription fetches the three files with progress, once, and refuses a tampered one', async (browser) => {
    await pageReady(browser, 'Übersicht');
    try {
      const first = await install(browser);
      expectEqual(first.outcome, { ok: null }, 'the installation');
      const phases = [...new Set(first.events.map((e) => e.phase))];
      expectEqual(phases, ['binary', 'model', 'mmproj'], 'phases in order');
      for (const phase of phases) {
        const pcts = first.events.filter((e) => e.phase === phase).map((e) => e.pct);
        expectEqual([pcts[0], pcts.at(-1)], [0, 100], `${phase} begins at 0 and ends at 100`);
        expectTrue(pcts.slice(0, -1).every((p) => p <= 99) && pcts.filter((p) => p === 100).length === 1,
          `${phase} stays below 100 until the end: ${pcts}`);
        for (let i = 1; i < pcts.length; i += 1) expectTrue(pcts[i] >= pcts[i - 1], `${phase} rises: ${pcts}`);
      }
      expectEqual(first.events.at(-1).note, 'Audio-Encoder wird geladen (~0,7 GB)', 'note of the last phase');
      expectEqual(filesBelow(join(dataDir, 'llama')), ['bin', 'bin/build', 'bin/build/bin', 'bin/build/bin/libllama.so',
        'bin/build/bin/llama-server', 'models', 'models/voxtral-mini-3b-mmproj.gguf', 'models/voxtral-mini-3b.gguf'],
      'the files in place, no part file');

      const second = await install(browser);
      expectEqual(second, { outcome: { ok: null }, events: [] }, 'a second run');

      rmSync(join(models, 'voxtral-mini-3b-mmproj.gguf'));
      const root = join(process.env.HOME, 'e2e-downloads');
      writeFileSync(join(root, 'mmproj-Voxtral-Mini-3B-2507-Q8_0.gguf.sha256'), '0'.repeat(64));
      const tampered = await install(browser);
      expectTrue(/^Checksumme stimmt nicht: voxtral-mini-3b-mmproj\.gguf: erwartet 0{64}, erhalten [0-9a-f]{64}\. Download wurde verworfen\.$/
        .test(tampered.outcome.rejected), `the tampered file refused: ${JSON.stringify(tampered.outcome)}`);
      expectTrue(!existsSync(join(models, 'voxtral-mini-3b-mmproj.gguf'))
        && !existsSync(join(models, 'voxtral-mini-3b-mmproj.gguf.part')), 'the tampered file removed');
    } finally {
      downloadHost?.kill();
    }
  }, () => { prepare()(); publishDownloads(); }],
];

