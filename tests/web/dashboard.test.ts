import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
	DAY_MS,
	WEEK_MS,
	computeFigures,
	figuresOf,
	methodLabel,
	readTally,
	sparkBars,
	usageBars
} from '../../web/src/routes/_main/dashboard/figures';
import { dueItems, dueLabel, isOverdue, localDate, readFollowups } from '../../web/src/routes/_main/dashboard/followups';
import { anomaliesDue, gapsOf, readContradictions, readMeetingStatus, readTemplates, yearOf } from '../../web/src/routes/_main/dashboard/cards';
import { DashboardModel } from '../../web/src/routes/_main/dashboard/dashboard.svelte';
import { AskPanel } from '../../web/src/routes/_main/dashboard/ask.svelte';
import { AhaCard } from '../../web/src/routes/_main/dashboard/aha.svelte';
import { brainFigure, fleetOf, statsPageCount } from '$lib/stats';
import { ANOMALY_LAST_SHOWN } from '$lib/storage';
import type { HistoryEntry } from '$lib/types';
import { fakeBridge } from './fake_bridge';
import { waitFor } from './wait';

const NOW = Date.UTC(2026, 2, 10, 12, 0, 0);

function entry(status: string, fields: Partial<HistoryEntry> = {}, id = 0): HistoryEntry {
	return { id, ts: NOW - DAY_MS, status, ...fields };
}

const calls = (bridge: ReturnType<typeof fakeBridge>, command: string) =>
	bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);

afterEach(() => {
	vi.unstubAllGlobals();
	vi.useRealTimers();
});

describe('figures of the push history', () => {
	it('counts the success rate over ok and failed only; skipped entries alone give none', () => {
		const mixed = ['ok', 'ok', 'ok', 'failed', 'skipped', 'skipped'].map((status, id) => entry(status, {}, id));
		expect(computeFigures(mixed, NOW).successRate).toBe(75);
		expect(computeFigures([entry('skipped'), entry('skipped')], NOW).successRate).toBeNull();
		expect(computeFigures([], NOW).successRate).toBeNull();
	});

	it.each([
		['exactly 7 days old', WEEK_MS, 0, [0, 0, 0, 0, 0, 0, 0]],
		['6.5 days old', 6.5 * DAY_MS, 1, [1, 0, 0, 0, 0, 0, 0]],
		['a moment old', 1, 1, [0, 0, 0, 0, 0, 0, 1]],
		['a day and a bit old', DAY_MS + 1, 1, [0, 0, 0, 0, 0, 1, 0]],
		['ahead of the clock', -1000, 0, [0, 0, 0, 0, 0, 0, 0]]
	])('an ok push %s', (_name, age, inWeek, buckets) => {
		const figures = computeFigures([entry('ok', { ts: NOW - age, name: 'a.md' })], NOW);
		expect(figures.pushes7d).toBe(inWeek);
		expect(figures.pushesTotal).toBe(1);
		expect(figures.spark.map((bar) => bar.count)).toEqual(buckets);
		expect(figures.newThisWeek).toEqual(inWeek ? ['a.md'] : []);
	});

	it('reads an entry without chars, method or a usable time as 0, "unbekannt" and outside the week', () => {
		const bare = { id: 1, status: 'ok' } as unknown as HistoryEntry;
		const broken = { id: 2, status: 'ok', ts: 'gestern', chars: null, method: null } as unknown as HistoryEntry;
		const figures = computeFigures([bare, broken, entry('ok', { chars: 1200, method: 'claude' })], NOW);
		expect(figures.chars).toBe(1200);
		expect(figures.pushes7d).toBe(1);
		expect(figures.usage).toEqual([
			{ label: 'unbekannt', count: 2, width: 100 },
			{ label: 'claude', count: 1, width: 50 }
		]);
	});

	it('sums characters of ok entries only and lists the first five entries whatever their status', () => {
		const history = [
			entry('failed', { chars: 999 }, 1),
			...[2, 3, 4, 5, 6].map((id) => entry('ok', { chars: 10 }, id))
		];
		const figures = computeFigures(history, NOW);
		expect(figures.chars).toBe(50);
		expect(figures.recent.map((item) => item.id)).toEqual([1, 2, 3, 4, 5]);
	});

	it.each([
		['claude-sonnet (via PDF)', 'claude-sonnet'],
		['claude-sonnet  (via PDF) (via PDF)', 'claude-sonnet'],
		['claude-sonnet, via PDF', 'claude-sonnet'],
		['claude-sonnet,via PDF', 'claude-sonnet'],
		['gpt-4o, Bildbeschreibung', 'gpt-4o'],
		['gpt-4o (via OCR)', 'gpt-4o (via OCR)'],
		['', 'unbekannt'],
		[undefined, 'unbekannt']
	])('labels the method %j as %j', (method, label) => {
		expect(methodLabel(method)).toBe(label);
	});

	it('merges methods that differ by a read-path suffix and keeps first-seen order for equal counts', () => {
		const methods = ['b', 'a (via PDF)', 'a, via PDF', 'c', 'b', 'd', 'e', 'f', 'a'];
		const figures = computeFigures(methods.map((method, id) => entry('ok', { method }, id)), NOW);
		expect(figures.usage.map((bar) => [bar.label, bar.count])).toEqual([
			['a', 3],
			['b', 2],
			['c', 1],
			['d', 1],
			['e', 1]
		]);
	});

	it('counts many distinct methods as well as few', () => {
		const methods = Array.from({ length: 40 }, (_, i) => `m${i}`);
		const history = [...methods, ...methods, 'm39'].map((method, id) => entry('ok', { method }, id));
		expect(computeFigures(history, NOW).usage.map((bar) => [bar.label, bar.count])).toEqual([
			['m39', 3],
			['m0', 2],
			['m1', 2],
			['m2', 2],
			['m3', 2]
		]);
	});

	it('gives every bar its minimum width and height', () => {
		expect(usageBars(new Map([['a', 100], ['b', 1]])).map((bar) => bar.width)).toEqual([100, 4]);
		expect(sparkBars([0, 1, 40, 0, 0, 0, 0]).map((bar) => bar.height)).toEqual([6, 6, 100, 6, 6, 6, 6]);
		expect(sparkBars([0, 0, 0, 0, 0, 0, 0]).map((bar) => bar.height)).toEqual([6, 6, 6, 6, 6, 6, 6]);
	});
});

// Histories with the program's tally of each (the program's own tests check it gives these).
const tallies: Array<{ name: string; history: string; now: number; figures: unknown }> = JSON.parse(
	readFileSync(new URL('../fixtures/history/figures.json', import.meta.url), 'utf8')
);

// The list get_history gives of a history file: the live objects in list form, newest first.
function listOf(history: string): HistoryEntry[] {
	const lines = history === '' ? [] : history.replace(/\n$/, '').split('\n');
	const list: HistoryEntry[] = [];
	lines.forEach((line, id) => {
		let value: unknown;
		try {
			value = JSON.parse(line);
		} catch {
			return;
		}
		if (!value || typeof value !== 'object' || Array.isArray(value)) return;
		const { content, retry, ...rest } = value as Record<string, unknown>;
		if (rest.deleted === true) return;
		list.push({ ...rest, id, has_content: content != null, has_retry: retry != null } as HistoryEntry);
	});
	return list.reverse();
}

describe('the figures at the start, from the program\'s tally', () => {
	it.each(tallies)('are the figures of the list itself: $name', ({ history, now, figures }) => {
		const tally = readTally(figures);
		const list = listOf(history);
		expect(tally?.entries).toBe(list.length);
		expect(figuresOf(tally!)).toEqual(computeFigures(list, now));
	});

	it('takes nothing that is not a tally, and the page waits for the list instead', () => {
		const good = tallies[1].figures as Record<string, unknown>;
		for (const bad of [null, [], 'x', { ...good, ok: '7' }, { ...good, week: [1, 2] }, { ...good, methods: [['pdf']] }, { ...good, recent: [3] }]) {
			expect(readTally(bad)).toBeNull();
		}
		expect(readTally(good)).not.toBeNull();
	});
});

describe('due follow-ups', () => {
	const zone = process.env.TZ;
	afterEach(() => {
		process.env.TZ = zone;
	});

	const list = readFollowups([
		{ id: 'a', due: '2026-03-09', text: 'gestern' },
		{ id: 'b', due: '2026-03-10', text: 'heute' },
		{ id: 'c', due: '2026-03-17', text: 'in sieben Tagen' },
		{ id: 'd', due: '2026-03-18', text: 'in acht Tagen' },
		{ id: 'e', text: 'ohne Datum', title: 'Projekt', slug: 'projekt' },
		'kaputt'
	]);

	// 00:30 on the 10th in Berlin is still the 9th in UTC; 21:00 on the 10th in New York is
	// already the 11th.
	it.each([
		['Europe/Berlin', '2026-03-09T23:30:00Z'],
		['America/New_York', '2026-03-11T01:00:00Z']
	])('count by the local calendar in %s', (tz, instant) => {
		process.env.TZ = tz;
		const due = dueItems(list, new Date(instant));
		expect(due.today).toBe('2026-03-10');
		expect(due.items.map((item) => item.id)).toEqual(['a', 'b', 'c', 'e']);
		expect(due.items.map((item) => isOverdue(item, due.today))).toEqual([true, false, false, false]);
	});

	it('keeps an item with a title and shows at most five', () => {
		expect(list.find((item) => item.id === 'e')).toEqual({ id: 'e', due: '', text: 'ohne Datum', title: 'Projekt', slug: 'projekt' });
		const many = readFollowups(Array.from({ length: 8 }, (_, i) => ({ id: String(i), due: '' })));
		expect(dueItems(many, new Date()).items).toHaveLength(5);
	});

	it('shows two follow-ups due in eight days as nothing due', () => {
		process.env.TZ = 'UTC';
		const later = readFollowups([{ id: 'x', due: '2026-03-18' }, { id: 'y', due: '2026-03-18' }]);
		expect(dueItems(later, new Date('2026-03-10T08:00:00Z')).items).toEqual([]);
	});

	it('writes the day as two-digit day and month of the locale', () => {
		expect(dueLabel('2026-03-05', 'de')).toBe('05.03.');
		expect(localDate(new Date(2026, 0, 2))).toBe('2026-01-02');
	});
});

describe('brain status', () => {
	const fmt = (n: number) => String(n);
	const local = { id: 'gbrain-default', name: 'Lokal', url: ' stdio:bun gbrain' };

	it('takes the first page count that is a number', () => {
		expect(statsPageCount({ stats: { pages: 'viele', page_count: 12, total_pages: 13 } })).toBe(12);
		expect(statsPageCount({ stats: {}, identity: { page_count: 7 } })).toBe(7);
		expect(statsPageCount({ stats: null })).toBeUndefined();
	});

	it.each([
		['while it runs', undefined, 'pending', [{ key: 'dashboard.checking' }], []],
		['after a failure', null, 'err', [{ key: 'dashboard.offline' }], []],
		[
			'online with everything it says',
			{ online: true, latency_ms: 42, stats: { page_count: 1200 }, identity: { version: '0.9.1', update_available: true } },
			'ok',
			[{ key: 'dashboard.online' }, { text: '42 ms' }],
			[{ key: 'dashboard.pagesCount', values: { n: '1200', count: 1200 } }, { text: 'gbrain 0.9.1' }, { key: 'dashboard.brainUpdate' }]
		],
		[
			'online without statistics rights',
			{ online: true, latency_ms: 5, stats_error: 'forbidden' },
			'ok',
			[{ key: 'dashboard.online' }, { text: '5 ms' }],
			[{ key: 'dashboard.adminTokenNeeded' }]
		]
	])('reads the default brain %s', (_name, result, dot, state, extras) => {
		const figure = brainFigure(result, local, fmt);
		expect(figure).toEqual({ dot, local: true, state, extras });
	});

	it('marks a brain local by its engine too', () => {
		const remote = { id: 'r', name: 'R', url: 'https://brain.example.org' };
		expect(brainFigure({ online: true, identity: { engine: 'pglite' } }, remote, fmt).local).toBe(true);
		expect(brainFigure({ online: true }, remote, fmt).local).toBe(false);
	});

	it('adds up the pages of reachable brains and counts failed ones as unreachable', () => {
		expect(
			fleetOf([
				{ online: true, stats: { page_count: 10 } },
				{ online: true, identity: { page_count: 5 } },
				{ online: false, stats: { page_count: 99 } },
				undefined
			])
		).toEqual({ online: 2, total: 4, pages: 15 });
		expect(fleetOf([{ online: true }, undefined])).toEqual({ online: 1, total: 2 });
	});

	it('leaves a local brain that was never installed out of the line, and the line out with one brain left', () => {
		const missing = { installed: false, online: false };
		expect(fleetOf([{ online: true }, missing, { online: false }])).toEqual({ online: 1, total: 2 });
		expect(fleetOf([missing, { online: true, stats: { page_count: 3 } }])).toBeNull();
	});
});

describe('card data', () => {
	it('reads the anomaly marker: none, old enough, too fresh, unreadable', () => {
		const pause = 302_400_000;
		expect(anomaliesDue(null, NOW)).toBe(true);
		expect(anomaliesDue(String(NOW - pause), NOW)).toBe(true);
		expect(anomaliesDue(String(NOW - pause + 1), NOW)).toBe(false);
		expect(anomaliesDue('kaputt', NOW)).toBe(true);
	});

	it('takes the gap finder\'s first three gaps, and none from an answer that is not JSON', () => {
		expect(gapsOf('{"gaps": ["a", "b", "c", "d"]}')).toEqual(['a', 'b', 'c']);
		expect(gapsOf('Es fehlt viel.')).toEqual([]);
		expect(gapsOf('{"answer": "x"}')).toEqual([]);
	});

	it('reads the rest tolerantly', () => {
		expect(readContradictions({ contradictions: [{ severity: 'high', a: { slug: 'x' }, b: { slug: 'y' } }, 3] })).toEqual([
			{ severity: 'high', a: 'x', b: 'y' }
		]);
		expect(readContradictions([1])).toEqual([]);
		// A severity the card has no label for shows none, never a bare key.
		expect(
			readContradictions({ contradictions: [{ a: { slug: 'x' }, b: { slug: 'y' } }, { severity: 'urgent', a: {}, b: {} }] }).map(
				(item) => item.severity
			)
		).toEqual(['', '']);
		expect(readMeetingStatus({ available: false, reason_de: 'fehlt', reason_en: 'missing' }, 'en')).toEqual({
			available: false,
			reason: 'missing'
		});
		expect(readTemplates([{ label: 'A', question: 'Q' }, { label: ' ', question: 'Q' }, { label: 'B' }])).toEqual([
			{ label: 'A', question: 'Q' }
		]);
		expect(yearOf('2019-01-01', 'de')).toBe('2019');
	});
});

describe('the dashboard\'s loads', () => {
	function memoryStore(initial: Record<string, string> = {}) {
		const values = { ...initial };
		return { values, getItem: (key: string) => values[key] ?? null, setItem: (key: string, value: string) => void (values[key] = value) };
	}

	const settings = { default_gbrain: 'arbeit', anomalies_enabled: true };
	const anomaly = { count: 5, cohort_value: 'ACME', baseline_mean: 1.24, page_slugs: ['acme'] };

	it('asks the default brain of the settings, and hides cards whose commands fail', async () => {
		const bridge = fakeBridge({
			get_settings: () => settings,
			brain_stats: () => ({ online: true }),
			brain_contradictions: () => ({ contradictions: [{ severity: 'low', a: { slug: 'a' }, b: { slug: 'b' } }] }),
			brain_on_this_day: () => {
				throw 'kaputt';
			},
			brain_anomalies: () => [anomaly]
		});
		const store = memoryStore();
		const model = new DashboardModel('gbrain-default', { now: () => NOW, store });
		await model.mount();
		expect(model.profile).toBe('arbeit');
		expect(calls(bridge, 'brain_contradictions')).toEqual([{ profile: 'arbeit' }]);
		expect(model.contradictions).toHaveLength(1);
		expect(model.onThisDay).toEqual([]);
		expect(model.followups).toEqual([]);
		expect(model.mcp).toBeNull();
		expect(model.anomalies).toHaveLength(1);
		expect(store.values[ANOMALY_LAST_SHOWN]).toBe(String(NOW));
	});

	it.each([
		['shown within 3.5 days', { [ANOMALY_LAST_SHOWN]: String(NOW - DAY_MS) }, [anomaly], 0, undefined],
		['none found', {}, [], 1, undefined]
	])('does not show anomalies when %s', async (_name, stored, found, asked, marker) => {
		const bridge = fakeBridge({ get_settings: () => settings, brain_stats: () => ({}), brain_anomalies: () => found });
		const store = memoryStore(stored);
		const model = new DashboardModel('arbeit', { now: () => NOW, store });
		await model.mount();
		expect(calls(bridge, 'brain_anomalies')).toHaveLength(asked);
		expect(model.anomalies).toEqual([]);
		if (asked) expect(store.values[ANOMALY_LAST_SHOWN]).toBe(marker);
	});

	it('follows a default brain the settings name while it is shown, and drops late answers of the old one', async () => {
		let stored = 'gbrain-default';
		let answerOld!: () => void;
		const bridge = fakeBridge({
			get_settings: () => ({ default_gbrain: stored, anomalies_enabled: false }),
			brain_stats: ({ profile }) => ({ online: true, latency_ms: profile === 'lokal' ? 5 : 99 }),
			brain_contradictions: ({ profile }) =>
				profile === 'gbrain-default'
					? new Promise((resolve) => (answerOld = () => resolve({ contradictions: [{ severity: 'low', a: { slug: 'alt' }, b: { slug: 'x' } }] })))
					: { contradictions: [] },
			brain_on_this_day: () => []
		});
		const model = new DashboardModel('gbrain-default', { now: () => NOW });
		const mounted = model.mount();
		await waitFor(() => expect(calls(bridge, 'brain_contradictions')).toHaveLength(1));
		stored = 'lokal';
		await model.follow('lokal');
		answerOld();
		await mounted;
		expect(model.profile).toBe('lokal');
		expect(model.stats).toMatchObject({ latency_ms: 5 });
		expect(model.contradictions).toEqual([]);
		expect(calls(bridge, 'brain_contradictions')).toEqual([{ profile: 'gbrain-default' }, { profile: 'lokal' }]);
		// The same brain named again asks nothing.
		await model.follow('lokal');
		expect(calls(bridge, 'brain_stats')).toHaveLength(2);
	});

	it('asks the default brain for its figure again when a push ended', async () => {
		let pages = 0;
		fakeBridge({
			get_settings: () => settings,
			brain_stats: () => ({ online: true, stats: { page_count: pages } })
		});
		const model = new DashboardModel('arbeit', { now: () => NOW });
		await model.mount();
		pages = 1;
		await model.pushed();
		expect(model.stats).toMatchObject({ stats: { page_count: 1 } });
	});

	it('keeps a follow-up whose "Erledigt" fails and drops one that succeeds', async () => {
		fakeBridge({
			followups_list: () => [{ id: 'a', due: '' }, { id: 'b', due: '' }],
			followup_done: ({ id }) => {
				if (id === 'a') throw 'nicht schreibbar';
				return null;
			}
		});
		const model = new DashboardModel('x', { now: () => NOW });
		await model.mount();
		await model.followupDone('a');
		await model.followupDone('b');
		expect(model.followups.map((item) => item.id)).toEqual(['a']);
	});

	it('drops the gap list once the quality boost saved answers; a failure keeps the button', async () => {
		let fail = true;
		fakeBridge({
			brain_think: () => {
				if (fail) throw 'Es läuft bereits eine Anfrage';
				return '{"gaps": ["Preise"]}';
			}
		});
		const model = new DashboardModel('x', { now: () => NOW });
		await model.findGaps();
		expect([model.gaps, model.gapError]).toEqual([null, 'Es läuft bereits eine Anfrage']);
		fail = false;
		await model.findGaps();
		expect([model.gaps, model.gapError]).toEqual([['Preise'], null]);
		model.qualitySaved();
		expect(model.gaps).toBeNull();
	});

	it('copies an address and reads "kopiert" for 1.6 s, unless another row was copied', async () => {
		vi.useFakeTimers();
		const copied: string[] = [];
		const model = new DashboardModel('x', { now: () => NOW, clipboard: async (text) => void copied.push(text) });
		await model.copy('http', 'http://127.0.0.1:8765/mcp');
		vi.advanceTimersByTime(1000);
		await model.copy('gbrain', 'stdio:gbrain');
		vi.advanceTimersByTime(1000);
		expect(model.copied).toBe('gbrain');
		vi.advanceTimersByTime(600);
		expect(model.copied).toBeNull();
		expect(copied).toEqual(['http://127.0.0.1:8765/mcp', 'stdio:gbrain']);
	});
});

describe('the ask panel', () => {
	it('sends earlier turns with a follow-up and keeps the input of a failed question', async () => {
		let answer: () => unknown = () => '{"answer": "Anna ist Kundin.", "citations": ["anna"]}';
		const bridge = fakeBridge({ brain_think: () => answer() });
		const panel = new AskPanel('arbeit');
		panel.input = '  Wer ist Anna? ';
		await panel.ask();
		expect(panel.turns.map((turn) => [turn.question, turn.citations])).toEqual([['Wer ist Anna?', ['anna']]]);
		expect([panel.input, panel.locked]).toEqual(['', true]);

		answer = () => {
			throw 'Anfrage wurde abgebrochen';
		};
		panel.input = 'Seit wann?';
		await panel.ask();
		const prompts = calls(bridge, 'brain_think');
		expect(prompts[1]).toEqual({
			profile: 'arbeit',
			question: expect.stringContaining('[Frage] Wer ist Anna?\n[Antwort] Anna ist Kundin.\n\n[Neue Frage] Seit wann?')
		});
		expect([panel.input, panel.error, panel.turns.length]).toEqual(['Seit wann?', 'Anfrage wurde abgebrochen', 1]);

		panel.newConversation();
		expect([panel.turns.length, panel.error, panel.locked]).toEqual([0, null, false]);
	});

	it('asks nothing for a blank input', async () => {
		const bridge = fakeBridge({});
		const panel = new AskPanel('arbeit');
		panel.input = '  \n ';
		await panel.ask();
		expect(bridge.invoke).not.toHaveBeenCalled();
	});

	it('asks all brains at once and gives one section per brain', async () => {
		fakeBridge({
			brain_think_all: () => [
				{ profile: 'a', name: 'A', ok: true, answer: '{"answer": "eins", "citations": ["x"]}' },
				{ profile: 'b', name: 'B', ok: false, error: 'offline' }
			]
		});
		const panel = new AskPanel('__all__');
		panel.input = 'Frage';
		await panel.ask();
		expect(panel.turns[0].answer).toBe('### A\n\neins\n\n### B\n\n*keine Antwort: offline*');
		expect(panel.turns[0].sources).toEqual([{ ref: 'x', profile: 'a', brain: 'A' }]);
	});

	it('shows an export failure under that turn only', async () => {
		fakeBridge({
			brain_think: () => 'Antwort',
			export_answer_markdown: ({ content }) => {
				if (String(content).includes('zweite')) throw 'Downloads nicht schreibbar';
				return '/home/u/Downloads/a.md';
			},
			'opener.reveal': () => null
		});
		const panel = new AskPanel('p');
		for (const question of ['erste', 'zweite']) {
			panel.input = question;
			await panel.ask();
		}
		await panel.exportTurn(0);
		expect(panel.exportError).toBeNull();
		await panel.exportTurn(1);
		expect(panel.exportError).toEqual({ index: 1, text: 'Downloads nicht schreibbar' });
	});
});

describe('the aha card', () => {
	it('keeps questions with text, and writes the done marker after every fetch that worked', async () => {
		const answers = [
			{ questions: [{ question: ' Wer ist Anna? ' }, { question: '  ' }, { question: 3 }, {}, 'x'] },
			{ questions: [] },
			[{ question: 'a' }]
		];
		const bridge = fakeBridge({ aha_questions: () => answers.shift(), aha_dismiss: () => null });
		const card = new AhaCard();
		await card.show('arbeit');
		expect(card.questions).toEqual([' Wer ist Anna? ']);
		expect(calls(bridge, 'aha_questions')).toEqual([{ profile: 'arbeit' }]);
		await card.show('arbeit');
		expect(card.questions).toEqual([]);
		await card.show('arbeit');
		expect(card.questions).toEqual([]);
		expect(calls(bridge, 'aha_dismiss')).toHaveLength(3);
	});

	it('shows a failed fetch without dismissing; closing dismisses even while a fetch runs', async () => {
		let release: (value: unknown) => void = () => {};
		let fail = true;
		const bridge = fakeBridge({
			aha_questions: () => {
				if (fail) throw 'python3 konnte nicht gestartet werden: No such file or directory (os error 2)';
				return new Promise((resolve) => (release = resolve));
			},
			aha_dismiss: () => {
				throw 'nicht schreibbar';
			}
		});
		const card = new AhaCard();
		await card.show('p');
		expect(card.error).toBe('python3 konnte nicht gestartet werden: No such file or directory (os error 2)');
		expect(calls(bridge, 'aha_dismiss')).toHaveLength(0);

		fail = false;
		const fetching = card.show('p');
		expect(card.error).toBe('');
		await card.show('p');
		expect(calls(bridge, 'aha_questions')).toHaveLength(2);
		const closed = vi.fn();
		card.close(closed);
		expect(closed).toHaveBeenCalledOnce();
		expect(calls(bridge, 'aha_dismiss')).toHaveLength(1);
		release({ questions: [{ question: 'q' }] });
		await fetching;
		expect(card.questions).toEqual(['q']);
	});
});
