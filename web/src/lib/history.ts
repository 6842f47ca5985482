// The history list as the history view shows it: search, status filter, row times, which rows
// can be deleted and where the context menu opens.
import { dateFormat } from './intl';
import type { HistoryEntry } from './types';

/** Entries whose name, slug or method contain the search text, with the chosen status. */
export function filterEntries(
	entries: readonly HistoryEntry[],
	search: string,
	status: string
): HistoryEntry[] {
	const query = search.trim().toLowerCase();
	return entries.filter((entry) => {
		if (status !== 'all' && entry.status !== status) return false;
		if (query === '') return true;
		const haystack = `${entry.name ?? ''} ${entry.slug ?? ''} ${entry.method ?? ''}`.toLowerCase();
		return haystack.includes(query);
	});
}

/** The statuses present, in the order they first appear. */
export function distinctStatuses(entries: readonly HistoryEntry[]): string[] {
	return [...new Set(entries.map((entry) => entry.status))];
}

const filterKeys: Record<string, string> = {
	ok: 'history.filterOk',
	failed: 'history.filterFailed',
	skipped: 'history.filterSkipped',
	aborted: 'history.filterAborted'
};

/** A filter chip's translation key, or none for a status shown as itself. */
export function filterKeyOf(status: string): string | undefined {
	return Object.prototype.hasOwnProperty.call(filterKeys, status) ? filterKeys[status] : undefined;
}

export function isDeletable(entry: HistoryEntry, canDelete: boolean): boolean {
	return canDelete && entry.status === 'ok' && typeof entry.slug === 'string' && entry.slug !== '';
}

export interface RowTime {
	/** "history.today", "history.yesterday", or none for an older day. */
	key?: string;
	time: string;
	date?: string;
}

const clock: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit', hour12: false };
const day: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit', year: '2-digit' };

// Where yesterday, today and tomorrow begin, local time, for the `now` asked last: every row of
// a long list asks with the same `now`.
let days = { now: NaN, yesterday: 0, today: 0, tomorrow: 0 };

function daysAround(now: Date) {
	if (days.now !== now.getTime()) {
		const [y, m, d] = [now.getFullYear(), now.getMonth(), now.getDate()];
		days = {
			now: now.getTime(),
			yesterday: new Date(y, m, d - 1).getTime(),
			today: new Date(y, m, d).getTime(),
			tomorrow: new Date(y, m, d + 1).getTime()
		};
	}
	return days;
}

/** A row's time: today's and yesterday's by the hour, older ones with their date. */
export function rowTime(ts: number, now: Date, locale: string): RowTime {
	const when = new Date(ts);
	const time = dateFormat(locale, clock).format(when);
	const { yesterday, today, tomorrow } = daysAround(now);
	if (ts >= today && ts < tomorrow) return { key: 'history.today', time };
	if (ts >= yesterday && ts < today) return { key: 'history.yesterday', time };
	return { time, date: dateFormat(locale, day).format(when) };
}

/** The detail sheet's date and time. */
export function longTime(ts: number, locale: string): string {
	return dateFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ts));
}

/** Where the context menu opens so that it stays inside the window. */
export function menuPosition(x: number, y: number, width: number, height: number) {
	return {
		x: Math.max(8, Math.min(x, width - 220)),
		y: Math.max(8, Math.min(y, height - 130))
	};
}

/** The brain a pushed entry's page lives in: the entry's own profile, else the default one. */
export function entryProfile(entry: HistoryEntry, defaultProfile: string): string {
	const own = typeof entry.gbrain === 'string' ? entry.gbrain.trim() : '';
	return own !== '' ? own : defaultProfile;
}
