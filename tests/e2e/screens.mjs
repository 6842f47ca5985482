// Pictures of the views a new user meets first (dashboard, brain browser, settings, onboarding,
// the draft workshop), in German and English at the window's default size, over the example
// brain and a week of history. Each is checked for untranslated keys and cut-off texts before it
// is saved under build/e2e-shots.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { AssertionError, clickWhenStill, expectEqual, waitFor } from './harness.mjs';
import { historyFixture, prepare } from './dashboard.mjs';
import { checkedScreenshot } from './push.mjs';
import { click, openBrainView, untilBrain } from './browser.mjs';
import { openSettings } from './settingsview.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const BRAIN = process.env.KORVANE_FAKE_BRAIN;
const demoBrain = () => JSON.parse(readFileSync(join(here, '..', 'fixtures', 'engine', 'demo_brain.json'), 'utf8'));

// A draft long enough to fill the dialog several times over.
const longDraft = ['# Angebot: Kundenportal Aurora', '**An:** Nordlicht GmbH', ...Array.from({ length: 12 }, (_, i) =>
  `## Abschnitt ${i + 1}\n\nAnna Keller entscheidet über das Budget; der Start ist für März 2027 geplant.`)].join('\n\n');

const isStill = (browser) => browser.execute(() => document.getAnimations().every((a) => a.playState !== 'running'
  || a.effect?.getComputedTiming().iterations === Infinity));

// Checks, then saves the picture once the view has stopped moving. None of these views has a
// countdown, so none may stand there frozen.
async function shoot(browser, name) {
  await waitFor(() => isStill(browser), `${name} to settle`);
  expectEqual(await browser.execute(() => document.querySelectorAll('.countdown').length), 0, `a countdown in ${name}`);
  await checkedScreenshot(browser, name);
}

// Whether the wizard's buttons read as what they are: primary ones on the accent colour, the
// chosen card edged in it and the others not.
async function wizardLooks(browser) {
  // Away from the button just pressed, whose hover tone would stand in for its own.
  await browser.performActions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', origin: 'viewport', x: 5, y: 760, duration: 0 }] }]);
  await browser.releaseActions();
  await waitFor(() => isStill(browser), 'the wizard to settle');
  return browser.execute(() => {
    const probe = document.body.appendChild(document.createElement('span'));
    probe.style.color = 'var(--accent)';
    const accent = getComputedStyle(probe).color;
    probe.remove();
    const options = [...document.querySelectorAll('.onboarding .option')];
    const edged = (list) => list.map((el) => getComputedStyle(el).borderTopColor === accent);
    return {
      primary: [...document.querySelectorAll('.onboarding button.primary')].map((el) => getComputedStyle(el).backgroundColor === accent),
      chosen: edged(options.filter((el) => el.classList.contains('selected'))),
      others: edged(options.filter((el) => !el.classList.contains('selected'))),
    };
  });
}

// Parts of the draft that show below the top of the dialog's footer, where they would run under
// its buttons: each element's box as far as its scrolling ancestors let it show.
async function underFooter(browser) {
  return browser.execute(() => {
    const dialog = document.querySelector('.dialog');
    const footer = dialog.querySelector('.footer').getBoundingClientRect();
    return [...dialog.querySelectorAll('.preview *')].filter((el) => {
      let { top, bottom } = el.getBoundingClientRect();
      for (let box = el.parentElement; box && box !== dialog.parentElement; box = box.parentElement) {
        if (getComputedStyle(box).overflowY === 'visible') continue;
        const r = box.getBoundingClientRect();
        top = Math.max(top, r.top);
        bottom = Math.min(bottom, r.bottom);
      }
      return bottom > top && bottom > footer.top + 1;
    }).map((el) => el.outerHTML.slice(0, 80));
  });
}

async function tour(browser, lang) {
  await browser.setWindowSize(960, 820);
  await waitFor(async () => {
    const size = await browser.getWindowSize();
    return size.width === 960 && size.height === 820;
  }, 'the window at 960x820');

  // Dashboard: the figures of the history and the example brain's status in.
  await waitFor(() => browser.execute(() => !!document.querySelector('.stats .brain .state')?.textContent.includes('online')
    && document.querySelectorAll('.recent li').length > 0), 'the dashboard with its figures');
  await shoot(browser, `dashboard-${lang}.png`);

  // Brain browser with a page open.
  await openBrainView(browser);
  await click(browser, '.bb-list tr[data-slug="anna-keller"] td.bb-name');
  await untilBrain(browser, 'the page open', (s) => s.selected === 'anna-keller' && s.body !== null && s.links.length > 0);
  await shoot(browser, `brain-${lang}.png`);

  await openSettings(browser);
  await shoot(browser, `settings-${lang}.png`);
  // Scrolled to its end, the long settings page still has the toolbar over it.
  const bar = await browser.execute(() => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    const rect = document.querySelector('.toolbar').getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    const seen = { scrolled: window.scrollY > 0, top: rect.top, onTop: !!hit?.closest('.toolbar') };
    window.scrollTo(0, 0);
    return seen;
  });
  expectEqual(bar, { scrolled: true, top: 0, onTop: true }, 'the toolbar over the scrolled settings');

  // Onboarding, opened again from the settings: the brain and the AI choices.
  await clickWhenStill(browser, '.settings-footer button.link');
  await waitFor(() => browser.execute(() => !!document.querySelector('.onboarding .pips')), 'the onboarding');
  await clickWhenStill(browser, '.onboarding .navigation .next');
  await waitFor(() => browser.execute(() => !!document.querySelector('.onboarding .option.selected')), 'the brain choices');
  await shoot(browser, `onboarding-${lang}.png`);
  expectEqual(await wizardLooks(browser), { primary: [true, true], chosen: [true], others: [false] },
    'the setup and "Weiter" buttons on the accent, the chosen card edged in it');
  await clickWhenStill(browser, '.onboarding .navigation .next');
  await waitFor(() => browser.execute(() => !!document.querySelector('.onboarding [data-body="anthropic"]')), 'the AI choices');
  await shoot(browser, `onboarding-ai-${lang}.png`);
  expectEqual(await wizardLooks(browser), { primary: [true, true], chosen: [true], others: [false, false, false, false] },
    'the AI step\'s buttons and cards');
  await clickWhenStill(browser, '.onboarding .navigation .skip');
  await waitFor(() => browser.execute(() => !document.querySelector('.onboarding')), 'the onboarding to end');

  // The draft workshop with a long draft: the text scrolls above the footer, never under it.
  writeFileSync(BRAIN, JSON.stringify({ ...demoBrain(), answers: { '--think': { answer: longDraft, citations: ['anna-keller'] } } }));
  await browser.execute(() => document.querySelector('.toolbar nav button').click());
  await clickWhenStill(browser, '.actions > button:last-of-type');
  const field = await browser.$('#draft-context');
  await field.waitForEnabled();
  await field.setValue('Kundenportal für Nordlicht');
  await clickWhenStill(browser, '.dialog button.create');
  await waitFor(() => browser.execute(() => document.querySelectorAll('.dialog .preview h2').length === 12), 'the long draft');
  const under = await underFooter(browser);
  if (under.length > 0) throw new AssertionError(`the draft runs under the footer: ${under.join(' | ')}`);
  await shoot(browser, `draft-${lang}.png`);
}

export const screensTests = ['de', 'en'].map((lang) => [
  `the dashboard, brain browser, settings, onboarding and draft workshop read whole in ${lang} at 960x820`,
  (browser) => tour(browser, lang),
  prepare({ settings: { language: lang }, history: historyFixture(), brain: demoBrain() }),
]);
