// The brain browser over 10,000 pages, for the computations that run on the whole list: the list
// opened (its answer made into rows, their order, filter keys and counts) against the parse of the
// answer alone; the visible list after one typed character, against a plain sort of the same
// titles with the same collator; a key typed into the filter of the list sorted once, against a
// plain filter of the lower-cased titles; and the duplicate finder, against one pass of title
// normalising. Run with `cd web && npx vitest bench --run`; each group prints how many times
// slower the first is.
import { bench, describe } from 'vitest';
import {
	listFacts,
	normalizePages,
	RowFilter,
	sortedRows,
	visibleRows,
	type ListFilter,
	type PageRow
} from '../../web/src/lib/pages';
import { findDuplicatePairs, normalizeTitle } from '../../web/src/routes/_main/brain/dedup';

const TYPES = ['note', 'person', 'company', 'project', 'concept', 'event', 'source', 'meeting'];
const SYLLABLES = ['ka', 'lo', 'mi', 'ner', 'sta', 'vu', 'ri', 'ben', 'tor', 'ga', 'schu', 'lin', 'ma', 'dor', 'fe'];

// A brain of `count` pages whose titles draw two to four words from a vocabulary of 1,500,
// common words far more often than rare ones; every seventh title repeats an earlier number,
// so near-duplicates exist.
function brain(count: number): PageRow[] {
	let seed = 42;
	const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
	const vocabulary = Array.from({ length: 1500 }, (_, i) =>
		[i % 15, Math.floor(i / 15) % 15, Math.floor(i / 225)].map((s) => SYLLABLES[s]).join('')
	);
	const word = () => vocabulary[Math.floor(next() ** 2 * vocabulary.length)];
	const rows: PageRow[] = [];
	for (let i = 0; i < count; i += 1) {
		const words = Array.from({ length: 2 + Math.floor(next() * 3) }, word);
		const title = `${words.join(' ')} ${i % 7 === 0 ? Math.floor(i / 7) : i}`;
		rows.push({
			slug: `${words.join('-')}-${i}`,
			title: title[0].toUpperCase() + title.slice(1),
			type: TYPES[i % TYPES.length],
			updated_at: `2026-0${1 + (i % 9)}-1${i % 10}T10:00:00Z`,
			tags: []
		});
	}
	return rows;
}

const rows = brain(10_000);
const titles = rows.map((row) => row.title);
const collator = new Intl.Collator('de');
const typed: ListFilter = { facet: 'all', tag: null, allBrains: false, filter: 'a', sort: 'title', direction: 'asc' };

describe('the list opened (10,000 pages)', () => {
	// The answer as the engine gives it: a row's fields and a few tags each.
	const TAGS = ['kunde', 'team', 'privat', 'arbeit', 'lesen'];
	const answer = JSON.stringify(
		rows.map((row, i) => ({ ...row, tags: TAGS.filter((_, t) => (i + t) % 3 === 0) }))
	);
	const unfiltered: ListFilter = { ...typed, filter: '', sort: 'updated', direction: 'desc' };
	bench('parse, rows, order, filter keys and counts', () => {
		const facts = listFacts(normalizePages(JSON.parse(answer), false));
		facts.filter('updated', 'desc', collator).apply(unfiltered);
		facts.buckets();
		facts.tags(collator);
	});
	bench('parse of the answer alone', () => {
		JSON.parse(answer);
	});
});

describe('visible list after one typed character (10,000 pages)', () => {
	bench('filter and sort by title', () => {
		// The loaded list's own rows, as typing sees them.
		visibleRows(rows, typed, collator);
	});
	bench('plain sort of the titles, same collator', () => {
		[...titles].sort((a, b) => collator.compare(a, b));
	});
});

describe('a key typed into the filter (10,000 pages)', () => {
	const sorted = sortedRows(rows, 'updated', 'desc', collator);
	const lowered = titles.map((title) => title.toLowerCase());
	// Two texts in turn, neither extending the other: every key searches the whole list, as a key
	// taken back does.
	const kept = new RowFilter(sorted);
	let flip = false;
	bench('RowFilter over the sorted list', () => {
		kept.apply({ ...typed, filter: (flip = !flip) ? 'ka' : 'lo', sort: 'updated', direction: 'desc' });
	});
	bench('plain filter of the lower-cased titles', () => {
		lowered.filter((title) => title.includes('ka'));
	});
});

describe('duplicate finder (10,000 pages)', () => {
	bench('findDuplicatePairs', () => {
		findDuplicatePairs(rows, new Set());
	});
	bench('one pass of normalizeTitle', () => {
		for (const title of titles) normalizeTitle(title);
	});
});
