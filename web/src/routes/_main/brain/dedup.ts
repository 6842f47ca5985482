// Pages of one brain that may be the same thing under two names, found from titles, slugs and
// types alone. Pages are compared only inside shared groups (slug base, or type and title word),
// so the work stays near linear; very common words are no group at all.
import { typeBucket, type PageRow, type TypeBucket } from '$lib/pages';
import { readItem, writeItem, type KeyValueStore } from '$lib/storage';

export type DuplicateReason = 'dedup.reasonSlug' | 'dedup.reasonContains' | 'dedup.reasonTokens';

export interface DuplicatePair {
	a: PageRow;
	b: PageRow;
	score: number;
	reasonKey: DuplicateReason;
}

const STOP_WORDS = new Set([
	'der', 'die', 'das', 'und', 'fuer', 'fur', 'von', 'mit', 'the', 'and',
	'for', 'of', 'a', 'an', 'in', 'im', 'am', 'zu', 'zum', 'zur'
]);
const MAX_GROUP = 200;
export const MAX_PAIRS = 50;

/** Lower case without accents; anything but a–z, 0–9 and blanks separates words. */
export function normalizeTitle(title: string): string {
	return title
		.toLowerCase()
		.normalize('NFD')
		.replace(/[\u0300-\u036f]/g, '')
		.replace(/[^a-z0-9\s]/g, ' ')
		.replace(/\s+/g, ' ')
		.trim();
}

/** The words of a title worth comparing: two characters or more, no stop word. */
export function titleTokens(title: string): Set<string> {
	const tokens = new Set<string>();
	for (const token of normalizeTitle(title).split(' ')) {
		if (token.length >= 2 && !STOP_WORDS.has(token)) tokens.add(token);
	}
	return tokens;
}

/**
 * The slug without one copy marker: "-2", "-2024", "-v2", "-a1b2c3". A marker of letters alone
 * is a word ("-huber", "-gmbh") and stays, or thomas-huber and thomas-weber would be one page.
 */
export function slugBase(slug: string): string {
	return slug.replace(/-(?:[0-9]{1,3}|(?=[a-z]*[0-9])[a-z0-9]{4,6})$/i, '');
}

/** The two slugs in code-unit order, joined by "::". */
export function pairKey(first: string, second: string): string {
	return first < second ? `${first}::${second}` : `${second}::${first}`;
}

export function jaccard(first: Set<string>, second: Set<string>): number {
	if (first.size === 0 || second.size === 0) return 0;
	let shared = 0;
	for (const token of first) if (second.has(token)) shared += 1;
	return shared / (first.size + second.size - shared);
}

interface Candidate {
	/** Place in the list, so a pair can be marked taken without building its key. */
	index: number;
	row: PageRow;
	bucket: TypeBucket;
	norm: string;
	tokens: Set<string>;
	base: string;
}

function score(a: Candidate, b: Candidate): { score: number; reasonKey: DuplicateReason } | null {
	if (a.base === b.base && a.base.length >= 4) return { score: 0.95, reasonKey: 'dedup.reasonSlug' };
	if (a.norm.length >= 6 && b.norm.length >= 6 && (a.norm.startsWith(b.norm) || b.norm.startsWith(a.norm))) {
		return { score: 0.85, reasonKey: 'dedup.reasonContains' };
	}
	if (a.tokens.size < 2 || b.tokens.size < 2) return null;
	const similarity = jaccard(a.tokens, b.tokens);
	return similarity >= 0.66 ? { score: similarity, reasonKey: 'dedup.reasonTokens' } : null;
}

/** The best candidate pairs, at most `limit`, leaving out the dismissed pair keys. */
export function findDuplicatePairs(
	rows: PageRow[],
	dismissed: ReadonlySet<string>,
	limit = MAX_PAIRS
): DuplicatePair[] {
	const groups = new Map<string, Candidate[]>();
	let count = 0;
	const enter = (name: string, candidate: Candidate) => {
		const group = groups.get(name);
		if (!group) groups.set(name, [candidate]);
		else if (group[group.length - 1] !== candidate) group.push(candidate);
	};
	for (const row of rows) {
		if (row.slug === '' || row.title === '') continue;
		const candidate: Candidate = {
			index: count++,
			row,
			bucket: typeBucket(row.type),
			norm: normalizeTitle(row.title),
			tokens: titleTokens(row.title),
			base: slugBase(row.slug)
		};
		enter(`s:${candidate.base}`, candidate);
		for (const token of candidate.tokens) enter(`${candidate.bucket}:${token}`, candidate);
	}

	// Pairs taken, by the two places in the list; slugs are unique within one brain's list.
	const taken = new Set<number>();
	const found: DuplicatePair[] = [];
	for (const group of groups.values()) {
		if (group.length < 2 || group.length > MAX_GROUP) continue;
		for (let i = 0; i < group.length; i += 1) {
			for (let j = i + 1; j < group.length; j += 1) {
				const a = group[i];
				const b = group[j];
				if (a.bucket !== b.bucket || a.row.slug === b.row.slug) continue;
				const placed = a.index * count + b.index;
				if (taken.has(placed)) continue;
				if (dismissed.size > 0 && dismissed.has(pairKey(a.row.slug, b.row.slug))) continue;
				const scored = score(a, b);
				if (!scored) continue;
				taken.add(placed);
				found.push({ a: a.row, b: b.row, ...scored });
			}
		}
	}
	// Array.prototype.sort is stable: equal scores keep the order of discovery.
	return found.sort((x, y) => y.score - x.score).slice(0, limit);
}

export const dismissedKey = (profile: string) => `korvane-dedup-dismissed:${profile}`;

/** The dismissed pair keys of a brain; an unreadable value is an empty set. */
export function readDismissed(store: KeyValueStore | undefined, profile: string): Set<string> {
	try {
		const parsed: unknown = JSON.parse(readItem(store, dismissedKey(profile)) ?? '[]');
		return new Set(Array.isArray(parsed) ? parsed.filter((key) => typeof key === 'string') : []);
	} catch {
		return new Set();
	}
}

/** Adds a pair key to the brain's stored set, read fresh; a failing write is ignored. */
export function addDismissed(store: KeyValueStore | undefined, profile: string, key: string): void {
	const keys = readDismissed(store, profile);
	keys.add(key);
	writeItem(store, dismissedKey(profile), JSON.stringify([...keys]));
}
