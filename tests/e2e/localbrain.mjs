// End-to-end tests of the local GBrain's set-up and care: the onboarding's local setup on a home
// without GBrain, and the settings view's local brain section and embedding switch, with the
// stand-ins for Bun and GBrain below the temporary home folder.
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { clickWhenStill as click, expectEqual, expectTrue, waitFor, writeSettings } from './harness.mjs';
import { bunFolder, cleanUp, gbrainFolder, installBunAndGbrain, installStandIn, standInRuns } from './runtime.mjs';
import { choose, openSettings, textOf, untilText } from './settingsview.mjs';

const settingsFile = join(process.env.XDG_CONFIG_HOME, 'Korvane', 'settings.json');
const stored = () => JSON.parse(readFileSync(settingsFile, 'utf8'));
const gbrain = join(bunFolder, 'bin', 'gbrain');
const database = join(gbrainFolder, 'brain.pglite');
const readConfig = () => JSON.parse(readFileSync(join(gbrainFolder, 'config.json'), 'utf8'));

function writeLocalSettings(settings) {
  writeSettings({
    // A stored token keeps the MCP server's start from saving the settings over the test's own.
    mcp_http_auth_enabled: true,
    mcp_http_token: 'e2e-mcp-token',
    // The main page's local-search offer would otherwise cover the view these tests drive.
    local_search_offer_dismissed: true,
    ...settings,
  });
}

// A database folder as GBrain leaves it, naming what it holds.
function writeDatabase(folder, content) {
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'model'), content);
}
const databaseHolds = (folder) => readFileSync(join(folder, 'model'), 'utf8');

// The runs that changed something: every run but the version questions.
const changingRuns = () => standInRuns().filter((run) => run.argv[0] !== '--version')
  .map((run) => [run.kind, ...run.argv]);

function expectNoKeyOnACommandLine(keys) {
  for (const run of standInRuns()) {
    for (const key of keys) {
      expectTrue(!run.argv.some((arg) => arg.includes(key)), `the key ${key} on the command line ${run.argv.join(' ')}`);
    }
  }
}

async function withCleanUp(test) {
  try {
    await test();
  } finally {
    cleanUp();
    rmSync(process.env.KORVANE_FAKE_BRAIN, { force: true });
  }
}

const anthropicKey = 'sk-ant-e2e-local';
const gatewayKey = 'sk-or-e2e-local';
const openAiKey = 'sk-e2e-openai';

// The progress bar's texts as the page drew them, and the events it got, from here on.
const watchProgress = (browser) => browser.execute(() => {
  window.e2eBar = [];
  window.e2eEvents = [];
  const note = () => {
    const bar = document.querySelector('.onboarding [role="progressbar"]');
    const text = bar ? bar.textContent.replace(/\s+/g, ' ').trim() : null;
    if (text && window.e2eBar.at(-1) !== text) window.e2eBar.push(text);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  return window.korvane.listen('install-local-brain-progress', (payload) => window.e2eEvents.push(payload))
    .then(() => null);
});

export const localBrainTests = [
  ['the onboarding sets up a local GBrain on a home without one and makes its stdio profile the default', async (browser) => withCleanUp(async () => {
    await waitFor(() => browser.execute(() => !!document.querySelector('.onboarding .pips')), 'the onboarding wizard');
    await click(browser, '.onboarding .navigation .next');
    await click(browser, '.onboarding .option[data-choice="local"]');
    const searchBox = await browser.$('.onboarding [data-body="local"] input[type="checkbox"]');
    if (await searchBox.isSelected()) await searchBox.click();
    expectEqual(await searchBox.isSelected(), false, 'local search unticked');

    await watchProgress(browser);
    await click(browser, '#onboarding-local-setup');
    const result = await untilText(browser, '.onboarding .brain-result', (t) => !!t && !t.startsWith('Richte'),
      'the result of the local setup');
    expectEqual(result, 'Lokales GBrain eingerichtet (0.9.1) — als Standard gesetzt.', 'the result line');

    expectEqual((await browser.execute(() => window.e2eEvents)).map((e) => [e.phase, e.pct]), [
      ['gbrain', 0], ['gbrain', 100], ['init', 0], ['init', 100], ['migrate', 0], ['migrate', 100],
      ['config', 0], ['config', 100], ['done', 100],
    ], 'the progress events (Bun was there)');
    const phases = (await browser.execute(() => window.e2eBar)).map((text) => text.split(' — ')[0]);
    expectEqual(phases.filter((phase, i) => phase !== phases[i - 1]), [
      'Bun-Laufzeit wird installiert', 'GBrain wird geladen', 'GBrain wird eingerichtet',
      'Datenbank-Migrationen laufen', 'Schlüssel und Einstellungen werden gespeichert',
    ], 'the phases in the progress bar');
    expectEqual(await browser.execute(() => !!document.querySelector('.onboarding [role="progressbar"]')), false,
      'no bar once done');

    const saved = stored();
    const local = saved.gbrain_profiles.find((profile) => profile.id === saved.default_gbrain);
    expectEqual(local?.url, `stdio:${gbrain} serve`, 'the default profile is the local stdio one');
    expectEqual(saved.gbrain_profiles.length, 1, 'no second local profile');
    expectEqual(saved.embedding_provider, 'none', 'embeddings off without local search');

    const runs = changingRuns();
    const install = runs.find((run) => run[0] === 'bun');
    expectEqual(install.slice(0, 3), ['bun', 'install', '-g'], 'GBrain installed through Bun');
    expectTrue(/^git\+https:\/\/.+#[0-9a-f]{40}$/.test(install[3]), `from a pinned commit, got ${install[3]}`);
    expectEqual(runs.filter((run) => run[0] !== 'bun'), [
      ['gbrain', 'init', '--pglite', '--no-embedding'],
      ['gbrain', 'apply-migrations', '--yes'],
      ['gbrain', 'config', 'set', 'emotional_weight.high_tags', '["prioritaet","wichtig","entscheidung","deadline","dringend"]'],
      ['gbrain', 'config', 'set', 'spend.posture', 'tokenmax'],
      ['gbrain', 'config', 'set', 'models.default', 'openai:openrouter/free'],
      ['gbrain', 'config', 'set', 'search.reranker.enabled', 'false'],
    ], 'the GBrain runs of the installation');
    expectNoKeyOnACommandLine([anthropicKey, gatewayKey]);
    expectEqual(readConfig().anthropic_api_key, anthropicKey, 'the key in config.json');
    expectEqual(statSync(join(gbrainFolder, 'config.json')).mode & 0o777, 0o600, 'config.json private');
  }), () => {
    cleanUp();
    installStandIn(join(bunFolder, 'bin', 'bun'), 'bun');
    writeLocalSettings({
      onboarding_done: false,
      gbrain_profiles: [{ id: 'gbrain-default', name: 'Lokal', url: 'stdio:/nowhere/gbrain serve' }],
      ai_endpoints: [
        { id: 'claude-e2e', name: 'Claude', provider: 'claude', base_url: '', api_key: anthropicKey, auth_token: '', model: '' },
        { id: 'free-e2e', name: 'Kostenloses Gateway', provider: 'openai', base_url: 'https://openrouter.ai/api/v1',
          api_key: gatewayKey, auth_token: '', model: '' },
      ],
      scope_processing: { endpoint_id: 'claude-e2e', model: '' },
      scope_thinking: { endpoint_id: 'free-e2e', model: 'openrouter/free' },
    });
  }],

  ['the local brain section updates GBrain, shows its diagnosis and the schema pack', async (browser) => withCleanUp(async () => {
    await openSettings(browser);
    await waitFor(() => browser.execute(() => !!document.querySelector('#local-brain-update')), 'the local brain section');
    expectEqual(await textOf(browser, '.engine-version'), '0.9.1', 'the version before');

    await click(browser, '#local-brain-update');
    expectEqual(await untilText(browser, '.update-result', (t) => !!t, 'the update'),
      'GBrain aktualisiert: 0.9.1 -> 0.9.2', 'the update result');
    await untilText(browser, '.engine-version', (t) => t === '0.9.2', 'the new version in the engine row');
    const runs = changingRuns();
    expectEqual(runs.map((run) => run.slice(0, 3)), [['bun', 'install', '-g'], ['gbrain', 'apply-migrations', '--yes']],
      'installed again, then migrated');

    await click(browser, '#local-brain-doctor');
    expectEqual(await untilText(browser, '.doctor-score', (t) => !!t, 'the diagnosis'), 'Gesundheit: 82 % · warn',
      'the score');
    expectEqual(await browser.execute(() => [...document.querySelectorAll('.doctor-issues li')]
      .map((li) => li.textContent.replace(/\s+/g, ' ').trim())), ['embeddings 3 Seiten ohne Embedding'], 'the issues');

    await click(browser, '#local-brain-schema');
    expectEqual(await untilText(browser, '.schema-pack', (t) => !!t, 'the schema'),
      'korvane-standard@1.0.0 · 5 Typen · 3 Beziehungstypen', 'the pack line');
    expectEqual(await browser.execute(() => [...document.querySelectorAll('.schema .chip')]
      .map((chip) => chip.textContent.replace(/\s+/g, ' ').trim())), ['person 2', 'rezept 1'], 'the types of the brain');
    const hints = await browser.execute(() => [...document.querySelectorAll('.schema .hint')]
      .map((hint) => hint.textContent.replace(/\s+/g, ' ').trim()));
    expectTrue(hints.includes('1 Seite mit unbekanntem Typ'), `the page of a type the pack does not know: ${hints}`);
  }), () => {
    cleanUp();
    installBunAndGbrain();
    mkdirSync(gbrainFolder, { recursive: true });
    writeFileSync(join(gbrainFolder, 'config.json'), '{}', { mode: 0o600 });
    writeFileSync(process.env.KORVANE_FAKE_BRAIN, JSON.stringify({ pages: {
      anna: { title: 'Anna', type: 'person', body: '' },
      bernd: { title: 'Bernd', type: 'person', body: '' },
      suppe: { title: 'Suppe', type: 'rezept', body: '' },
    } }));
    writeLocalSettings({
      onboarding_done: true,
      gbrain_profiles: [{ id: 'gbrain-default', name: 'Lokal', url: `stdio:${gbrain} serve` }],
    });
  }],

  ['the embedding switch rebuilds after the confirmation with the older backup kept, and switching off keeps one too', async (browser) => withCleanUp(async () => {
    await openSettings(browser);
    await click(browser, '.apply-embeddings');
    const warning = await untilText(browser, '[data-scope="embeddings"] .plan', (t) => !!t, 'the confirmation');
    expectTrue(warning.startsWith('Die Vektorbreite ändert sich'), `the warning, got ${warning}`);
    expectEqual(changingRuns(), [], 'nothing run before the confirmation');
    await click(browser, '[data-scope="embeddings"] .plan button.danger');
    expectEqual(await untilText(browser, '[data-scope="embeddings"] p[role="status"]', (t) => !!t, 'the rebuild'),
      'Embedding umgestellt auf openai:text-embedding-3-small', 'the rebuild result');
    expectEqual(changingRuns(), [
      ['gbrain', 'reinit-pglite', '--embedding-model', 'openai:text-embedding-3-small', '--embedding-dimensions', '1536',
        '--yes', '--no-sync'],
      ['gbrain', 'apply-migrations', '--yes'],
    ], 'the runs of the rebuild');
    expectEqual(databaseHolds(`${database}.bak.prev`), 'older backup', 'the older backup rotated first');
    expectEqual(databaseHolds(`${database}.bak`), 'openai:text-embedding-3-large', 'the replaced brain kept');
    expectEqual(readConfig().openai_api_key, openAiKey, 'the OpenAI key in config.json');
    expectNoKeyOnACommandLine([openAiKey]);

    await choose(browser, '#scope-embeddings', '');
    await click(browser, '.apply-embeddings');
    await untilText(browser, '[data-scope="embeddings"] .plan', (t) => !!t, 'the confirmation to switch off');
    await click(browser, '[data-scope="embeddings"] .plan button.danger');
    expectEqual(await untilText(browser, '[data-scope="embeddings"] p[role="status"]', (t) => !!t, 'switching off'),
      'Embedding deaktiviert (Keyword-Suche)', 'the result of switching off');
    expectEqual(changingRuns().slice(2), [
      ['gbrain', 'init', '--pglite', '--force', '--no-embedding'],
      ['gbrain', 'apply-migrations', '--yes'],
    ], 'the runs of switching off');
    expectEqual(databaseHolds(`${database}.bak.prev`), 'openai:text-embedding-3-large', 'the backup before rotated');
    expectEqual(databaseHolds(`${database}.bak`), 'openai:text-embedding-3-small', 'the brain switched off kept');
    expectEqual(stored().scope_embeddings.endpoint_id, '', 'the switch saved');
  }), () => {
    cleanUp();
    installBunAndGbrain();
    mkdirSync(gbrainFolder, { recursive: true });
    writeFileSync(join(gbrainFolder, 'config.json'),
      JSON.stringify({ embedding_model: 'openai:text-embedding-3-large', embedding_dimensions: 3072 }), { mode: 0o600 });
    writeDatabase(database, 'openai:text-embedding-3-large');
    writeDatabase(`${database}.bak`, 'older backup');
    writeLocalSettings({
      onboarding_done: true,
      gbrain_profiles: [{ id: 'gbrain-default', name: 'Privat', url: 'https://privat.example.com/mcp' }],
      ai_endpoints: [{ id: 'openai-e2e', name: 'OpenAI', provider: 'openai', base_url: '', api_key: openAiKey,
        auth_token: '', model: '' }],
      scope_embeddings: { endpoint_id: 'openai-e2e', model: 'text-embedding-3-small' },
    });
  }],
];
