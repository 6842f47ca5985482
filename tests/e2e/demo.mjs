// The demo of scripts/run --demo, driven as a new user would: the example brain reads reachable
// throughout, a pushed file becomes a page of it that can be deleted and restored, and a
// question about it is answered citing it.
import { copyFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { AssertionError, expectTrue, waitFor } from './harness.mjs';
import { clickButton, dropFiles, pageReady, prepare, until as untilPush } from './push.mjs';
import { click, openBrainView, stored, untilBrain } from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const BRAIN = process.env.KORVANE_FAKE_BRAIN;
const inputDir = join(process.env.HOME, 'e2e-files');

function prepareDemo() {
  const settings = prepare();
  return () => {
    settings();
    rmSync(`${BRAIN}.lock`, { force: true });
    copyFileSync(join(here, '..', 'fixtures', 'engine', 'demo_brain.json'), BRAIN);
  };
}

async function brainState(browser) {
  return browser.execute(() => document.querySelector('.stats .brain .state')?.textContent.replace(/\s+/g, ' ').trim() ?? '');
}

async function toView(browser, index) {
  await browser.execute((index) => document.querySelectorAll('.toolbar nav button')[index].click(), index);
}

// The dashboard's brain figure and the chat's status chip both read the brain as reachable.
async function reachable(browser, when) {
  let state = '';
  try {
    await toView(browser, 0);
    await waitFor(async () => (state = await brainState(browser)).startsWith('online'), `the dashboard ${when}`);
    await toView(browser, 3);
    await waitFor(() => browser.execute(() => !!document.querySelector('.chat .status-chip .dot.ok')
      && !document.querySelector('.chat .warning')), `the chat ${when}`);
  } catch (error) {
    throw new AssertionError(`${error.message}; the figure read "${state}"`);
  } finally {
    await toView(browser, 0);
  }
}

export const demoTests = [
  ['the demo brain is reachable, keeps a pushed file as a page, deletes, restores and cites it', async (browser) => {
    await pageReady(browser, 'Übersicht');
    await toView(browser, 3);
    await waitFor(() => browser.execute(() => !!document.querySelector('.chat .status-chip .dot.ok')),
      'the chat to read the brain reachable at start');
    await toView(browser, 0);

    const file = join(inputDir, 'angebot-nordlicht.md');
    writeFileSync(file, 'Angebot für die Nordlicht GmbH: Kundenportal, 135.000 EUR.\n');
    await dropFiles(browser, [file]);
    await untilPush(browser, 'the preview', (s) => s.preview === 'angebot-nordlicht.md');
    await clickButton(browser, 'footer button.primary', 'Ins Gbrain pushen');
    await untilPush(browser, 'the push', (s) => s.summary.length > 0);
    const slug = 'seite-angebot-nordlicht-md';
    expectTrue(slug in stored().pages, 'the pushed file is a page of the brain file');
    const body = stored().pages[slug].body;
    expectTrue(body.includes('135.000 EUR'), `the page keeps the file's own text, not "${body}"`);
    await reachable(browser, 'after the push');

    await openBrainView(browser);
    await untilBrain(browser, 'the pushed page listed', (s) => s.rows.includes(slug));
    await click(browser, `.bb-list tr[data-slug="${slug}"] td.bb-name`);
    await untilBrain(browser, 'the pushed page open', (s) => s.selected === slug && s.body !== null);
    await click(browser, '[data-action="delete"]');
    await click(browser, '[data-testid="confirm-delete"]');
    await untilBrain(browser, 'the page gone', (s) => !s.rows.includes(slug));
    await click(browser, '[data-tool="trash"]');
    await click(browser, `[data-testid="trash"] li[data-slug="${slug}"] [data-testid="restore"]`);
    await untilBrain(browser, 'the page back', (s) => s.rows.includes(slug));
    await browser.keys('Escape');

    await reachable(browser, 'after the brain tools');
    const field = await browser.$('.ask textarea');
    await field.waitForEnabled();
    await field.setValue('Was steht im Angebot für Nordlicht?');
    await clickButton(browser, '.ask button.primary', 'Fragen');
    await waitFor(() => browser.execute((slug) => [...document.querySelectorAll('.ask .turn .sources .chip')]
      .some((chip) => chip.textContent.includes(slug)), slug), 'the answer citing the pushed page');
    await waitFor(() => browser.execute(() => [...document.querySelectorAll('.ask .turn')]
      .some((turn) => turn.textContent.includes('135.000 EUR'))), 'the answer giving what the file says');
    await reachable(browser, 'after the answer');
  }, prepareDemo()],
];
