// End-to-end tests of the settings commands and the connection tests, against the real program
// and the stand-in engine (scripts/test.d/e2e points VAVAZI_ZIRA_PYTHON and VAVAZI_ZIRA_SCRIPT at
// it; each engine run rewrites KORVANE_FAKE_ENGINE_RECORD).
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { engineRecord, expectEqual, expectTrue, invokeIn, waitFor } from './harness.mjs';

const SETTINGS_FILE = join(process.env.XDG_CONFIG_HOME, 'Korvane', 'settings.json');

async function storedSettings(browser) {
  const answer = await invokeIn(browser, 'get_settings');
  expectTrue(answer.ok && typeof answer.ok === 'object', `get_settings answered ${JSON.stringify(answer)}`);
  return answer.ok;
}

// The page's record with a remote knowledge base and a Claude endpoint of its own, unsaved.
function withTestProfiles(settings, url) {
  return {
    ...settings,
    gbrain_profiles: [...settings.gbrain_profiles, { id: 'e2e-brain', name: 'E2E', url }],
    ai_endpoints: [{ id: 'e2e-claude', name: 'Claude', provider: 'claude', api_key: 'sk-e2e', model: 'sonnet' }],
  };
}

export const settingsTests = [
  ['settings saved from the page land on disk for the user alone and come back', async (browser) => {
    const settings = await storedSettings(browser);
    const changed = settings.language === 'fr' ? 'it' : 'fr';
    expectEqual(await invokeIn(browser, 'save_settings', { settings: { ...settings, language: changed } }),
      { ok: null }, 'save_settings');

    const onDisk = JSON.parse(readFileSync(SETTINGS_FILE, 'utf8'));
    expectEqual(onDisk.language, changed, 'language in settings.json');
    expectEqual(onDisk.schema_version, 8, 'schema version in settings.json');
    expectEqual(statSync(SETTINGS_FILE).mode & 0o777, 0o600, 'rights of settings.json');
    expectEqual((await storedSettings(browser)).language, changed, 'language read back');

    expectEqual(await invokeIn(browser, 'save_settings', { settings: { auto_push_seconds: 1.5 } }), {
      rejected: 'invalid args `settings` for command `save_settings`: invalid type: floating point `1.5`, expected u32',
      type: 'string',
    }, 'a value of the wrong kind');
    expectEqual(JSON.parse(readFileSync(SETTINGS_FILE, 'utf8')).language, changed, 'nothing written for it');
  }],

  ['the connection tests answer with the engine\'s output and leave the file alone', async (browser) => {
    const before = readFileSync(SETTINGS_FILE, 'utf8');
    const stored = await storedSettings(browser);
    const settings = withTestProfiles(stored, 'https://team.example/mcp');
    expectEqual(await invokeIn(browser, 'test_connection', { settings, profile: 'e2e-brain' }),
      { ok: 'connected: https://team.example/mcp' }, 'test_connection');
    expectEqual(await invokeIn(browser, 'test_ai', { settings, profile: 'e2e-claude' }),
      { ok: 'model ok: claude sonnet' }, 'test_ai');
    expectEqual(await invokeIn(browser, 'test_ai', { settings, profile: 'E2E-claude' }),
      { rejected: 'Profil nicht gefunden', type: 'string' }, 'test_ai with an unknown profile');
    const broken = withTestProfiles(stored, 'steps:stderr:Verbindung abgelehnt\\n;exit:1');
    expectEqual(await invokeIn(browser, 'test_connection', { settings: broken, profile: 'e2e-brain' }),
      { rejected: 'Verbindung abgelehnt', type: 'string' }, 'a failing check');
    expectEqual(readFileSync(SETTINGS_FILE, 'utf8'), before, 'settings.json after the tests');
  }],

  ['a hanging connection test keeps only itself waiting', async (browser) => {
    const settings = withTestProfiles(await storedSettings(browser), 'steps:hang');
    await browser.execute((settings) => {
      window.e2eHanging = window.korvane.invoke('test_connection', { settings, profile: 'e2e-brain' })
        .then((ok) => ({ ok }), (rejected) => ({ rejected }));
    }, settings);
    await waitFor(() => engineRecord()?.env?.GBRAIN_URL === 'steps:hang', 'the hanging engine to start');
    const { pid } = engineRecord();
    let killed = false;
    try {
      const stored = await storedSettings(browser);
      expectEqual(await invokeIn(browser, 'save_settings', { settings: { ...stored, auto_push_seconds: 42 } }),
        { ok: null }, 'save_settings meanwhile');
      expectEqual((await storedSettings(browser)).auto_push_seconds, 42, 'get_settings meanwhile');
      expectEqual(await invokeIn(browser, 'test_connection', {
        settings: withTestProfiles(stored, 'https://other.example'), profile: 'e2e-brain',
      }), { ok: 'connected: https://other.example' }, 'another connection test meanwhile');
      expectEqual(await browser.execute(() => Promise.race([window.e2eHanging, Promise.resolve('waiting')])),
        'waiting', 'the hanging test');

      process.kill(-pid, 'SIGKILL');
      killed = true;
      expectEqual(await browser.execute(() => window.e2eHanging), { rejected: '' },
        'the hanging test once its engine was killed');
    } finally {
      // Still waiting, so not yet reaped: the id is the engine's.
      if (!killed) process.kill(-pid, 'SIGKILL');
    }
  }],
];
