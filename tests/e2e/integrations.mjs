// End-to-end tests of Korvane for assistants: the MCP HTTP server the program runs on the
// stand-in engine (which records its start and opens no socket), its settings section and access
// log, the context agent's consent, and the registrations, skills and packages asked for from
// the page, checked on disk.
import { execFileSync, spawn } from 'node:child_process';
import {
  existsSync, lstatSync, mkdirSync, readFileSync, readlinkSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expectEqual, expectTrue, invokeIn, programPid, waitFor, writeSettings } from './harness.mjs';
import { choose, click, clickLabelled, openSettings, textOf, untilText } from './settingsview.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const script = join(here, '..', 'fixtures', 'engine', 'fake_engine.py');
const settingsFile = join(process.env.XDG_CONFIG_HOME, 'Korvane', 'settings.json');
const serverRecord = `${process.env.KORVANE_FAKE_ENGINE_RECORD}.mcp-http`;
const serverMode = process.env.KORVANE_FAKE_MCP_HTTP_FILE;
const pidFile = join(process.env.XDG_STATE_HOME, 'Korvane', 'mcp-http.pid');
const home = process.env.HOME;
const claudeDir = join(process.env.XDG_CONFIG_HOME, 'Claude');
const supportDir = join(process.env.XDG_DATA_HOME, 'de.talvik.korvane');
const activityLog = join(process.env.XDG_DATA_HOME, 'Korvane', 'mcp_activity.jsonl');

const stored = () => JSON.parse(readFileSync(settingsFile, 'utf8'));
const served = () => (existsSync(serverRecord) ? JSON.parse(readFileSync(serverRecord, 'utf8')) : null);

function processGone(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return true;
  }
  // A zombie counts as gone: it no longer runs.
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return true;
  }
}

// settings.json as `settings` says, the server's record and mode removed, then `more`.
function prepare(settings = {}, more = () => {}) {
  return () => {
    rmSync(serverRecord, { force: true });
    rmSync(serverMode, { force: true });
    writeSettings(settings);
    more();
  };
}

const stateLine = (browser) => textOf(browser, '[data-testid="mcp-http-state"]');

function unzipList(archive) {
  return execFileSync('unzip', ['-Z1', archive], { encoding: 'utf8' }).split('\n').filter(Boolean);
}

// Python's TOML reader's view of a file, the program's table left out.
function otherTables(file) {
  return execFileSync('/usr/bin/python3', ['-c',
    'import json, sys, tomllib\n'
    + 'd = tomllib.load(open(sys.argv[1], "rb"))\n'
    + 'd.get("mcp_servers", {}).pop("Korvane", None)\n'
    + 'print(json.dumps(d, sort_keys=True))', file], { encoding: 'utf8' });
}

// A process's start time in clock ticks, as the pid file records it.
const startTime = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[19]);

export const integrationsTests = [
  ['the MCP section shows the server on loopback with a generated token; "all" restarts it on every network', async (browser) => {
    await openSettings(browser);
    await untilText(browser, '[data-testid="mcp-http-state"]', (t) => t === 'läuft · http://127.0.0.1:8765/mcp',
      'the running server');
    const first = stored();
    expectEqual(first.mcp_http_auth_enabled, true, 'protection switched on');
    expectTrue(/^[A-Za-z0-9_-]{43}$/.test(first.mcp_http_token), `a generated token (${first.mcp_http_token})`);
    expectEqual(statSync(settingsFile).mode & 0o777, 0o600, 'rights of settings.json');
    let record = served();
    expectEqual(record.argv, ['--mcp-serve-http', '--host', '127.0.0.1', '--port', '8765'], 'the first start');
    expectEqual(record.token, first.mcp_http_token, 'the token handed over');
    expectTrue(!record.argv.some((arg) => arg.includes(first.mcp_http_token)), 'no token on the command line');
    expectEqual(await browser.execute(() => {
      const auth = document.querySelector('input[name="mcp-http-auth"]');
      return [auth.checked, auth.disabled, document.querySelector('[data-masked="mcp-http-token"] input').value];
    }), [true, true, first.mcp_http_token], 'protection shown on, fixed, with the token');

    await choose(browser, '#mcp-http-reach', 'all');
    await click(browser, '#mcp-http-token-label');
    await (await browser.$('#mcp-http-token-label')).addValue('Laptop');
    const firstPid = record.pid;
    await clickLabelled(browser, '[data-section="mcp-http"] button', 'Übernehmen & neu starten');
    await waitFor(() => served()?.host === '0.0.0.0', 'the restart on all networks');
    record = served();
    expectEqual([record.token, record.label], [first.mcp_http_token, 'Laptop'], 'the token variables');
    await untilText(browser, '[data-testid="mcp-http-state"]', (t) => t === 'läuft · http://127.0.0.1:8765/mcp',
      'the status after the restart');
    await waitFor(() => processGone(firstPid), 'the first server to end');
    expectEqual(stored().mcp_http_bind_mode, 'all', 'the saved reach');

    // The program's exit ends the server.
    await browser.execute(() => { window.korvane.invoke('quit_app'); }).catch(() => {});
    await waitFor(() => processGone(record.pid), 'the program\'s exit to end the server');
  }, prepare({ mcp_http_auth_enabled: false, mcp_http_token: '' })],

  ['after "Übernehmen & neu starten" the view takes the token the start generated, and a later save keeps it', async (browser) => {
    await openSettings(browser);
    await click(browser, 'input[name="mcp-http-enabled"]');
    await clickLabelled(browser, '[data-section="mcp-http"] button', 'Übernehmen & neu starten');
    await waitFor(() => served() !== null, 'the server to start');
    const generated = stored().mcp_http_token;
    expectTrue(/^[A-Za-z0-9_-]{43}$/.test(generated), `a generated token (${generated})`);
    expectEqual(served().token, generated, 'the token handed over');
    await waitFor(() => browser.execute((token) =>
      document.querySelector('[data-masked="mcp-http-token"] input')?.value === token, generated), 'the token in the view');
    expectEqual(await browser.execute(() => document.querySelector('input[name="mcp-http-auth"]').checked), true,
      'protection shown on');

    // Saved again in the same visit, the token stays the one the server runs with.
    await (await browser.$('#auto-push-seconds')).setValue('30');
    await click(browser, '.settings footer button.save');
    await waitFor(() => stored().auto_push_seconds === 30, 'the later save');
    expectEqual([stored().mcp_http_auth_enabled, stored().mcp_http_token], [true, generated], 'protection and token on disk');
  }, prepare({ mcp_http_enabled: false, mcp_http_auth_enabled: false, mcp_http_token: '' })],

  ['a server that reports a port conflict and ends shows it as its bind error', async (browser) => {
    await openSettings(browser);
    await untilText(browser, '[data-testid="mcp-http-bind-error"]',
      (t) => t === 'OSError: [Errno 98] address already in use', 'the bind error');
    expectEqual(await stateLine(browser), 'aktiviert, aber nicht erreichbar (Port belegt?)', 'the server line');
  }, prepare({}, () => writeFileSync(serverMode, 'stderr:starting\\n;stderr:OSError: [Errno 98] address already in use\\n;exit:1'))],

  ['the access log lists the log newest first and Escape closes it; the context agent asks first', async (browser) => {
    await openSettings(browser);
    await clickLabelled(browser, '[data-section="mcp-http"] button', 'Zugriffsprotokoll ansehen');
    await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="mcp-activity"] tbody tr').length === 2),
      'the two entries');
    const rows = await browser.execute(() => [...document.querySelectorAll('[data-testid="mcp-activity"] tbody tr')]
      .map((tr) => [...tr.children].map((td) => td.textContent.trim())));
    expectEqual(rows.map((r) => r.slice(1)), [['tools/list', '', ''], ['search', 'Laptop', 'Quartalsbericht']], 'rows');
    expectEqual(rows[0][0], 'kein Datum', 'an unparsable time unchanged');
    await browser.keys('Escape');
    await waitFor(() => browser.execute(() => !document.querySelector('[data-testid="mcp-activity"]')), 'the dialog to close');
    expectTrue(await browser.execute(() => !!document.querySelector('.settings')), 'the settings view stays');

    await browser.execute(() => {
      window.confirm = (text) => ((window.asked = text), false);
    });
    await click(browser, 'input[name="context-agent"]');
    expectEqual(await browser.execute(() => [window.asked.endsWith('Aktivieren?'),
      document.querySelector('input[name="context-agent"]').checked]), [true, false], 'declined');
    await browser.execute(() => {
      window.confirm = () => true;
    });
    await click(browser, 'input[name="context-agent"]');
    await click(browser, '.settings footer button.save');
    await waitFor(() => stored().context_agent_enabled === true, 'the agent saved on');
  }, prepare({}, () => {
    mkdirSync(dirname(activityLog), { recursive: true });
    writeFileSync(activityLog, [
      JSON.stringify({ ts: '2026-12-15T10:00:00Z', tool: 'search', method: 'tools/call', token_label: 'Laptop', query: 'Quartalsbericht' }),
      JSON.stringify({ ts: 'kein Datum', tool: '', method: 'tools/list' }),
    ].join('\n') + '\n');
  })],

  ['a server left by a crash is stopped at the start; a pid file naming another program kills nothing', async (browser) => {
    await openSettings(browser);
    await untilText(browser, '[data-testid="mcp-http-state"]', (t) => t?.startsWith('läuft'), 'the new server');
    const { left } = globalThis.mcpStale;
    await waitFor(() => processGone(left.pid), 'the left server to be stopped');
    expectTrue(served().pid !== left.pid, 'a new server runs');
  }, prepare({}, () => {
    const left = spawn('/usr/bin/python3', [script, '--mcp-serve-http', '--host', '127.0.0.1', '--port', '8765'],
      { detached: true, stdio: 'ignore', env: { ...process.env, KORVANE_FAKE_ENGINE_RECORD: '' } });
    left.unref();
    execFileSync('sleep', ['0.3']);
    mkdirSync(dirname(pidFile), { recursive: true });
    writeFileSync(pidFile, JSON.stringify({ pid: left.pid, start_time: startTime(left.pid), program: script,
      args: ['--mcp-serve-http', '--host', '127.0.0.1', '--port', '8765'] }));
    globalThis.mcpStale = { left };
  })],

  ['a program killed outright takes its server with it', async () => {
    await waitFor(() => served()?.pid > 0 && !processGone(served().pid), 'the MCP server');
    const server = served().pid;
    process.kill(programPid(), 'SIGKILL');
    await waitFor(() => processGone(server), 'the server to end with the program');
  }, prepare()],

  ['a pid file naming another program kills nothing', async (browser) => {
    await openSettings(browser);
    await untilText(browser, '[data-testid="mcp-http-state"]', (t) => t?.startsWith('läuft'), 'the new server');
    const { other } = globalThis.mcpStale;
    expectTrue(!processGone(other.pid), 'the other program still runs');
    expectTrue(!existsSync(pidFile) || JSON.parse(readFileSync(pidFile, 'utf8')).pid !== other.pid, 'its pid file is gone');
    process.kill(other.pid, 'SIGKILL');
  }, prepare({}, () => {
    const other = spawn('sleep', ['120'], { detached: true, stdio: 'ignore' });
    other.unref();
    execFileSync('sleep', ['0.2']);
    mkdirSync(dirname(pidFile), { recursive: true });
    writeFileSync(pidFile, JSON.stringify({ pid: other.pid, start_time: startTime(other.pid), program: script,
      args: ['--mcp-serve-http', '--host', '127.0.0.1', '--port', '8765'] }));
    globalThis.mcpStale = { other };
  })],

  ['from the page: Claude Desktop and Codex registrations, skills and the two packages', async (browser) => {
    await openSettings(browser);
    const claudeFile = join(home, 'dotfiles', 'claude_desktop_config.json');
    const ask = async (command, args) => {
      const answer = await invokeIn(browser, command, args);
      expectTrue('ok' in answer, `${command}: ${answer.rejected}`);
      return answer.ok;
    };
    expectEqual(await ask('mcp_status'), { desktop_available: true, desktop_configured: true,
      codex_available: true, codex_configured: false }, 'status before');
    expectTrue((await ask('install_desktop_mcp')).startsWith('Korvane als MCP-Proxy eingetragen'), 'Claude Desktop');
    const written = readFileSync(claudeFile, 'utf8');
    const doc = JSON.parse(written);
    expectEqual(Object.keys(doc.mcpServers), ['Korvane', 'other'], 'servers sorted, the old entry replaced');
    expectEqual(doc.mcpServers.Korvane, { args: [script, '--mcp-serve'], command: '/usr/bin/python3' }, 'the entry');
    expectEqual(Object.keys(doc), ['globalShortcut', 'mcpServers', 'zoom'], 'top level sorted');
    expectEqual(Object.keys(doc.zoom), ['a', 'b'], 'sorted deeper down');
    expectTrue(lstatSync(join(claudeDir, 'claude_desktop_config.json')).isSymbolicLink(), 'the link stays');
    expectEqual(readlinkSync(join(claudeDir, 'claude_desktop_config.json')), claudeFile, 'the link target');
    expectEqual(statSync(claudeFile).mode & 0o777, 0o640, 'the mode stays');
    await ask('install_desktop_mcp');
    expectEqual(readFileSync(claudeFile, 'utf8'), written, 'a second run changes nothing');

    const toml = join(home, '.codex', 'config.toml');
    const before = otherTables(toml);
    expectEqual(await ask('install_codex_mcp'), 'Korvane als MCP-Server in Codex eingetragen.', 'Codex');
    expectEqual(otherTables(toml), before, 'the other tables parse the same');
    expectTrue(readFileSync(toml, 'utf8').endsWith(
      `\n[mcp_servers.Korvane]\ncommand = "/usr/bin/python3"\nargs = ["${script}", "--mcp-serve"]\n`), 'the block at the end');
    expectEqual((await ask('mcp_status')).codex_configured, true, 'Codex configured');

    for (const target of ['claude', 'codex']) await ask('install_skill', { target });
    const skills = await ask('skill_status');
    expectEqual([skills.claude_current, skills.codex_current], [true, true], 'skills current');

    const mcpb = await ask('export_desktop_extension');
    expectEqual(mcpb, join(supportDir, 'extension', 'Korvane.mcpb'), 'the package path');
    expectEqual(unzipList(mcpb), ['manifest.json', 'icon.png'], 'the .mcpb at its root');
    const skill = await ask('export_skill_package');
    expectEqual(unzipList(skill), ['korvane/SKILL.md'], 'the skill package');
  }, prepare({}, () => {
    rmSync(claudeDir, { recursive: true, force: true });
    rmSync(join(home, '.codex'), { recursive: true, force: true });
    rmSync(join(home, 'dotfiles'), { recursive: true, force: true });
    mkdirSync(claudeDir, { recursive: true });
    mkdirSync(join(home, 'dotfiles'), { recursive: true });
    const claudeFile = join(home, 'dotfiles', 'claude_desktop_config.json');
    writeFileSync(claudeFile, JSON.stringify({ zoom: { b: 2, a: [1] }, mcpServers: { gbrain: { command: 'old' },
      other: { command: 'x' } }, globalShortcut: '' }), { mode: 0o640 });
    symlinkSync(claudeFile, join(claudeDir, 'claude_desktop_config.json'));
    mkdirSync(join(home, '.codex'), { recursive: true });
    writeFileSync(join(home, '.codex', 'config.toml'), 'model = "o3"\n# [mcp_servers.Korvane] comes later\n'
      + '[mcp_servers.other]\ncommand = "x"\n  [profiles.work]\nmodel = "o4"\n');
  })],
];
