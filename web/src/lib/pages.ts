// Page lists as the brain commands answer them, made into rows of one shape.
import type { ProfileAnswer } from './types';

export interface PageOrigin {
	profile: string;
	name: string;
}

export interface PageRow {
	slug: string;
	title: string;
	type?: string;
	updated_at?: string;
	snippet?: string;
	tags: string[];
	origin?: PageOrigin;
}

const SNIPPET_CHARS = 220;

function text(value: unknown): string | undefined {
	return typeof value === 'string' ? value : undefined;
}

/** Whether a list holds texts only, each once. */
function distinctTexts(list: readonly unknown[]): boolean {
	for (let i = 0; i < list.length; i += 1) {
		const item = list[i];
		if (typeof item !== 'string') return false;
		for (let j = 0; j < i; j += 1) if (list[j] === item) return false;
	}
	return true;
}

/**
 * A page's tags as texts, each once: a page carries a tag or not, and shows one chip for it. A
 * list that already is that is taken as it is; answers are never changed in place.
 */
function tagsOf(value: unknown): string[] {
	if (!Array.isArray(value)) return [];
	if (value.length <= 32 && distinctTexts(value)) return value as string[];
	return [...new Set(value.map((tag) => String(tag)))];
}

function items(result: unknown): unknown[] {
	if (Array.isArray(result)) return result;
	if (result && typeof result === 'object') {
		const record = result as Record<string, unknown>;
		for (const key of ['pages', 'results', 'items']) {
			if (record[key] !== undefined && record[key] !== null) {
				return Array.isArray(record[key]) ? (record[key] as unknown[]) : [];
			}
		}
	}
	return [];
}

/** White space runs as one blank, trimmed, cut to its first 220 characters. */
export function snippetOf(chunk: string): string {
	return Array.from(chunk.replace(/\s+/gu, ' ').trim()).slice(0, SNIPPET_CHARS).join('');
}

/**
 * An answer's item that already is a row, as a list of pages answers: a slug, a title, tags each
 * once, and a type and a date as texts if any, nothing else. Such an item is the row itself, so a
 * brain of thousands of pages is held once, not once as answered and again as rows.
 */
function asRow(page: Record<string, unknown>): PageRow | null {
	if (typeof page.slug !== 'string' || page.slug === '' || typeof page.title !== 'string') return null;
	for (const key in page) {
		if (key === 'type' || key === 'updated_at') {
			if (typeof page[key] !== 'string') return null;
		} else if (key !== 'slug' && key !== 'title' && key !== 'tags') {
			return null;
		}
	}
	if (!Array.isArray(page.tags) || page.tags.length > 32 || !distinctTexts(page.tags)) return null;
	return page as unknown as PageRow;
}

// The row of an answer's item, or none for an item without a slug.
function rowOf(item: unknown, withSnippets: boolean, origin: PageOrigin | undefined): PageRow | null {
	const page = (item && typeof item === 'object' ? item : {}) as Record<string, unknown>;
	const same = origin ? null : asRow(page);
	if (same) return same;
	const slug = text(page.slug) ?? text(page.id) ?? '';
	if (slug === '') return null;
	const row: PageRow = {
		slug,
		title: text(page.title) ?? text(page.name) ?? slug,
		tags: tagsOf(page.tags)
	};
	if (page.type !== undefined && page.type !== null) row.type = String(page.type);
	const updated = [page.updated_at, page.updatedAt, page.modified_at, page.effective_date].find(
		(value) => value !== undefined && value !== null
	);
	if (updated !== undefined) row.updated_at = String(updated);
	const chunk = text(page.chunk_text);
	if (withSnippets && chunk !== undefined) row.snippet = snippetOf(chunk);
	if (origin) row.origin = origin;
	return row;
}

/** The rows of one brain's answer; the first of a slug wins, items without one are dropped. */
export function normalizePages(result: unknown, withSnippets: boolean, origin?: PageOrigin): PageRow[] {
	const seen = new Set<string>();
	const rows: PageRow[] = [];
	for (const item of items(result)) {
		const row = rowOf(item, withSnippets, origin);
		if (row === null || seen.has(row.slug)) continue;
		seen.add(row.slug);
		rows.push(row);
	}
	return rows;
}

// Work done between two pauses while a long list is made into rows.
const STEP_MS = 12;
// A list this long is made in steps.
const STEP_ROWS = 500;
// Rows made between two looks at the clock.
const CLOCK_ROWS = 100;

/**
 * The rows of `normalizePages`, made a step at a time with `pause` awaited between steps, so that
 * a list of thousands of pages holds no frame up. A short list is made at once, a long one begins
 * after a pause.
 */
export async function normalizePagesInSteps(
	result: unknown,
	withSnippets: boolean,
	pause: () => Promise<void>
): Promise<PageRow[]> {
	const list = items(result);
	if (list.length <= STEP_ROWS) return normalizePages(list, withSnippets);
	const seen = new Set<string>();
	const rows: PageRow[] = [];
	// The first step waits too: the answer's own parsing has just taken a frame's work.
	let until = 0;
	for (let i = 0; i < list.length; i += 1) {
		if (i % CLOCK_ROWS === 0 && performance.now() >= until) {
			await pause();
			until = performance.now() + STEP_MS;
		}
		const row = rowOf(list[i], withSnippets, undefined);
		if (row === null || seen.has(row.slug)) continue;
		seen.add(row.slug);
		rows.push(row);
	}
	return rows;
}

/**
 * The rows of every brain that answered, in the order of the brains; a slug once per brain. Two
 * profiles with one id answer for one brain, so a row key met again is dropped.
 */
export function normalizeFederatedPages(answers: unknown, withSnippets: boolean): PageRow[] {
	if (!Array.isArray(answers)) return [];
	const rows: PageRow[] = [];
	const seen = new Set<string>();
	for (const answer of answers as ProfileAnswer[]) {
		if (!answer || answer.ok !== true || typeof answer.answer !== 'string') continue;
		let parsed: unknown;
		try {
			parsed = JSON.parse(answer.answer);
		} catch {
			continue;
		}
		for (const row of normalizePages(parsed, withSnippets, { profile: answer.profile, name: answer.name })) {
			const key = rowKey(row);
			if (seen.has(key)) continue;
			seen.add(key);
			rows.push(row);
		}
	}
	return rows;
}

/** The key of a row in a list over several brains. */
export const rowKey = (row: PageRow) => `${row.origin?.profile ?? ''}/${row.slug}`;

/** The eight groups that label, colour and group pages, in the order the sidebar lists them. */
export const TYPE_BUCKETS = [
	'note',
	'concept',
	'person',
	'company',
	'project',
	'event',
	'reference',
	'other'
] as const;
export type TypeBucket = (typeof TYPE_BUCKETS)[number];

const bucketOfType: Record<string, TypeBucket> = {
	note: 'note',
	notiz: 'note',
	notes: 'note',
	concept: 'concept',
	konzept: 'concept',
	person: 'person',
	company: 'company',
	org: 'company',
	organization: 'company',
	organisation: 'company',
	startup: 'company',
	business: 'company',
	product: 'company',
	project: 'project',
	projekt: 'project',
	deal: 'project',
	event: 'event',
	meeting: 'event',
	termin: 'event',
	source: 'reference',
	ref: 'reference',
	media: 'reference',
	writing: 'reference',
	analysis: 'reference',
	tweet: 'reference'
};

function bucketOfText(type: string): TypeBucket {
	const lower = type.toLowerCase();
	const known = Object.hasOwn(bucketOfType, lower) ? bucketOfType[lower] : undefined;
	if (known) return known;
	if (lower.includes('reference') || lower.includes('referenz')) return 'reference';
	return 'other';
}

// A brain has a handful of types over thousands of pages: each type's group is worked out once.
// Types beyond this many start the memory anew.
const KNOWN_TYPES = 256;
const bucketOfKnown = new Map<string, TypeBucket>();

/** The group of a page type; an absent type counts as the empty text. */
export function typeBucket(type: string | undefined | null): TypeBucket {
	const text = type ?? '';
	let bucket = bucketOfKnown.get(text);
	if (bucket === undefined) {
		if (bucketOfKnown.size >= KNOWN_TYPES) bucketOfKnown.clear();
		bucket = bucketOfText(text);
		bucketOfKnown.set(text, bucket);
	}
	return bucket;
}

/** The translation key of a group's label. */
export function bucketLabelKey(bucket: TypeBucket): string {
	return `brain.type${bucket[0].toUpperCase()}${bucket.slice(1)}`;
}

/** The label of one page's type (its badge, its table cell): the singular of the category's. */
export function bucketBadgeKey(bucket: TypeBucket): string {
	return `brain.badge${bucket[0].toUpperCase()}${bucket.slice(1)}`;
}

/** A page as the preview shows it. */
export interface PageView {
	title: string;
	type?: string;
	tags: string[];
	created_at?: string;
	updated_at?: string;
	sourceFile?: string;
	body: string;
}

const bodyFields = ['content', 'markdown', 'body', 'text', 'compiled_truth'] as const;

/**
 * Whether a path is absolute on the running system, so it can be revealed: "/" on Linux and
 * macOS, a drive letter too on Windows.
 */
export function isAbsolutePath(path: string, os: string): boolean {
	if (path.startsWith('/')) return true;
	return os === 'windows' && /^[A-Za-z]:[\\/]/.test(path);
}

function present(value: unknown): string | undefined {
	return value === undefined || value === null ? undefined : String(value);
}

/** The engine's page text: a JSON page, a JSON text (the body) or plain Markdown. */
export function parsePage(text: string, row: PageRow, os = 'linux'): PageView {
	const view: PageView = { title: row.title, type: row.type, tags: [], updated_at: row.updated_at, body: '' };
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return { ...view, body: text };
	}
	if (typeof value === 'string') return { ...view, body: value };
	if (!value || typeof value !== 'object' || Array.isArray(value)) return view;
	const page = value as Record<string, unknown>;
	const frontmatter = page.frontmatter as Record<string, unknown> | null | undefined;
	const source = frontmatter && typeof frontmatter === 'object' ? frontmatter.source_file : undefined;
	const bodyKey = bodyFields.find((key) => page[key] !== undefined && page[key] !== null);
	return {
		title: present(page.title) ?? row.title,
		type: present(page.type) ?? row.type,
		tags: tagsOf(page.tags),
		created_at: present(page.created_at),
		updated_at: present(page.updated_at) ?? row.updated_at,
		sourceFile: typeof source === 'string' && isAbsolutePath(source, os) ? source : undefined,
		body: bodyKey ? String(page[bodyKey]) : ''
	};
}

const relationListFields = ['pages', 'results', 'items', 'links', 'backlinks'] as const;

/** One linked page of a relation list, before any merging. */
export interface RelationItem {
	slug: string;
	title: string;
	type?: string;
}

function relationList(value: unknown): unknown[] {
	if (Array.isArray(value)) return value;
	if (value && typeof value === 'object') {
		const record = value as Record<string, unknown>;
		const key = relationListFields.find((field) => record[field] !== undefined && record[field] !== null);
		if (key && Array.isArray(record[key])) return record[key] as unknown[];
	}
	return [];
}

/** The pages of `links` ("out": peer in to/target/to_slug) or `backlinks` ("in"), in order. */
export function relationItems(value: unknown, direction: 'out' | 'in'): RelationItem[] {
	const peerFields = direction === 'out' ? ['to', 'target', 'to_slug'] : ['from', 'source', 'from_slug'];
	const found: RelationItem[] = [];
	for (const raw of relationList(value)) {
		const item = (raw && typeof raw === 'object' ? raw : { slug: raw }) as Record<string, unknown>;
		const peerKey = peerFields.find((key) => item[key] !== undefined && item[key] !== null);
		const slug = text(item.slug) ?? text(item.id) ?? (peerKey ? present(item[peerKey]) : undefined) ?? '';
		if (slug === '') continue;
		const titleKey = ['title', 'name', 'from_title', 'to_title'].find(
			(key) => item[key] !== undefined && item[key] !== null
		);
		const relation: RelationItem = { slug, title: titleKey ? String(item[titleKey]) : slug };
		if (item.type !== undefined && item.type !== null) relation.type = String(item.type);
		found.push(relation);
	}
	return found;
}

/** A relation list as rows: empty and repeated slugs dropped. */
export function normalizeRelations(value: unknown, direction: 'out' | 'in'): PageRow[] {
	const seen = new Set<string>();
	const rows: PageRow[] = [];
	for (const item of relationItems(value, direction)) {
		if (seen.has(item.slug)) continue;
		seen.add(item.slug);
		rows.push({ ...item, tags: [] });
	}
	return rows;
}

export type SortColumn = 'title' | 'updated';
export type SortDirection = 'asc' | 'desc';

export interface ListFilter {
	facet: 'all' | TypeBucket;
	tag: string | null;
	allBrains: boolean;
	filter: string;
	sort: SortColumn;
	direction: SortDirection;
}

// What a row is searched by: its lower-cased title and slug as one text. The separator is no
// character a filter is typed with, so a match in it is a match in the title or in the slug.
const searchText = (row: PageRow) => `${row.title.toLowerCase()}\u0000${row.slug.toLowerCase()}`;

/** Whether any filter narrows the list (the tag counts only for a single brain). */
export function filtersApply(filter: ListFilter): boolean {
	return filter.filter.trim() !== '' || filter.facet !== 'all' || (filter.tag !== null && !filter.allBrains);
}

/** The rows in the chosen order; a new list, the rows themselves unchanged. */
export function sortedRows(
	rows: readonly PageRow[],
	sort: SortColumn,
	direction: SortDirection,
	collator: Intl.Collator
): PageRow[] {
	const sign = direction === 'asc' ? 1 : -1;
	const sorted = [...rows];
	if (sort === 'title') {
		sorted.sort((a, b) => sign * collator.compare(a.title, b.title));
	} else {
		sorted.sort((a, b) => {
			const x = a.updated_at ?? '';
			const y = b.updated_at ?? '';
			return sign * (x < y ? -1 : x > y ? 1 : 0);
		});
	}
	return sorted;
}

/**
 * One list, in its order, ready to be filtered once per key typed: what each row is searched by
 * is worked out once, when the list is first filtered by it. A filter text that extends the last
 * one, with the same facet and tag, searches only the rows the last one let through, since no
 * other row can match it. With no filter at all the answer is the list itself, not a copy of it.
 */
export class RowFilter {
	readonly rows: readonly PageRow[];
	#texts: string[] | null = null;
	#buckets: TypeBucket[] | null = null;
	// The places the last filter let through; null for every row.
	#last: { facet: string; tag: string | null; needle: string; at: number[] | null } | null = null;

	constructor(rows: readonly PageRow[]) {
		this.rows = rows;
	}

	/** The rows that pass the facet, tag and title filter, in the list's order. */
	apply(filter: ListFilter): readonly PageRow[] {
		const needle = filter.filter.trim().toLowerCase();
		const tag = filter.allBrains ? null : filter.tag;
		if (needle === '' && filter.facet === 'all' && tag === null) {
			this.#last = { facet: 'all', tag: null, needle: '', at: null };
			return this.rows;
		}
		const last = this.#last;
		const narrowing =
			last !== null && last.at !== null && last.facet === filter.facet && last.tag === tag && needle.startsWith(last.needle);
		const at: number[] = [];
		const buckets = filter.facet === 'all' ? null : (this.#buckets ??= this.rows.map((row) => typeBucket(row.type)));
		const texts = needle === '' ? null : (this.#texts ??= this.rows.map(searchText));
		const test = (i: number) => {
			if (buckets !== null && buckets[i] !== filter.facet) return;
			if (tag !== null && !this.rows[i].tags.includes(tag)) return;
			if (texts === null || texts[i].includes(needle)) at.push(i);
		};
		if (narrowing) for (const i of last.at!) test(i);
		else for (let i = 0; i < this.rows.length; i += 1) test(i);
		this.#last = { facet: filter.facet, tag, needle, at };
		return at.map((i) => this.rows[i]);
	}
}

/**
 * The rows the table shows: facet, tag and title filter, in the chosen sort. The sort is stable,
 * so filtering a list sorted once gives the same rows: a key typed into the filter need not sort.
 */
export function visibleRows(rows: readonly PageRow[], filter: ListFilter, collator: Intl.Collator): readonly PageRow[] {
	return new RowFilter(sortedRows(rows, filter.sort, filter.direction, collator)).apply(filter);
}

/** How many rows each group holds, for the groups that hold any, in sidebar order. */
export function bucketCounts(rows: readonly PageRow[]): Array<{ bucket: TypeBucket; count: number }> {
	const counts = new Map<TypeBucket, number>();
	for (const row of rows) {
		const bucket = typeBucket(row.type);
		counts.set(bucket, (counts.get(bucket) ?? 0) + 1);
	}
	return TYPE_BUCKETS.filter((bucket) => counts.has(bucket)).map((bucket) => ({
		bucket,
		count: counts.get(bucket) ?? 0
	}));
}

/** The tags over all rows, most used first, then by name. */
export function tagCounts(rows: readonly PageRow[], collator: Intl.Collator): Array<{ tag: string; count: number }> {
	const counts = new Map<string, number>();
	for (const row of rows) for (const tag of row.tags) counts.set(tag, (counts.get(tag) ?? 0) + 1);
	return [...counts]
		.map(([tag, count]) => ({ tag, count }))
		.sort((a, b) => b.count - a.count || collator.compare(a.tag, b.tag));
}

/**
 * What a list shows, each part worked out once, when first asked for: its rows in an order,
 * ready to be filtered, and the counts of its groups and tags. The parts belong to the list
 * itself (`listFacts`), so what a loader works out ahead of showing a list is what the view reads.
 */
export class ListFacts {
	readonly rows: readonly PageRow[];
	#filter: { sort: SortColumn; direction: SortDirection; collator: Intl.Collator; filter: RowFilter } | null = null;
	#buckets: Array<{ bucket: TypeBucket; count: number }> | null = null;
	#tags: { collator: Intl.Collator; tags: Array<{ tag: string; count: number }> } | null = null;

	constructor(rows: readonly PageRow[]) {
		this.rows = rows;
	}

	/** The rows in this order, to filter; the last order asked for is kept. */
	filter(sort: SortColumn, direction: SortDirection, collator: Intl.Collator): RowFilter {
		const kept = this.#filter;
		if (kept && kept.sort === sort && kept.direction === direction && kept.collator === collator) return kept.filter;
		const filter = new RowFilter(sortedRows(this.rows, sort, direction, collator));
		this.#filter = { sort, direction, collator, filter };
		return filter;
	}

	buckets(): Array<{ bucket: TypeBucket; count: number }> {
		this.#buckets ??= bucketCounts(this.rows);
		return this.#buckets;
	}

	tags(collator: Intl.Collator): Array<{ tag: string; count: number }> {
		if (this.#tags?.collator !== collator) this.#tags = { collator, tags: tagCounts(this.rows, collator) };
		return this.#tags.tags;
	}
}

const factsOfList = new WeakMap<readonly PageRow[], ListFacts>();

/** The facts of a list, the same for as long as the list lives. */
export function listFacts(rows: readonly PageRow[]): ListFacts {
	let facts = factsOfList.get(rows);
	if (!facts) {
		facts = new ListFacts(rows);
		factsOfList.set(rows, facts);
	}
	return facts;
}
