// The dashboard's figures, computed from the push history as the main page holds it (newest
// first). One pass over the list: the history can hold a long past.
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

export function computeFigures(history: readonly HistoryEntry[], now: number): Figures {
	let ok = 0;
	let failed = 0;
	let pushes7d = 0;
	let chars = 0;
	const buckets = [0, 0, 0, 0, 0, 0, 0];
	// Counted by the raw method first, labelled once per distinct method afterwards. A history
	// holds few distinct methods: a short list searched from the last hit beats a hash lookup.
	const methods: unknown[] = [];
	const methodCounts: number[] = [];
	const methodIndexes = new Map<unknown, number>();
	let last = -1;
	const newThisWeek: string[] = [];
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
		const age = now - (entry.ts as number);
		if (age >= 0 && age < WEEK_MS) {
			pushes7d++;
			buckets[6 - Math.floor(age / DAY_MS)]++;
			if (newThisWeek.length < NEW_NAMES) newThisWeek.push(entry.name ?? '');
		}
	}
	const counts = new Map<string, number>();
	methods.forEach((method, index) => {
		const label = methodLabel(method);
		counts.set(label, (counts.get(label) ?? 0) + methodCounts[index]);
	});
	return {
		pushes7d,
		pushesTotal: ok,
		successRate: ok + failed === 0 ? null : Math.round((ok / (ok + failed)) * 100),
		chars,
		recent: history.slice(0, RECENT),
		usage: usageBars(counts),
		spark: sparkBars(buckets),
		newThisWeek: newThisWeek.filter((name) => name !== '')
	};
}

/** Characters in the locale's compact notation, at most one fraction digit. */
export function compactNumber(value: number, locale: string): string {
	return new Intl.NumberFormat(locale, { notation: 'compact', maximumFractionDigits: 1 }).format(value);
}
