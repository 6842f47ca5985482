// Pictures of the views a new user meets first (dashboard, brain browser, settings, onboarding,
// the draft workshop), in German and English at the window's default size, over the example
// brain and a week of history. Each is checked for untranslated keys, cut-off texts and axe-core's
// WCAG A and AA rules before it is saved under build/e2e-shots.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { AssertionError, clickWhenStill, expectEqual, expectTrue, waitFor } from './harness.mjs';
import { historyFixture, prepare } from './dashboard.mjs';
import { checkedScreenshot } from './push.mjs';
import { click, openBrainView, untilBrain } from './browser.mjs';
import { choose, openSettings, untilText } from './settingsview.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const BRAIN = process.env.KORVANE_FAKE_BRAIN;
const demoBrain = () => JSON.parse(readFileSync(join(here, '..', 'fixtures', 'engine', 'demo_brain.json'), 'utf8'));

// A draft long enough to fill the dialog several times over.
const longDraft = ['# Angebot: Kundenportal Aurora', '**An:** Nordlicht GmbH', ...Array.from({ length: 12 }, (_, i) =>
  `## Abschnitt ${i + 1}\n\nAnna Keller entscheidet über das Budget; der Start ist für März 2027 geplant.`)].join('\n\n');

const isStill = (browser) => browser.execute(() => document.getAnimations().every((a) => a.playState !== 'running'
  || a.effect?.getComputedTiming().iterations === Infinity));

const axeSource = readFileSync(join(here, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

// axe-core's WCAG 2.1 A and AA rules over the view as it stands: the violations, each with the
// first elements it names. The engine comes in as the body of a script of its own.
async function accessibility(browser) {
  if (!(await browser.execute(() => typeof window.axe === 'object'))) await browser.execute(`${axeSource}\nreturn null;`);
  return browser.execute(() => window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
    resultTypes: ['violations'],
  }).then((result) => result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`),
    (error) => [`axe-core failed: ${error}`]));
}

// Checks, then saves the picture once the view has stopped moving. None of these views has a
// countdown, so none may stand there frozen.
async function shoot(browser, name) {
  await waitFor(() => isStill(browser), `${name} to settle`);
  expectEqual(await browser.execute(() => document.querySelectorAll('.countdown').length), 0, `a countdown in ${name}`);
  expectEqual(await accessibility(browser), [], `axe-core's A and AA rules in ${name}`);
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

// Elements among `selector` whose text runs over more than one line.
const wrapped = (browser, selector) => browser.execute((selector) => [...document.querySelectorAll(selector)]
  .filter((el) => {
    const style = getComputedStyle(el);
    const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.3;
    return el.getClientRects().length > 0 && el.getBoundingClientRect().height > line * 1.6;
  })
  .map((el) => el.textContent.replace(/\s+/g, ' ').trim()), selector);

// Texts among `selector` where a "·" touches a word: a blank on each side is what separates.
const unspaced = (browser, selector) => browser.execute((selector) => [...document.querySelectorAll(selector)]
  .map((el) => el.textContent.replace(/\s+/g, ' ').trim())
  .filter((text) => /\S·|·\S/.test(text)), selector);

// Integration rows whose buttons do not stand to the right of the row's name and hint.
const buttonsBelow = (browser) => browser.execute(() => [...document.querySelectorAll('[data-section="integrations"] li[data-row]')]
  .filter((li) => {
    const right = Math.max(...[...li.querySelectorAll('.name, small.hint')].map((el) => el.getBoundingClientRect().right));
    return [...li.querySelectorAll('button')].some((button) => button.getBoundingClientRect().left < right - 1);
  })
  .map((li) => li.dataset.row));

// The integrations panel in `lang`: every row's buttons beside its texts, separators spaced.
async function integrationRows(browser, lang) {
  await waitFor(() => browser.execute(() => !!document.querySelector('[data-section="integrations"] li[data-row="codex"] .status')),
    `the integration statuses in ${lang}`);
  expectEqual(await buttonsBelow(browser), [], `integration rows with their buttons on a line of their own in ${lang}`);
  expectEqual(await unspaced(browser, '[data-section="integrations"] .name'), [], `integration names without blanks around "·" in ${lang}`);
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

  // A page with figures: list and page share the room, and each figure keeps to its line.
  await click(browser, '.bb-list tr[data-slug="projekt-aurora"] td.bb-name');
  await untilBrain(browser, 'the project open', (s) => s.selected === 'projekt-aurora' && s.trajectory.length === 2);
  expectEqual(await wrapped(browser, '.bb-trajectory .bb-date, .bb-trajectory .bb-value'), [], 'figures wrapped over lines');
  const share = await browser.execute(() => {
    const width = (selector) => document.querySelector(selector).getBoundingClientRect().width;
    return width('.bb-right') / (width('.bb-left') + width('.bb-right'));
  });
  expectTrue(share >= 0.45, `the page pane's share of list and page: ${share.toFixed(2)}`);
  expectEqual(await browser.execute(() => document.querySelector('.bb-preview .bb-badge')?.textContent),
    lang === 'de' ? 'Projekt' : 'Project', 'one page\'s type in the singular');
  await shoot(browser, `brain-figures-${lang}.png`);

  // The chat over all brains says how many of them answer.
  await browser.execute(() => [...document.querySelectorAll('.toolbar nav button')].find((b) => b.textContent.trim() === 'Chat').click());
  await waitFor(() => browser.execute(() => !!document.querySelector('.chat header select')), 'the chat with its brain choice');
  await choose(browser, '.chat header select', '__all__');
  const chip = await untilText(browser, '.chat .status-chip', (t) => /^\d+ (von|of) \d+ Brains/i.test(t ?? ''), 'the all-brains chip');
  expectEqual(chip, lang === 'de' ? '3 von 3 Brains erreichbar' : '3 of 3 brains reachable', 'the all-brains chip');
  await shoot(browser, `chat-all-${lang}.png`);

  await openSettings(browser);
  await shoot(browser, `settings-${lang}.png`);
  // The footer names the settings folder itself, with its separators spaced.
  const hint = await browser.execute(() => document.querySelector('.settings-footer .row .hint').textContent);
  expectTrue(hint.includes(join(process.env.XDG_CONFIG_HOME, 'Korvane')) && !hint.includes('$'), `the settings folder in "${hint}"`);
  expectEqual(await unspaced(browser, '.settings-footer .about'), [], 'the about line without blanks around "·"');
  // The language select is named for assistive technology.
  expectEqual(await browser.execute(() => {
    const select = document.querySelector('select[name="language"]');
    return select.getAttribute('aria-label') || [...select.labels].map((label) => label.textContent).join(' ');
  }), lang === 'de' ? 'Sprache' : 'Language', 'the language select\'s name');

  // The integrations panel, here and in Spanish, whose texts are longest.
  const scrollTo = (selector) => browser.execute((selector) => window.scrollTo(0,
    window.scrollY + document.querySelector(selector).getBoundingClientRect().top - document.querySelector('.toolbar').offsetHeight - 8), selector);
  await scrollTo('[data-section="integrations"]');
  await integrationRows(browser, lang);
  await shoot(browser, `settings-integrations-${lang}.png`);
  await choose(browser, 'select[name="language"]', 'es');
  await waitFor(() => browser.execute(() => document.querySelector('[data-section="integrations"] h2').textContent === 'Integraciones'),
    'the panel in Spanish');
  await integrationRows(browser, 'es');
  await choose(browser, 'select[name="language"]', lang);

  // From a build folder the update check says, as a plain notice, why it offers nothing.
  await click(browser, '#update-check');
  await untilText(browser, '.update-result .line', (t) => !!t, 'the update check');
  expectEqual(await browser.execute(() => [...document.querySelectorAll('.update-result .line, .iphone-reason, .notes-unavailable')]
    .filter((el) => el.classList.contains('error')).map((el) => el.textContent.trim())), [], 'notices in the error style');
  await scrollTo('[data-section="updates"]');
  await shoot(browser, `settings-updates-${lang}.png`);

  // Scrolled to its end, the long settings page still has the toolbar over it.
  const bar = await browser.execute(() => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    const rect = document.querySelector('.toolbar').getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    return { scrolled: window.scrollY > 0, top: rect.top, onTop: !!hit?.closest('.toolbar') };
  });
  expectEqual(bar, { scrolled: true, top: 0, onTop: true }, 'the toolbar over the scrolled settings');

  // Onboarding, opened again from the settings' end: it opens at its own top.
  await clickWhenStill(browser, '.settings-footer button.link');
  await waitFor(() => browser.execute(() => !!document.querySelector('.onboarding .pips')), 'the onboarding');
  expectEqual(await browser.execute(() => window.scrollY), 0, 'the onboarding\'s scroll position');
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
