// What brain_stats answers, read for the dashboard's brain figure and the all-brains line, and
// for the chat's status chip.
import type { GbrainProfile } from '$lib/types';

type Record_ = Record<string, unknown>;

function record(value: unknown): Record_ {
	return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record_) : {};
}

function numberOf(value: unknown): number | undefined {
	return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/** The page count the default-brain figure shows: the first number the answer holds. */
export function statsPageCount(result: unknown): number | undefined {
	const stats = record(record(result).stats);
	for (const key of ['pages', 'page_count', 'pageCount', 'total_pages']) {
		const found = numberOf(stats[key]);
		if (found !== undefined) return found;
	}
	return numberOf(record(record(result).identity).page_count);
}

/** The page count of the all-brains line and the chat: `stats.page_count`, else the identity's. */
export function plainPageCount(result: unknown): number | undefined {
	return numberOf(record(record(result).stats).page_count) ?? numberOf(record(record(result).identity).page_count);
}

export function isOnline(result: unknown): boolean {
	return record(result).online === true;
}

/** The profile whose id is the default one, else the first. */
export function defaultProfileOf(profiles: readonly GbrainProfile[], defaultId: string): GbrainProfile | undefined {
	return profiles.find((profile) => profile.id === defaultId) ?? profiles[0];
}

export type Dot = 'pending' | 'ok' | 'err';

/** A piece of the figure's line: a translation key with its values, or a fixed text. */
export type Part = { key: string; values?: Record<string, string | number> } | { text: string };

export interface BrainFigure {
	dot: Dot;
	/** "Gbrain", marked local when it runs on this device. */
	local: boolean;
	/** Checking, offline, or online with the latency. */
	state: Part[];
	extras: Part[];
}

/** The default brain's figure: checking while `result` is undefined, offline when it is null. */
export function brainFigure(
	result: unknown,
	profile: GbrainProfile | undefined,
	formatNumber: (n: number) => string
): BrainFigure {
	const answer = record(result);
	const identity = record(answer.identity);
	const url = typeof profile?.url === 'string' ? profile.url.trim() : '';
	const local = identity.engine === 'pglite' || url.startsWith('stdio:');
	if (result === undefined) return { dot: 'pending', local, state: [{ key: 'dashboard.checking' }], extras: [] };
	const online = isOnline(result);
	const latency = numberOf(answer.latency_ms);
	const state: Part[] = !online
		? [{ key: 'dashboard.offline' }]
		: latency === undefined
			? [{ key: 'dashboard.online' }]
			: [{ key: 'dashboard.online' }, { text: `${latency} ms` }];
	const extras: Part[] = [];
	const pages = statsPageCount(result);
	if (pages !== undefined) extras.push({ key: 'dashboard.pagesCount', values: { n: formatNumber(pages), count: pages } });
	if (typeof identity.version === 'string' && identity.version !== '') {
		extras.push({ text: `gbrain ${identity.version}` });
	}
	if (identity.update_available === true) extras.push({ key: 'dashboard.brainUpdate' });
	const statsError = answer.stats_error;
	if (online && statsError !== undefined && statsError !== null && statsError !== '' && pages === undefined) {
		extras.push({ key: 'dashboard.adminTokenNeeded' });
	}
	return { dot: online ? 'ok' : 'err', local, state, extras };
}

export interface Fleet {
	online: number;
	total: number;
	/** The pages of the reachable brains, when one of them said. */
	pages?: number;
}

/** Whether the answer says the brain is a local one that was never installed. */
export function isNotInstalled(result: unknown): boolean {
	return record(result).installed === false;
}

/**
 * The all-brains line over one answer per profile; a failed call is given as undefined. A local
 * brain that was never installed is left out; none with fewer than two brains left.
 */
export function fleetOf(answers: readonly unknown[]): Fleet | null {
	const results = answers.filter((result) => !isNotInstalled(result));
	if (results.length <= 1) return null;
	let online = 0;
	let pages: number | undefined;
	for (const result of results) {
		if (!isOnline(result)) continue;
		online++;
		const count = plainPageCount(result);
		if (count !== undefined) pages = (pages ?? 0) + count;
	}
	return pages === undefined ? { online, total: results.length } : { online, total: results.length, pages };
}

/**
 * Whether the dashboard greets a newcomer instead of showing its figures: nothing pushed from
 * here yet, and neither the default brain nor any other is known to hold pages (a brain filled
 * elsewhere, or before the history began, is shown).
 */
export function greetsNewcomer(pushes: number, stats: unknown, fleet: Fleet | null | undefined): boolean {
	if (pushes > 0) return false;
	if ((statsPageCount(stats) ?? 0) > 0) return false;
	return (fleet?.pages ?? 0) === 0;
}
