// End-to-end tests of the integrations panel over the real statuses (the macOS services are not
// available on Linux and write nothing) and of the uninstall panel on a prepared
// home folder. They run last: the uninstaller removes what the other tests left in the home and
// data folders.
import { execFileSync } from 'node:child_process';
import {
  existsSync, lstatSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, expectEqual, expectTrue, invokeIn, waitFor, writeSettings } from './harness.mjs';
import { clickLabelled, openSettings, textOf, untilText } from './settingsview.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const home = process.env.HOME;
const claudeDir = join(process.env.XDG_CONFIG_HOME, 'Claude');
const claudeFile = join(claudeDir, 'claude_desktop_config.json');
const codexFile = join(home, '.codex', 'config.toml');
const skillDir = join(home, '.claude', 'skills', 'korvane');
const services = join(home, 'Library', 'Services');
const supportDir = join(process.env.XDG_DATA_HOME, 'de.talvik.korvane');
const logFile = join(process.env.XDG_STATE_HOME, 'Korvane', 'Vessik.log');
const legacyBun = join(process.env.XDG_DATA_HOME, 'korvane', 'bun-legacy');
const brainDir = join(home, '.gbrain');
const outside = join(home, 'e2e-outside');
const skillText = readFileSync(join(here, '..', '..', 'resources', 'skill', 'SKILL.md'), 'utf8');

const exists = (path) => {
  try {
    lstatSync(path);
    return true;
  } catch {
    return false;
  }
};

// The suite's settings (with the MCP token, so the start saves nothing over them), the home's
// integration places emptied, then `more`.
function prepare(more = () => {}) {
  return () => {
    writeSettings({ mcp_http_auth_enabled: true, mcp_http_token: 'e2e-mcp-token' });
    for (const path of [join(home, '.claude'), join(home, '.codex'), claudeDir, join(home, 'Library'), brainDir, outside]) {
      rmSync(path, { recursive: true, force: true });
    }
    more();
  };
}

// The stand-ins for `defaults` and `pbs`, at the places the suite's tool table names.
const pbsDomain = join(home, 'e2e-pbs.plist');
const pbsRescans = join(home, 'e2e-pbs.log');
function installRegistryStandIns() {
  const tools = join(here, '..', 'fixtures', 'tools');
  mkdirSync(dirname(process.env.KORVANE_TOOL_DEFAULTS), { recursive: true });
  writeFileSync(process.env.KORVANE_TOOL_DEFAULTS, `#!/bin/sh\nKORVANE_FAKE_DEFAULTS_DOMAIN='${pbsDomain}' exec /usr/bin/python3 '${tools}/defaults.py' "$@"\n`,
    { mode: 0o755 });
  writeFileSync(process.env.KORVANE_TOOL_PBS, `#!/bin/sh\nKORVANE_FAKE_PBS_RECORD='${pbsRescans}' exec '${tools}/pbs.sh' "$@"\n`,
    { mode: 0o755 });
}
function removeRegistryStandIns() {
  for (const path of [process.env.KORVANE_TOOL_DEFAULTS, process.env.KORVANE_TOOL_PBS, pbsDomain, pbsRescans]) {
    rmSync(path, { force: true });
  }
}

const row = (key) => `[data-section="integrations"] li[data-row="${key}"]`;
const rowStatus = (browser, key) => textOf(browser, `${row(key)} .status`);
const resultLine = (browser) => textOf(browser, '[data-section="integrations"] p.line');

// Presses a row's button and waits for the result line to read as `expected` says.
async function rowAction(browser, key, label, expected, what) {
  await clickLabelled(browser, `${row(key)} button`, label);
  return untilText(browser, '[data-section="integrations"] p.line', expected, what);
}

const busHasProgram = () => execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
  '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'de.talvik.korvane'],
{ encoding: 'utf8' }).includes('true');

export const servicesTests = [
  ['the integrations panel shows each row from its real status and runs its action', async (browser) => {
    await openSettings(browser);
    await untilText(browser, `${row('claudeCode')} .status`, (t) => t === 'veraltet', 'the outdated skill');
    const statuses = async () => {
      const out = {};
      for (const key of ['quickAction', 'textService', 'shareSheet', 'printService', 'claudeCode', 'claudeDesktop', 'codex']) {
        out[key] = await rowStatus(browser, key);
      }
      return out;
    };
    // The macOS rows read unavailable here, the old text bundle on disk notwithstanding.
    const off = 'auf diesem System nicht verfügbar';
    expectEqual(await statuses(), {
      quickAction: off, textService: off, shareSheet: off, printService: off,
      claudeCode: 'veraltet', claudeDesktop: 'nicht eingerichtet', codex: 'nicht gefunden',
    }, 'the statuses read at the start');
    expectEqual(await browser.execute((rows) => rows.map((sel) => document.querySelector(sel).disabled),
      ['quickAction', 'textService', 'shareSheet', 'printService'].map((key) => `${row(key)} button`)),
    [true, true, true, true], 'no macOS row can be set up');
    expectTrue(await browser.execute((sel) => document.querySelector(sel).disabled, `${row('codex')} button`),
      'Codex cannot be registered while it is not found');

    // The macOS services are refused before anything is written, even with stand-ins for the
    // registry's tools; the bundle an older version left stays as it was.
    try {
      installRegistryStandIns();
      expectEqual((await invokeIn(browser, 'install_quick_action')).rejected,
        'Schnellaktion wird auf dieser Plattform nicht unterstützt', 'the quick action refused');
      expectEqual((await invokeIn(browser, 'install_text_service')).rejected,
        'Dienst wird auf dieser Plattform nicht unterstützt', 'the text service refused');
      expectTrue(!exists(pbsDomain) && !exists(pbsRescans), 'the registry untouched');
    } finally {
      removeRegistryStandIns();
    }
    expectEqual((await invokeIn(browser, 'install_print_service')).rejected,
      'PDF-Dienst wird auf dieser Plattform noch nicht unterstuetzt', 'the print service refused');
    expectEqual((await invokeIn(browser, 'share_shortcut_command')).rejected,
      'Teilen-Kurzbefehl wird auf dieser Plattform nicht unterstützt', 'the share line refused');
    expectTrue(!exists(join(services, 'Korvane.workflow')) && !exists(join(home, 'Library', 'PDF Services')),
      'nothing new below ~/Library');
    expectEqual(readFileSync(join(services, 'Korvane Text.workflow', 'Contents', 'mine.txt'), 'utf8'), 'mine',
      'the user\'s file in the old bundle');

    // The assistants: each action answers, and its row reads again.
    await rowAction(browser, 'claudeCode', 'Einrichten', (t) => t === `Skill installiert: ${skillDir}/SKILL.md`,
      'the skill install');
    await untilText(browser, `${row('claudeCode')} .status`, (t) => t === 'aktiv', 'the current skill');
    expectEqual(readFileSync(join(skillDir, 'SKILL.md'), 'utf8'), skillText, 'the skill text');
    await rowAction(browser, 'claudeDesktop', 'Eintragen', (t) => !!t?.startsWith('Korvane als MCP-Proxy eingetragen'),
      'the registration');
    await untilText(browser, `${row('claudeDesktop')} .status`, (t) => t === 'aktiv', 'Claude Desktop registered');
    await untilText(browser, '[data-section="integrations"]', (t) => t.includes('Claude Desktop / Codex danach neu starten.'),
      'the restart hint');
    expectTrue(JSON.parse(readFileSync(claudeFile, 'utf8')).mcpServers.Korvane !== undefined, 'the entry on disk');
    await rowAction(browser, 'other', 'Skill im', (t) => t === join(supportDir, 'skill', 'korvane', 'SKILL.md'), 'the skill export');

    // Codex once it is there.
    mkdirSync(join(home, '.codex'), { recursive: true });
    await clickLabelled(browser, '[data-section="integrations"] .row button', 'Aktualisieren');
    await untilText(browser, `${row('codex')} .status`, (t) => t === 'nicht eingerichtet', 'Codex found');
    await rowAction(browser, 'codex', 'Eintragen', (t) => t === 'Korvane als MCP-Server in Codex eingetragen.',
      'the Codex entry');
    await untilText(browser, `${row('codex')} .status`, (t) => t === 'aktiv', 'Codex registered');
  }, prepare(() => {
    mkdirSync(join(home, '.claude', 'skills', 'korvane'), { recursive: true });
    writeFileSync(join(skillDir, 'SKILL.md'), `${skillText}\nolder text\n`);
    mkdirSync(claudeDir, { recursive: true });
    const textBundle = join(services, 'Korvane Text.workflow', 'Contents');
    mkdirSync(textBundle, { recursive: true });
    writeFileSync(join(textBundle, 'document.wflow'), `<string>'${BINARY}-old' --push-shared-text "$TMP"</string>`);
    writeFileSync(join(textBundle, 'mine.txt'), 'mine');
  })],

  ['the uninstall panel removes what is there, the brain only when ticked, and quits', async (browser) => {
    await openSettings(browser);
    await clickLabelled(browser, '[data-section="uninstall"] button', 'Korvane entfernen …');
    await untilText(browser, '[data-section="uninstall"]', (t) => t.includes('Wird entfernt:'), 'the plan');
    const listed = await browser.execute(() => [...document.querySelectorAll('[data-section="uninstall"] li')]
      .map((li) => li.dataset.key));
    expectEqual(listed, ['quickAction', 'skillClaude', 'codexPrompt', 'desktopMcp', 'codexMcp', 'appData', 'logs',
      'legacyBunDir'], 'the present items');
    expectEqual(await textOf(browser, '[data-section="uninstall"] li[data-key="legacyBunDir"]'),
      `• Ältere Bun-Laufzeit ${legacyBun}`, 'the legacy Bun label');
    expectEqual(await browser.execute(() => document.querySelector('input[name="uninstall-brain-data"]')?.checked),
      false, 'the brain as an unticked box');
    await clickLabelled(browser, '[data-section="uninstall"] button', 'Endgültig entfernen');
    await untilText(browser, '[data-section="uninstall"]', (t) => t.includes('Korvane wurde entfernt.'), 'done');
    expectTrue(!(await textOf(browser, '[data-section="uninstall"]')).includes('Nicht entfernt'), 'nothing failed');

    const claude = JSON.parse(readFileSync(claudeFile, 'utf8'));
    expectEqual(claude, { keep: true, mcpServers: { other: { command: 'o' } } }, 'the other Claude server stays');
    expectEqual(readFileSync(codexFile, 'utf8'), 'model = "o4"\n[mcp_servers.other]\ncommand = "o"\n',
      'the other Codex table stays');
    expectTrue(!exists(skillDir), 'the linked skill folder is gone');
    expectEqual(readFileSync(join(outside, 'skill', 'SKILL.md'), 'utf8'), 'mine', 'its target stays');
    for (const path of [join(services, 'Korvane.workflow'), join(home, '.codex', 'prompts', 'korvane.md'), logFile,
      `${logFile}.1`, legacyBun]) {
      expectTrue(!exists(path), `${path} removed`);
    }
    expectTrue(existsSync(join(brainDir, 'config.json')), 'the brain stays unticked');

    // Planned again: the brain, ticked this time.
    await (await browser.$('.toolbar .gear')).click();
    await waitFor(() => browser.execute(() => !document.querySelector('.settings')), 'the settings view to close');
    await openSettings(browser);
    await clickLabelled(browser, '[data-section="uninstall"] button', 'Korvane entfernen …');
    await untilText(browser, '[data-section="uninstall"]', (t) => t.includes('Wird entfernt:'), 'the second plan');
    await browser.execute(() => document.querySelector('input[name="uninstall-brain-data"]').click());
    await clickLabelled(browser, '[data-section="uninstall"] button', 'Endgültig entfernen');
    await untilText(browser, '[data-section="uninstall"]', (t) => t.includes('Korvane wurde entfernt.'), 'done again');
    expectTrue(!exists(brainDir), 'the brain is gone');
    expectEqual(readFileSync(join(outside, 'notes', 'keep.md'), 'utf8'), 'keep', 'the folder a link in it named stays');

    await clickLabelled(browser, '[data-section="uninstall"] button', 'Korvane beenden').catch(() => {});
    await waitFor(() => !busHasProgram(), 'the program to end');
  }, prepare(() => {
    mkdirSync(join(outside, 'skill'), { recursive: true });
    writeFileSync(join(outside, 'skill', 'SKILL.md'), 'mine');
    mkdirSync(dirname(skillDir), { recursive: true });
    symlinkSync(join(outside, 'skill'), skillDir);
    mkdirSync(join(home, '.codex', 'prompts'), { recursive: true });
    writeFileSync(join(home, '.codex', 'prompts', 'korvane.md'), 'prompt');
    writeFileSync(codexFile, 'model = "o4"\n\n[mcp_servers.Korvane]\ncommand = "k"\n\n[mcp_servers.other]\ncommand = "o"\n');
    mkdirSync(claudeDir, { recursive: true });
    writeFileSync(claudeFile, JSON.stringify({ mcpServers: { Korvane: { command: 'k' }, other: { command: 'o' } }, keep: true }));
    mkdirSync(join(services, 'Korvane.workflow', 'Contents'), { recursive: true });
    writeFileSync(join(services, 'Korvane.workflow', 'Contents', 'document.wflow'), 'x');
    mkdirSync(supportDir, { recursive: true });
    mkdirSync(dirname(logFile), { recursive: true });
    writeFileSync(logFile, 'log');
    writeFileSync(`${logFile}.1`, 'old log');
    mkdirSync(legacyBun, { recursive: true });
    writeFileSync(join(legacyBun, 'bun'), 'bun');
    mkdirSync(brainDir, { recursive: true });
    writeFileSync(join(brainDir, 'config.json'), '{}');
    mkdirSync(join(outside, 'notes'), { recursive: true });
    writeFileSync(join(outside, 'notes', 'keep.md'), 'keep');
    symlinkSync(join(outside, 'notes'), join(brainDir, 'notes'));
  })],
];
