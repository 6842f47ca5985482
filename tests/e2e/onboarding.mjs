// End-to-end tests of the onboarding wizard: the real program on a fresh settings file with
// `onboarding_done` false, the stand-in engine answering the connection and model tests.
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { AssertionError, clickWhenStill as click, expectEqual, expectTrue, waitFor, writeSettings } from './harness.mjs';
import { openSettings } from './settingsview.mjs';

const settingsFile = join(process.env.XDG_CONFIG_HOME, 'Korvane', 'settings.json');
const stored = () => JSON.parse(readFileSync(settingsFile, 'utf8'));

function fresh(settings = {}) {
  return () => {
    writeSettings({
      onboarding_done: false,
      gbrain_profiles: [{ id: 'gbrain-default', name: 'Lokal', url: 'stdio:/nowhere/gbrain serve' }],
      watch_folders: undefined,
      ...settings,
    });
  };
}

const textOf = (browser, selector) => browser.execute((selector) => {
  const el = document.querySelector(selector);
  return el ? el.textContent.replace(/\s+/g, ' ').trim() : null;
}, selector);

async function untilText(browser, selector, check, what) {
  let last;
  try {
    await waitFor(async () => check((last = await textOf(browser, selector))), what);
  } catch (error) {
    throw new AssertionError(`${error.message}; ${selector} showed ${JSON.stringify(last)}`);
  }
  return last;
}

async function type(browser, selector, value) {
  const field = await browser.$(selector);
  await field.clearValue();
  await field.addValue(value);
}

async function wizardOpen(browser) {
  await waitFor(() => browser.execute(() => !!document.querySelector('.onboarding .pips')), 'the onboarding wizard');
}

export const onboardingTests = [
  ['the onboarding saves a remote brain and an Anthropic key, then pushes the example document', async (browser) => {
    await wizardOpen(browser);
    expectEqual(await textOf(browser, '.onboarding .pip.active'), 'Willkommen', 'first step');
    await click(browser, '.onboarding .navigation .next');
    await click(browser, '.onboarding .option[data-choice="remote"]');
    await type(browser, '#onboarding-remote-url', ' https://team.example/mcp ');
    await type(browser, '#onboarding-remote-token', 'gbr_secret');
    await click(browser, '#onboarding-remote-test');
    await untilText(browser, '.onboarding .brain-result', (t) => t === 'connected: https://team.example/mcp',
      "test_connection's answer");
    let saved = stored();
    const remote = saved.gbrain_profiles.find((p) => p.id === saved.default_gbrain);
    expectEqual([remote.name, remote.url, remote.token], ['Remote-Gbrain', 'https://team.example/mcp', 'gbr_secret'],
      'the remote profile on disk');

    await click(browser, '.onboarding .navigation .next');
    await type(browser, '#onboarding-anthropic-key', 'sk-ant-e2e');
    await click(browser, '#onboarding-anthropic-save');
    await untilText(browser, '.onboarding .ai-result', (t) => t?.startsWith('model ok: claude'), "test_ai's answer");
    await click(browser, '#onboarding-anthropic-save');
    await untilText(browser, '#onboarding-anthropic-save', (t) => t === 'Speichern & testen', 'the second test to end');
    saved = stored();
    const claude = saved.ai_endpoints.filter((e) => e.provider === 'claude' && e.api_key === 'sk-ant-e2e');
    expectEqual(claude.length, 1, 'one endpoint for the key pressed twice');
    expectEqual(saved.scope_processing.endpoint_id, claude[0].id, 'processing bound to it');
    expectEqual(saved.onboarding_done, false, 'not done before the last step');

    await click(browser, '.onboarding .navigation .next');
    await click(browser, '#onboarding-example');
    await waitFor(() => browser.execute(() => !document.querySelector('.onboarding')), 'the wizard to end');
    await waitFor(() => browser.execute(() => document.body.textContent.includes('Korvane-Beispiel.md')),
      'the example document in the push queue');
    expectTrue(stored().onboarding_done === true, 'onboarding_done stored');
    // Queued under the settings the wizard saved: the remote brain is the default push target.
    await untilText(browser, '.target select option', (t) => t === 'Standard (Remote-Gbrain)',
      'the target brain of the preview');
  }, fresh()],

  ['"Überspringen" on the first step stores onboarding_done and shows the dashboard', async (browser) => {
    await wizardOpen(browser);
    await click(browser, '.onboarding .navigation .skip');
    await waitFor(() => browser.execute(() => !document.querySelector('.onboarding')), 'the wizard to end');
    expectEqual(stored().onboarding_done, true, 'onboarding_done');
    // The local default brain is not installed: the checks of the settings now stored offer its set-up.
    await waitFor(() => browser.execute(() => !!document.querySelector('[role="dialog"][aria-label="Brain einrichten"]')),
      'the brain setup dialog over the dashboard');
  }, fresh()],

  ['on Linux the onboarding finished with its defaults writes nothing below ~/Library, and no macOS row reads "aktiv"', async (browser) => {
    const library = join(process.env.HOME, 'Library');
    await wizardOpen(browser);
    for (let step = 0; step < 3; step++) await click(browser, '.onboarding .navigation .next');
    const boxes = await browser.execute(() => [...document.querySelectorAll('.onboarding label[data-integration]')]
      .map((label) => {
        const box = label.querySelector('input');
        return [label.dataset.integration, box.checked, box.disabled];
      }));
    expectEqual(boxes, [['quickAction', false, true], ['textService', false, true], ['printService', false, true]],
      'the integration boxes: unticked and not offered');
    expectTrue((await textOf(browser, '.onboarding label[data-integration="quickAction"]'))
      .endsWith('· auf diesem System nicht verfügbar'), 'the box says why');
    await click(browser, '.onboarding .navigation .finish');
    await waitFor(() => browser.execute(() => !document.querySelector('.onboarding')), 'the wizard to end');
    expectEqual(stored().onboarding_done, true, 'onboarding_done');
    expectTrue(!existsSync(library), 'nothing below ~/Library');

    await openSettings(browser);
    const rows = ['quickAction', 'textService', 'shareSheet', 'printService'];
    const read = () => browser.execute((rows) => rows.map((key) => {
      const row = document.querySelector(`[data-section="integrations"] li[data-row="${key}"]`);
      return [key, row?.querySelector('.status')?.textContent ?? null, row?.querySelector('button')?.disabled ?? null];
    }), rows);
    await waitFor(async () => browser.execute(() => !!document.querySelector('[data-section="integrations"] li[data-row="codex"] .status')),
      'the integrations panel');
    // After its load, and again after a refresh, every macOS row reads unavailable.
    for (const when of ['loaded', 'refreshed']) {
      await waitFor(() => browser.execute(() => [...document.querySelectorAll('[data-section="integrations"] .row button')]
        .some((b) => b.textContent.trim() === 'Aktualisieren' && !b.disabled)), `the panel ${when}`);
      expectEqual(await read(), rows.map((key) => [key, 'auf diesem System nicht verfügbar', true]), `the macOS rows, ${when}`);
      await browser.execute(() => [...document.querySelectorAll('[data-section="integrations"] .row button')]
        .find((b) => b.textContent.trim() === 'Aktualisieren').click());
    }
    expectTrue(!existsSync(library), 'still nothing below ~/Library');
  }, () => {
    rmSync(join(process.env.HOME, 'Library'), { recursive: true, force: true });
    // A remote default brain, so no set-up dialog covers the dashboard afterwards.
    fresh({ gbrain_profiles: [{ id: 'gbrain-default', name: 'Privat', url: 'https://privat.example.com/mcp' }] })();
  }],
];
