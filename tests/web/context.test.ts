import { afterEach, describe, expect, it, vi } from 'vitest';
import {
	ContextPage,
	hitsMarkdown,
	type ContextServices
} from '../../web/src/routes/context/context.svelte';
import { language } from '$lib/i18n.svelte';
import type { KorvaneBridge } from '$lib/ipc';
import { normalizeFederatedPages, normalizePages, rowKey } from '$lib/pages';

type Answer = (args: Record<string, unknown>) => unknown;

// A bridge that records every call and every event sent, in one order.
function fakeBridge(answers: Record<string, Answer>) {
	const log: string[] = [];
	const bridge = {
		invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
			log.push(command);
			const answer = answers[command];
			if (!answer) throw `Command ${command} not found`;
			return answer(args);
		}),
		listen: vi.fn(async () => () => {}),
		emitTo: vi.fn(async (label: string, event: string) => {
			log.push(`${event}→${label}`);
		})
	} satisfies KorvaneBridge;
	vi.stubGlobal('korvane', bridge);
	const calls = (command: string) =>
		bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
	return { bridge, log, calls };
}

// A clipboard that keeps what it got and timers the test fires by hand.
function handServices(clipboardFails = false) {
	const written: string[] = [];
	const timers: Array<{ ms: number; done: () => void; cancelled: boolean; fired: boolean }> = [];
	const services: ContextServices = {
		async writeClipboard(text) {
			if (clipboardFails) throw new Error('denied');
			written.push(text);
		},
		after(ms, done) {
			const timer = { ms, done, cancelled: false, fired: false };
			timers.push(timer);
			return () => (timer.cancelled = true);
		}
	};
	const live = () => timers.filter((timer) => !timer.cancelled && !timer.fired);
	const fire = () => {
		const [timer] = live();
		timer.fired = true;
		timer.done();
	};
	return { services, written, timers, live, fire };
}

const page = (slug: string, extra: Record<string, unknown> = {}) => ({ slug, title: slug, ...extra });
const brain = (profile: string, name: string, pages: unknown) => ({
	profile,
	name,
	ok: true,
	answer: JSON.stringify(pages)
});

const answersWith = (topic: unknown, pages: unknown[]): Record<string, Answer> => ({
	get_settings: () => ({ language: 'en' }),
	context_take_topic: () => topic,
	brain_list_pages_all: () => pages,
	show_main_window: () => null,
	'window.close': () => null
});

async function mounted(answers: Record<string, Answer>, clipboardFails = false) {
	const fake = fakeBridge(answers);
	const hand = handServices(clipboardFails);
	const chip = new ContextPage(hand.services);
	await chip.mount();
	return { fake, hand, chip };
}

afterEach(() => {
	vi.unstubAllGlobals();
	language.set('de');
});

describe('normalizePages', () => {
	it.each([
		{ name: 'a plain list', result: [page('a')], expected: ['a'] },
		{ name: 'under pages', result: { pages: [page('a')] }, expected: ['a'] },
		{ name: 'under results', result: { results: [page('b')] }, expected: ['b'] },
		{ name: 'under items', result: { items: [page('c')] }, expected: ['c'] },
		{ name: 'first present field wins', result: { pages: 'x', items: [page('c')] }, expected: [] },
		{ name: 'anything else', result: 'text', expected: [] },
		{
			name: 'id for a missing slug, empty and repeated slugs dropped',
			result: [{ id: 'x' }, { title: 'none' }, page('x', { title: 'second' }), page('y')],
			expected: ['x', 'y']
		}
	])('reads $name', ({ result, expected }) => {
		expect(normalizePages(result, false).map((row) => row.slug)).toEqual(expected);
	});

	it('takes fallbacks for title and date and snippets only when asked', () => {
		const items = [
			{ slug: 's1', name: 'Named', modified_at: '2026-01-02', chunk_text: '  a\n\n b\t c  ', tags: ['t', 3] },
			{ slug: 's2', updatedAt: '2026-03-04', effective_date: 'later', chunk_text: 'x'.repeat(300) }
		];
		const [first, second] = normalizePages(items, true);
		expect(first).toEqual({
			slug: 's1',
			title: 'Named',
			updated_at: '2026-01-02',
			snippet: 'a b c',
			tags: ['t', '3']
		});
		expect(second.title).toBe('s2');
		expect(second.updated_at).toBe('2026-03-04');
		expect(second.snippet).toBe('x'.repeat(220));
		expect(normalizePages(items, false)[0].snippet).toBeUndefined();
	});

	it('joins the brains that answered, a slug once per brain', () => {
		const rows = normalizeFederatedPages(
			[
				brain('work', 'Arbeit', [page('plan')]),
				{ profile: 'broken', name: 'Kaputt', ok: false, error: 'down' },
				{ profile: 'odd', name: 'Seltsam', ok: true, answer: 'not json' },
				brain('home', 'Privat', { pages: [page('plan')] })
			],
			false
		);
		expect(rows.map(rowKey)).toEqual(['work/plan', 'home/plan']);
		expect(rows.map((row) => row.origin?.name)).toEqual(['Arbeit', 'Privat']);
		expect(normalizeFederatedPages({ not: 'a list' }, false)).toEqual([]);
	});
});

describe('ContextPage', () => {
	it('searches a captured topic at once and lists the first ten hits of all brains', async () => {
		const many = (prefix: string, count: number) =>
			Array.from({ length: count }, (_, i) => page(`${prefix}${i}`, { chunk_text: `Text\n ${i}` }));
		const { fake, chip } = await mounted(
			answersWith('  Mail — Posteingang ', [brain('work', 'Arbeit', many('w', 7)), brain('home', 'Privat', many('h', 5))])
		);
		expect(language.current).toBe('en');
		expect(fake.calls('brain_list_pages_all')).toEqual([{ query: 'Mail — Posteingang' }]);
		expect(chip.results.map(rowKey)).toEqual([
			...Array.from({ length: 7 }, (_, i) => `work/w${i}`),
			...Array.from({ length: 3 }, (_, i) => `home/h${i}`)
		]);
		expect(chip.results[0].snippet).toBe('Text 0');
		expect(chip.searched).toBe(true);
		expect(chip.searching).toBe(false);
	});

	it.each([
		{ name: 'an empty topic', answers: answersWith('', []) },
		{ name: 'a blank topic', answers: answersWith('   ', []) },
		{
			name: 'failures of the settings and the topic',
			answers: { ...answersWith('', []), get_settings: () => Promise.reject('x'), context_take_topic: () => Promise.reject('y') }
		}
	])('waits for a typed topic after $name', async ({ answers }) => {
		const { fake, chip } = await mounted(answers);
		expect(fake.calls('brain_list_pages_all')).toEqual([]);
		expect(chip.needsTopic).toBe(true);
		expect(chip.canSearch).toBe(false);
		expect(chip.searched).toBe(false);
	});

	it('takes the topic again when the window is shown again, and searches a captured one', async () => {
		const topics = ['Erstes Thema', '', 'Zweites Thema'];
		const { fake, chip } = await mounted({
			...answersWith('', []),
			context_take_topic: () => topics.shift() ?? '',
			brain_list_pages_all: ({ query }) => [brain('work', 'Arbeit', [page(String(query))])]
		});
		expect(chip.topic).toBe('Erstes Thema');
		chip.topic = 'getippt';
		await chip.takeTopicAgain();
		expect(chip.topic).toBe('getippt');
		await chip.takeTopicAgain();
		expect(chip.topic).toBe('Zweites Thema');
		expect(fake.calls('brain_list_pages_all')).toEqual([{ query: 'Erstes Thema' }, { query: 'Zweites Thema' }]);
		expect(chip.results.map((row) => row.slug)).toEqual(['Zweites Thema']);
	});

	it('keeps a topic that a focus took and searched while the page still loaded', async () => {
		let loaded: (value: unknown) => void = () => {};
		const topics = ['Kundenprojekt', ''];
		const { calls } = fakeBridge({
			get_settings: () => new Promise((resolve) => (loaded = resolve)),
			context_take_topic: () => topics.shift() ?? '',
			brain_list_pages_all: ({ query }) => [brain('work', 'Arbeit', [page(String(query))])]
		});
		const chip = new ContextPage(handServices().services);
		const mounting = chip.mount();
		await chip.takeTopicAgain();
		loaded({ language: 'de' });
		await mounting;
		expect(chip.topic).toBe('Kundenprojekt');
		expect(chip.results.map((row) => row.slug)).toEqual(['Kundenprojekt']);
		expect(calls('brain_list_pages_all')).toEqual([{ query: 'Kundenprojekt' }]);
	});

	it('runs one search at a time and reads a failed one as no hits', async () => {
		let release: (value: unknown) => void = () => {};
		let fail = false;
		const { fake, chip } = await mounted({
			...answersWith('', []),
			brain_list_pages_all: () =>
				fail ? Promise.reject('engine down') : new Promise((resolve) => (release = resolve))
		});
		chip.topic = 'Plan';
		const first = chip.search();
		expect(chip.searching).toBe(true);
		expect(chip.canSearch).toBe(false);
		await chip.search();
		expect(fake.calls('brain_list_pages_all')).toHaveLength(1);
		release([brain('work', 'Arbeit', [page('plan')])]);
		await first;
		expect(chip.results).toHaveLength(1);

		fail = true;
		await chip.search();
		expect(chip.results).toEqual([]);
		expect(chip.searched).toBe(true);
		expect(chip.searching).toBe(false);
	});

	it.each([
		{ name: 'with its brain', answer: brain('work', 'Arbeit', [page('plan')]), payload: { ref: 'plan', profile: 'work' } },
		{ name: 'without an origin', answer: null, payload: { ref: 'plan' } }
	])('opens a hit $name in the main window, then closes', async ({ answer, payload }) => {
		const { fake, chip } = await mounted(answersWith('Plan', answer ? [answer] : []));
		const row = chip.results[0] ?? { slug: 'plan', title: 'plan', tags: [] };
		fake.log.length = 0;
		await chip.open(row);
		expect(fake.bridge.emitTo).toHaveBeenCalledWith('main', 'open-note', payload);
		expect(fake.log).toEqual(['open-note→main', 'show_main_window', 'window.close']);
	});

	it('copies the hits as German Markdown and keeps the note two seconds after the last copy', async () => {
		const { hand, chip } = await mounted(
			answersWith(' Plan ', [brain('work', 'Arbeit', [page('a', { title: 'Alpha', chunk_text: 'Erster  Teil' }), page('b', { title: 'Beta' })])])
		);
		await chip.copyAll();
		expect(hand.written).toEqual([
			[
				'### Relevante Notizen aus Korvane (Thema: Plan)',
				'',
				'1. **Alpha** (Arbeit)',
				'   > Erster Teil',
				'2. **Beta** (Arbeit)',
				'   > '
			].join('\n')
		]);
		expect(chip.copied).toBe(true);
		await chip.copyAll();
		// The second copy starts the two seconds afresh.
		expect(hand.timers.map((timer) => [timer.ms, timer.cancelled])).toEqual([
			[2000, true],
			[2000, false]
		]);
		expect(chip.copied).toBe(true);
		hand.fire();
		expect(chip.copied).toBe(false);

		await chip.copyAll();
		chip.leave();
		expect(hand.live()).toEqual([]);
	});

	it.each([
		{ name: 'nothing to copy', clipboardFails: false, topic: '' },
		{ name: 'a clipboard failure', clipboardFails: true, topic: 'Plan' }
	])('shows no copy note after $name', async ({ clipboardFails, topic }) => {
		const { hand, chip } = await mounted(answersWith(topic, [brain('work', 'Arbeit', [page('a')])]), clipboardFails);
		await chip.copyAll();
		expect(chip.copied).toBe(false);
		expect(hand.timers).toEqual([]);
	});

	it('writes a hit without a brain with empty brackets', () => {
		expect(hitsMarkdown('x', [{ slug: 's', title: 'T', tags: [] }])).toBe(
			'### Relevante Notizen aus Korvane (Thema: x)\n\n1. **T** ()\n   > '
		);
	});
});
