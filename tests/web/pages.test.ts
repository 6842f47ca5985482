import { describe, expect, it, vi } from 'vitest';
import {
	bucketCounts,
	isAbsolutePath,
	listFacts,
	normalizePages,
	normalizePagesInSteps,
	normalizeRelations,
	parsePage,
	tagCounts,
	typeBucket,
	visibleRows,
	RowFilter,
	sortedRows,
	type ListFilter,
	type PageRow
} from '$lib/pages';

const collator = new Intl.Collator('de');
const row = (slug: string, extra: Partial<PageRow> = {}): PageRow => ({ slug, title: slug, tags: [], ...extra });

describe('typeBucket', () => {
	it.each([
		[['note', 'notiz', 'notes', 'NOTE'], 'note'],
		[['concept', 'konzept'], 'concept'],
		[['person', 'Person'], 'person'],
		[['company', 'org', 'organization', 'organisation', 'startup', 'business', 'product'], 'company'],
		[['project', 'projekt', 'deal'], 'project'],
		[['event', 'meeting', 'termin'], 'event'],
		[['source', 'ref', 'media', 'writing', 'analysis', 'tweet', 'web-reference', 'Referenzen'], 'reference'],
		[['', 'email', 'people', 'constructor', 'toString', undefined, null], 'other']
	])('gives %j the bucket %s', (types, bucket) => {
		for (const type of types) expect(typeBucket(type as string | undefined)).toBe(bucket);
	});
});

describe('parsePage', () => {
	const listed = row('anna', { title: 'Anna (Liste)', type: 'person', updated_at: '2026-01-01' });
	it.each([
		{
			name: 'a JSON page',
			text: JSON.stringify({
				title: 'Anna',
				type: 'concept',
				tags: ['a', 1],
				created_at: '2025-01-01',
				updated_at: '2026-02-02',
				markdown: '# Body',
				content: 'the content',
				frontmatter: { source_file: '/home/anna/notes.md' }
			}),
			expected: {
				title: 'Anna',
				type: 'concept',
				tags: ['a', '1'],
				created_at: '2025-01-01',
				updated_at: '2026-02-02',
				sourceFile: '/home/anna/notes.md',
				body: 'the content'
			}
		},
		{
			name: 'a JSON page without fields keeps the row',
			text: JSON.stringify({ compiled_truth: 'truth', frontmatter: { source_file: 'relative/notes.md' } }),
			expected: {
				title: 'Anna (Liste)',
				type: 'person',
				tags: [],
				created_at: undefined,
				updated_at: '2026-01-01',
				sourceFile: undefined,
				body: 'truth'
			}
		},
		{
			name: 'a JSON text is the body',
			text: JSON.stringify('# Anna\n\nText'),
			expected: { title: 'Anna (Liste)', type: 'person', tags: [], updated_at: '2026-01-01', body: '# Anna\n\nText' }
		},
		{
			name: 'plain text is the body',
			text: '# Anna\n\n{not json',
			expected: { title: 'Anna (Liste)', type: 'person', tags: [], updated_at: '2026-01-01', body: '# Anna\n\n{not json' }
		}
	])('reads $name', ({ text, expected }) => {
		expect(parsePage(text, listed)).toEqual(expected);
	});

	it('offers a source file only when it is absolute on the running system', () => {
		const page = (source: string, os: string) =>
			parsePage(JSON.stringify({ frontmatter: { source_file: source } }), listed, os).sourceFile;
		expect(page('C:\\Users\\anna\\notes.md', 'windows')).toBe('C:\\Users\\anna\\notes.md');
		expect(page('C:\\Users\\anna\\notes.md', 'linux')).toBeUndefined();
		expect(page('/Users/anna/notes.md', 'macos')).toBe('/Users/anna/notes.md');
		expect(isAbsolutePath('notes/a.md', 'windows')).toBe(false);
		expect(isAbsolutePath('d:/a.md', 'windows')).toBe(true);
	});
});

describe('normalizeRelations', () => {
	it('reads peers, titles and list shapes, dropping empty and repeated slugs', () => {
		const links = {
			links: [
				{ to: 'rust', to_title: 'Rust', type: 'concept' },
				{ target: 'go' },
				{ slug: 'rust', title: 'again' },
				{ to_slug: '' },
				'plain'
			]
		};
		expect(normalizeRelations(links, 'out')).toEqual([
			{ slug: 'rust', title: 'Rust', type: 'concept', tags: [] },
			{ slug: 'go', title: 'go', tags: [] },
			{ slug: 'plain', title: 'plain', tags: [] }
		]);
		expect(normalizeRelations({ items: [{ from: 'anna', name: 'Anna' }, { source: 'ben' }] }, 'in')).toEqual([
			{ slug: 'anna', title: 'Anna', tags: [] },
			{ slug: 'ben', title: 'ben', tags: [] }
		]);
		// A backlink names its peer in from/source/from_slug, never in "to".
		expect(normalizeRelations({ results: [{ to: 'x' }] }, 'in')).toEqual([]);
		expect(normalizeRelations('nonsense', 'out')).toEqual([]);
	});
});

describe('visibleRows', () => {
	const rows = [
		row('b', { title: 'Bär', type: 'person', updated_at: '2026-03-01', tags: ['x'] }),
		row('a', { title: 'apfel', type: 'note', updated_at: '2026-01-01' }),
		row('zebra-anna', { title: 'Zebra', type: 'person', tags: ['x', 'y'] }),
		row('c', { title: 'Ähre', type: 'konzept', updated_at: '2026-02-01', tags: ['y'] })
	];
	const base: ListFilter = { facet: 'all', tag: null, allBrains: false, filter: '', sort: 'updated', direction: 'desc' };
	const slugs = (filter: Partial<ListFilter>) => visibleRows(rows, { ...base, ...filter }, collator).map((r) => r.slug);

	it.each([
		{ name: 'newest first', filter: {}, expected: ['b', 'c', 'a', 'zebra-anna'] },
		{ name: 'oldest first, no date as empty', filter: { direction: 'asc' }, expected: ['zebra-anna', 'a', 'c', 'b'] },
		{ name: 'titles by the collation', filter: { sort: 'title', direction: 'asc' }, expected: ['c', 'a', 'b', 'zebra-anna'] },
		{ name: 'titles backwards', filter: { sort: 'title', direction: 'desc' }, expected: ['zebra-anna', 'b', 'a', 'c'] },
		{ name: 'a facet', filter: { facet: 'person' }, expected: ['b', 'zebra-anna'] },
		{ name: 'a tag', filter: { tag: 'y' }, expected: ['c', 'zebra-anna'] },
		{ name: 'no tag filter over all brains', filter: { tag: 'y', allBrains: true }, expected: ['b', 'c', 'a', 'zebra-anna'] },
		{ name: 'title or slug, any case, trimmed', filter: { filter: '  ANNA ' }, expected: ['zebra-anna'] },
		{ name: 'all filters at once', filter: { facet: 'person', tag: 'x', filter: 'bä' }, expected: ['b'] }
	])('shows $name', ({ filter, expected }) => {
		expect(slugs(filter as Partial<ListFilter>)).toEqual(expected);
	});

	// One filter kept over a run of changes, as typing and clicking make them: each answer must be
	// what a fresh one gives, whether or not it could narrow the last answer.
	it('filters one list again and again as a fresh filter would', () => {
		const steps: Array<Partial<ListFilter>> = [
			{},
			{ filter: 'a' },
			{ filter: 'an' },
			{ filter: 'an', facet: 'person' },
			{ filter: 'ann', facet: 'person' },
			{ filter: 'a', facet: 'person' },
			{ filter: 'a', tag: 'y' },
			{ filter: 'a', tag: 'y', allBrains: true },
			{ filter: ' ä' },
			{ filter: 'äh' },
			{ filter: 'b' },
			{}
		];
		const sorted = sortedRows(rows, 'updated', 'desc', collator);
		const kept = new RowFilter(sorted);
		for (const step of steps) {
			const filter = { ...base, ...step };
			expect(kept.apply(filter), JSON.stringify(step)).toEqual(new RowFilter(sorted).apply(filter));
		}
	});

	it('counts buckets in sidebar order and tags by count, then name', () => {
		expect(bucketCounts(rows)).toEqual([
			{ bucket: 'note', count: 1 },
			{ bucket: 'concept', count: 1 },
			{ bucket: 'person', count: 2 }
		]);
		expect(tagCounts([...rows, row('d', { tags: ['ä'] })], collator)).toEqual([
			{ tag: 'x', count: 2 },
			{ tag: 'y', count: 2 },
			{ tag: 'ä', count: 1 }
		]);
	});
});

describe('an answer made into rows', () => {
	// An item that already has a row's shape is the row itself, so a long list is held once; any
	// other item is made into a row of its own, with nothing of the answer's besides.
	it.each([
		{
			name: 'a row as it is',
			item: { slug: 'a', title: 'A', type: 'note', updated_at: '2026-01-01', tags: ['x', 'y'] },
			expected: { slug: 'a', title: 'A', type: 'note', updated_at: '2026-01-01', tags: ['x', 'y'] },
			same: true
		},
		{ name: 'a row without type and date', item: { slug: 'a', title: 'A', tags: [] }, expected: row('a', { title: 'A' }), same: true },
		{ name: 'no tags', item: { slug: 'a', title: 'A' }, expected: row('a', { title: 'A' }), same: false },
		{ name: 'a tag twice', item: { slug: 'a', title: 'A', tags: ['x', 'x'] }, expected: row('a', { title: 'A', tags: ['x'] }), same: false },
		{ name: 'a tag not a text', item: { slug: 'a', title: 'A', tags: ['x', 3] }, expected: row('a', { title: 'A', tags: ['x', '3'] }), same: false },
		{ name: 'a type not a text', item: { slug: 'a', title: 'A', type: 7, tags: [] }, expected: row('a', { title: 'A', type: '7' }), same: false },
		{ name: 'a null type', item: { slug: 'a', title: 'A', type: null, tags: [] }, expected: row('a', { title: 'A' }), same: false },
		{
			name: 'a field of the answer besides',
			item: { slug: 'a', title: 'A', tags: [], chunk_text: 'Text', score: 0.5 },
			expected: row('a', { title: 'A' }),
			same: false
		},
		{
			name: 'another date field',
			item: { slug: 'a', title: 'A', tags: [], updatedAt: '2026-02-02' },
			expected: row('a', { title: 'A', updated_at: '2026-02-02' }),
			same: false
		},
		{ name: 'a name for the title', item: { slug: 'a', name: 'N', tags: [] }, expected: row('a', { title: 'N' }), same: false },
		{ name: 'an id for the slug', item: { id: 'a', title: 'A', tags: [] }, expected: row('a', { title: 'A' }), same: false }
	])('takes $name', ({ item, expected, same }) => {
		const [made] = normalizePages([item], false);
		expect(made).toEqual(expected);
		expect(made === (item as unknown)).toBe(same);
		// Over several brains each row carries its brain: a row of its own, never the answer's item.
		const [federated] = normalizePages([item], false, { profile: 'p', name: 'P' });
		expect(federated).toEqual({ ...expected, origin: { profile: 'p', name: 'P' } });
		expect(federated).not.toBe(item);
		expect(item).not.toHaveProperty('origin');
	});
});

describe('a long list made into rows in steps', () => {
	// Items as engines answer them: repeated and missing slugs, ids for slugs, other date fields.
	const answer = {
		pages: Array.from({ length: 3000 }, (_, i) => {
			if (i % 997 === 0) return { title: 'ohne Slug' };
			if (i % 499 === 0) return { slug: 'seite-1', title: 'wieder' };
			if (i % 3 === 0) return { id: `seite-${i}`, name: `Name ${i}`, updatedAt: `2025-01-${(i % 28) + 1}` };
			return { slug: `seite-${i}`, title: `Titel ${i}`, type: 'note', tags: ['a', 'a', 'b'], updated_at: `x${i}` };
		})
	};

	it('gives the rows made at once, pausing between steps once a step took its time', async () => {
		let now = 0;
		const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 5));
		let pauses = 0;
		try {
			const rows = await normalizePagesInSteps(answer, false, async () => void (pauses += 1));
			expect(rows).toEqual(normalizePages(answer, false));
		} finally {
			clock.mockRestore();
		}
		expect(pauses).toBeGreaterThan(0);
	});

	it('makes a short list at once', async () => {
		const short = answer.pages.slice(1, 50);
		let pauses = 0;
		const rows = await normalizePagesInSteps(short, true, async () => void (pauses += 1));
		expect([rows, pauses]).toEqual([normalizePages(short, true), 0]);
	});
});

describe('listFacts', () => {
	const rows = [
		row('b', { title: 'Beta', type: 'person', tags: ['kunde'], updated_at: '2025-02-01' }),
		row('a', { title: 'Alpha', type: 'note', tags: ['kunde', 'team'], updated_at: '2025-03-01' }),
		row('c', { title: 'Gamma', type: 'person', tags: [], updated_at: '2025-04-01' })
	];
	const filter: ListFilter = { facet: 'all', tag: null, allBrains: false, filter: '', sort: 'title', direction: 'asc' };

	it('works out each part once for a list, and again for another order or language', () => {
		const facts = listFacts(rows);
		expect(listFacts(rows)).toBe(facts);
		expect(listFacts([...rows])).not.toBe(facts);
		const byTitle = facts.filter('title', 'asc', collator);
		expect(facts.filter('title', 'asc', collator)).toBe(byTitle);
		expect(byTitle.apply(filter).map((r) => r.slug)).toEqual(['a', 'b', 'c']);
		const byDate = facts.filter('updated', 'desc', collator);
		expect(byDate.apply(filter).map((r) => r.slug)).toEqual(['c', 'a', 'b']);
		expect(facts.filter('title', 'asc', collator)).not.toBe(byTitle);
		expect(facts.buckets()).toEqual(bucketCounts(rows));
		expect(facts.buckets()).toBe(facts.buckets());
		const tags = facts.tags(collator);
		expect(tags).toEqual(tagCounts(rows, collator));
		expect(facts.tags(collator)).toBe(tags);
		expect(facts.tags(new Intl.Collator('en'))).not.toBe(tags);
	});
});
