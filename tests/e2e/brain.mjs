// End-to-end tests of the brain commands: questions with cancel and the page list, asked from
// the main window's page of the real program, answered by the stand-in engine and its brain.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { engineRecord, expectEqual, expectTrue, waitFor } from './harness.mjs';

// The program reaches the stand-in's brain and record through these (set by scripts/test.d/e2e).
const BRAIN = process.env.KORVANE_FAKE_BRAIN;
const RECORD = process.env.KORVANE_FAKE_ENGINE_RECORD;
const PROFILE = 'gbrain-default';

function useBrain(brain) {
  writeFileSync(BRAIN, JSON.stringify(brain));
}

// The same value with every object's keys in ascending order, for comparisons that must not
// depend on the order in which the page's objects came over the WebDriver wire.
function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted(value[key])]));
  }
  return value;
}

async function invokeIn(browser, command, args) {
  return sorted(await browser.execute(
    (command, args) => window.korvane.invoke(command, args).then(
      (ok) => ({ ok }), (rejected) => ({ rejected })),
    command, args));
}

export const brainTests = [
  ['a question asked from the page can be cancelled, and the next one is answered', async (browser) => {
    useBrain({ pages: {}, steps_by_value: { 'Was hängt?': 'hang' } });
    await browser.execute((profile) => {
      window.__firstQuestion = window.korvane.invoke('brain_think', { profile, question: 'Was hängt?' })
        .then((ok) => ({ ok }), (rejected) => ({ rejected }));
    }, PROFILE);
    await waitFor(() => engineRecord()?.argv?.[1] === 'Was hängt?', 'the engine of the first question');
    expectEqual(await invokeIn(browser, 'brain_think', { profile: PROFILE, question: 'Dazwischen?' }),
      { rejected: 'Es läuft bereits eine Anfrage' }, 'a second question while the first runs');

    expectEqual(await invokeIn(browser, 'brain_think_cancel', {}), { ok: null }, 'cancel');
    expectEqual(await browser.execute(() => window.__firstQuestion),
      { rejected: 'Anfrage wurde abgebrochen' }, 'the cancelled question');

    const next = await invokeIn(browser, 'brain_think', { profile: PROFILE, question: 'Wer ist Anna?' });
    expectTrue(typeof next.ok === 'string' && next.ok.startsWith('Antwort von ') &&
      next.ok.endsWith(': Wer ist Anna?\n'), `the next answer: ${JSON.stringify(next)}`);
  }],

  ['the pages of the stand-in brain are listed and searched from the page', async (browser) => {
    useBrain({
      pages: {
        anna: { title: 'Anna', type: 'person', body: 'Anna kennt Rust', tags: ['person'] },
        rust: { title: 'Rust', type: 'concept', body: 'Eine Sprache' },
      },
    });
    expectEqual(await invokeIn(browser, 'brain_list_pages', { profile: PROFILE, query: '' }), {
      ok: [
        { slug: 'anna', tags: ['person'], title: 'Anna', type: 'person' },
        { slug: 'rust', tags: [], title: 'Rust', type: 'concept' },
      ],
    }, 'all pages');
    expectEqual(await invokeIn(browser, 'brain_list_pages', { profile: PROFILE, query: '  sprache ' }),
      { ok: [{ chunk_text: 'Eine Sprache', slug: 'rust', tags: [], title: 'Rust', type: 'concept' }] },
      'a search');
    expectEqual(await invokeIn(browser, 'brain_get_page', { profile: PROFILE, slug: 'anna' }), {
      ok: '{"content": "Anna kennt Rust", "slug": "anna", "tags": ["person"], "title": "Anna", "type": "person"}',
    }, 'one page');
  }],
];
