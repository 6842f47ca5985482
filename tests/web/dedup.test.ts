import { describe, expect, it } from 'vitest';
import type { PageRow } from '$lib/pages';
import {
	addDismissed,
	findDuplicatePairs,
	normalizeTitle,
	pairKey,
	readDismissed,
	slugBase,
	titleTokens
} from '../../web/src/routes/_main/brain/dedup';

const page = (slug: string, title: string, type = 'note'): PageRow => ({ slug, title, type, tags: [] });
const found = (rows: PageRow[], dismissed: string[] = []) =>
	findDuplicatePairs(rows, new Set(dismissed)).map((p) => [p.a.slug, p.b.slug, p.score, p.reasonKey]);

function memoryStore(initial: Record<string, string> = {}) {
	const items = new Map(Object.entries(initial));
	return {
		items,
		getItem: (key: string) => items.get(key) ?? null,
		setItem: (key: string, value: string) => void items.set(key, value)
	};
}

describe('title normalising', () => {
	it.each([
		['Für Müller-Lüdenscheidt!', 'fur muller ludenscheidt'],
		['  Café   Crème  ', 'cafe creme'],
		['Mustermann, Max', 'mustermann max'],
		['ÆON / 2024', 'on 2024']
	])('%j becomes %j', (title, norm) => {
		expect(normalizeTitle(title)).toBe(norm);
	});

	it('keeps words of two characters or more that are no stop words', () => {
		expect([...titleTokens('Der Plan für die KI a b im Projekt')]).toEqual(['plan', 'ki', 'projekt']);
	});

	it.each([
		['max-mustermann-2', 'max-mustermann'],
		['report-2024', 'report'],
		['meeting-notes-1234567', 'meeting-notes-1234567'],
		['ab-1', 'ab'],
		['Notes-ABC', 'Notes-ABC'],
		['Plan-V2024', 'Plan'],
		['notiz-a1b2c3', 'notiz'],
		['kunde-2a', 'kunde-2a'],
		// Words are no copy markers, however short: surnames, legal forms, ordinary words.
		['thomas-huber', 'thomas-huber'],
		['thomas-weber', 'thomas-weber'],
		['anna-klein', 'anna-klein'],
		['anna-meier', 'anna-meier'],
		['jan-peters', 'jan-peters'],
		['acme-gmbh', 'acme-gmbh'],
		['Anna-MEIER', 'Anna-MEIER'],
		['projekt-abcdefg1', 'projekt-abcdefg1']
	])('the base of %s is %s', (slug, base) => {
		expect(slugBase(slug)).toBe(base);
	});
});

describe('findDuplicatePairs', () => {
	it.each([
		{
			name: 'slugs with a counter, by slug',
			rows: [page('max-mustermann', 'Max Mustermann', 'person'), page('max-mustermann-2', 'M. Mustermann', 'person')],
			expected: [['max-mustermann', 'max-mustermann-2', 0.95, 'dedup.reasonSlug']]
		},
		{ name: 'a slug base under 4 characters', rows: [page('ab-1', 'Erstes'), page('ab-2', 'Zweites')], expected: [] },
		{
			name: 'a short word as suffix, which is no copy marker',
			rows: [page('acme-gmbh', 'ACME GmbH', 'company'), page('acme-1', 'Acme', 'company')],
			expected: []
		},
		{
			name: 'a marker of letters and digits',
			rows: [page('kickoff-notes', 'Kickoff', 'note'), page('kickoff-notes-b7f3', 'Kickoff (Kopie)', 'note')],
			expected: [['kickoff-notes', 'kickoff-notes-b7f3', 0.95, 'dedup.reasonSlug']]
		},
		{
			name: 'years as suffix',
			rows: [page('report-2024', 'Bericht 2024'), page('report-2025', 'Bericht 2025')],
			expected: [['report-2024', 'report-2025', 0.95, 'dedup.reasonSlug']]
		},
		{
			name: 'nothing among people who share a first name',
			rows: [
				page('thomas-huber', 'Thomas Huber', 'person'),
				page('thomas-weber', 'Thomas Weber', 'person'),
				page('anna-klein', 'Anna Klein', 'person'),
				page('anna-meier', 'Anna Meier', 'person'),
				page('anna-klein-2', 'Anna Klein', 'person')
			],
			expected: [['anna-klein', 'anna-klein-2', 0.95, 'dedup.reasonSlug']]
		},
		{
			name: 'one title beginning with the other',
			rows: [page('p1', 'Projekt Phoenix', 'project'), page('kick', 'Projekt Phoenix Kickoff', 'project')],
			expected: [['p1', 'kick', 0.85, 'dedup.reasonContains']]
		},
		{
			name: 'two identical titles by the prefix rule',
			rows: [page('x1', 'Quartalsplanung', 'note'), page('y7', 'Quartalsplanung', 'note')],
			expected: [['x1', 'y7', 0.85, 'dedup.reasonContains']]
		},
		{
			name: 'words in another order',
			rows: [page('mm', 'Mustermann, Max', 'person'), page('max', 'Max Mustermann', 'person')],
			expected: [['mm', 'max', 1, 'dedup.reasonTokens']]
		},
		{
			name: 'a person and a company of one title',
			rows: [page('p-anna', 'Anna Schmidt', 'person'), page('c-anna', 'Anna Schmidt', 'company')],
			expected: []
		},
		{
			name: 'two of three words shared (0.5)',
			rows: [page('s1', 'Alpha Beta Gamma'), page('s2', 'Alpha Beta Delta')],
			expected: []
		},
		{
			name: 'three of four words shared (0.6)',
			rows: [page('s1', 'Alpha Beta Gamma Delta'), page('s2', 'Alpha Beta Gamma Omega')],
			expected: []
		},
		{
			name: 'one of two with a stop word only',
			rows: [page('s1', 'Plan Zeta'), page('s2', 'Zeta Plan'), page('s3', 'Zeta')],
			expected: [['s1', 's2', 1, 'dedup.reasonTokens']]
		},
		{ name: 'rows without slug or title', rows: [page('', 'Gleich Titel'), page('t', ''), page('u', 'Gleich Titel')], expected: [] }
	])('finds $name', ({ rows, expected }) => {
		expect(found(rows)).toEqual(expected);
	});

	it('makes no pairs through a word that more than 200 pages share', () => {
		// The two pages pair only through the word "gemeinsam"; the others fill its group.
		const group = (size: number) => [
			page('a', 'Gemeinsam'),
			page('b', 'Gemeinsam Zusatz'),
			...Array.from({ length: size - 2 }, (_, i) => page(`f${i}`, `k${String(i).padStart(3, '0')}z Gemeinsam`))
		];
		expect(found(group(200))).toEqual([['a', 'b', 0.85, 'dedup.reasonContains']]);
		expect(found(group(201))).toEqual([]);
	});

	it('lists the 50 best of 80 candidates, best first, equal scores in the order found', () => {
		const rows: PageRow[] = [];
		for (let i = 0; i < 40; i += 1) rows.push(page(`name-${i}`, `Eins ${i}`), page(`name-${i}-x`, `Zwei ${i}`));
		for (let i = 0; i < 40; i += 1) rows.push(page(`t${i}`, `Tokens Gleich Z${i}`), page(`u${i}`, `Gleich Tokens Z${i}`));
		const pairs = findDuplicatePairs(rows, new Set());
		expect(pairs).toHaveLength(50);
		expect(pairs.slice(0, 40).every((p) => p.score === 1)).toBe(true);
		expect(pairs.slice(0, 3).map((p) => p.a.slug)).toEqual(['t0', 't1', 't2']);
		expect(pairs.slice(40).every((p) => p.reasonKey === 'dedup.reasonSlug')).toBe(true);
		expect(pairs[40].a.slug).toBe('name-0');
	});

	it('leaves out a dismissed pair in either order, in its brain only', () => {
		const rows = [page('max-mustermann', 'Max'), page('max-mustermann-2', 'Max M')];
		expect(pairKey('max-mustermann-2', 'max-mustermann')).toBe('max-mustermann::max-mustermann-2');
		const store = memoryStore({ 'korvane-dedup-dismissed:other': '{broken' });
		addDismissed(store, 'work', pairKey('max-mustermann-2', 'max-mustermann'));
		expect(found(rows, [...readDismissed(store, 'work')])).toEqual([]);
		expect(found(rows, [...readDismissed(store, 'other')])).toHaveLength(1);
		addDismissed(store, 'work', 'a::b');
		expect(JSON.parse(store.items.get('korvane-dedup-dismissed:work') ?? '')).toEqual([
			'max-mustermann::max-mustermann-2',
			'a::b'
		]);
		const failing = { getItem: () => null, setItem: () => { throw new Error('quota'); } };
		expect(() => addDismissed(failing, 'work', 'a::b')).not.toThrow();
	});
});
