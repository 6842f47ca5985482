// The dashboard's figures, computed from the push history as the main page holds it (newest
// first). One pass over the list: the history can hold a long past. The pass gives a tally, of
// which the figures are made; at the start the program gives the same tally of its file
// (get_history_figures), counted before a long list can arrive.
import type { HistoryEntry } from '$lib/types';

export const DAY_MS = 86_400_000;
export const WEEK_MS = 7 * DAY_MS;

export interface UsageBar {
	label: string;
	count: number;
	/** Percent of the widest bar, at least 4. */
	width: number;
}

export interface SparkBar {
	count: number;
	/** Percent of the tallest bar, at least 6. */
	height: number;
}

export interface Figures {
	pushes7d: number;
	pushesTotal: number;
	/** Rounded percentage of ok among ok and failed; none when there is neither. */
	successRate: number | null;
	chars: number;
	recent: HistoryEntry[];
	usage: UsageBar[];
	/** Seven days, oldest first. */
	spark: SparkBar[];
	newThisWeek: string[];
}

const UNKNOWN_METHOD = 'unbekannt';
const RECENT = 5;
const USAGE_BARS = 5;
const NEW_NAMES = 5;

// Suffixes that name how a file was read, not which model read it.
const methodNoise = /[ \t]*\(via PDF\)|,[ \t]*via PDF|,[ \t]*Bildbeschreibung/g;

// Labels by raw method: a history holds few distinct methods, but each of its entries one.
const labelCache = new Map<string, string>();
const LABEL_CACHE_LIMIT = 2000;

/** The usage label of a method: "unbekannt" when missing, without the read-path suffixes. */
export function methodLabel(method: unknown): string {
	if (typeof method !== 'string' || method === '') return UNKNOWN_METHOD;
	let label = labelCache.get(method);
	if (label === undefined) {
		label = method.replace(methodNoise, '');
		if (labelCache.size >= LABEL_CACHE_LIMIT) labelCache.clear();
		labelCache.set(method, label);
	}
	return label;
}

/** The bars of the most used labels: count descending, equal counts in order of appearance. */
export function usageBars(counts: Map<string, number>): UsageBar[] {
	const top = [...counts].sort((a, b) => b[1] - a[1]).slice(0, USAGE_BARS);
	const highest = top.length > 0 ? top[0][1] : 1;
	return top.map(([label, count]) => ({ label, count, width: Math.max(4, (count / highest) * 100) }));
}

export function sparkBars(buckets: readonly number[]): SparkBar[] {
	const largest = Math.max(1, ...buckets);
	return buckets.map((count) => ({ count, height: Math.max(6, Math.round((count / largest) * 100)) }));
}

const SCANNED_METHODS = 16;

// The index of a method in the list, added at the end when new. The first few are searched in
// the list, the rest in a map, so that many distinct methods stay linear.
function methodIndex(methods: unknown[], counts: number[], index: Map<unknown, number>, method: unknown): number {
	const scanned = Math.min(methods.length, SCANNED_METHODS);
	for (let i = 0; i < scanned; i++) if (methods[i] === method) return i;
	const found = methods.length > SCANNED_METHODS ? index.get(method) : undefined;
	if (found !== undefined) return found;
	methods.push(method);
	counts.push(0);
	index.set(method, methods.length - 1);
	return methods.length - 1;
}

/** What the figures are made of, over the history newest first. */
export interface HistoryTally {
	/** Entries in the list. */
	entries: number;
	ok: number;
	failed: number;
	/** Characters of the ok entries. */
	chars: number;
	/** Ok entries of the last seven days, by day, oldest first. */
	week: number[];
	/** Ok entries by method as stored, in the order the methods first occur. */
	methods: Array<[unknown, number]>;
	/** The names of the first five ok entries of the last seven days, as stored. */
	week_names: unknown[];
	/** The first five entries. */
	recent: HistoryEntry[];
}

export function tallyOf(history: readonly HistoryEntry[], now: number): HistoryTally {
	let ok = 0;
	let failed = 0;
	let chars = 0;
	const week = [0, 0, 0, 0, 0, 0, 0];
	// Counted by the raw method first, labelled once per distinct method afterwards. A history
	// holds few distinct methods: a short list searched from the last hit beats a hash lookup.
	const methods: unknown[] = [];
	const methodCounts: number[] = [];
	const methodIndexes = new Map<unknown, number>();
	let last = -1;
	const weekNames: unknown[] = [];
	for (let i = 0; i < history.length; i++) {
		const entry = history[i];
		const status = entry.status;
		if (status !== 'ok') {
			if (status === 'failed') failed++;
			continue;
		}
		ok++;
		const size = entry.chars;
		if (typeof size === 'number') chars += size;
		const method = entry.method;
		if (last < 0 || methods[last] !== method) last = methodIndex(methods, methodCounts, methodIndexes, method);
		methodCounts[last]++;
		// A missing or broken time is not within the week; neither is one ahead of the clock.
		const ts: unknown = entry.ts;
		const age = typeof ts === 'number' ? now - ts : NaN;
		const day = Math.floor(age / DAY_MS);
		if (age >= 0 && day < 7) {
			week[6 - day]++;
			if (weekNames.length < NEW_NAMES) weekNames.push(entry.name);
		}
	}
	return {
		entries: history.length,
		ok,
		failed,
		chars,
		week,
		methods: methods.map((method, index): [unknown, number] => [method, methodCounts[index]]),
		week_names: weekNames,
		recent: history.slice(0, RECENT)
	};
}

export function figuresOf(tally: HistoryTally): Figures {
	const { ok, failed } = tally;
	const counts = new Map<string, number>();
	for (const [method, count] of tally.methods) {
		const label = methodLabel(method);
		counts.set(label, (counts.get(label) ?? 0) + count);
	}
	return {
		pushes7d: tally.week.reduce((sum, count) => sum + count, 0),
		pushesTotal: ok,
		successRate: ok + failed === 0 ? null : Math.round((ok / (ok + failed)) * 100),
		chars: tally.chars,
		recent: tally.recent,
		usage: usageBars(counts),
		spark: sparkBars(tally.week),
		newThisWeek: tally.week_names.map((name) => (name ?? '') as string).filter((name) => name !== '')
	};
}

export function computeFigures(history: readonly HistoryEntry[], now: number): Figures {
	return figuresOf(tallyOf(history, now));
}

const isCount = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The program's tally of its history, or none when the answer is not one. */
export function readTally(value: unknown): HistoryTally | null {
	if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
	const tally = value as Record<string, unknown>;
	const { week, methods, week_names, recent } = tally;
	if (!isCount(tally.entries) || !isCount(tally.ok) || !isCount(tally.failed) || !isCount(tally.chars)) return null;
	if (!Array.isArray(week) || week.length !== 7 || !week.every(isCount)) return null;
	if (!Array.isArray(methods) || !methods.every((pair) => Array.isArray(pair) && pair.length === 2 && isCount(pair[1]))) {
		return null;
	}
	if (!Array.isArray(week_names) || !Array.isArray(recent)) return null;
	if (!recent.every((entry) => entry && typeof entry === 'object' && !Array.isArray(entry))) return null;
	return tally as unknown as HistoryTally;
}

/** Characters in the locale's compact notation, at most one fraction digit. */
export function compactNumber(value: number, locale: string): string {
	return new Intl.NumberFormat(locale, { notation: 'compact', maximumFractionDigits: 1 }).format(value);
}
