// The integrations panel's rules: each row's status from the answers of the status commands,
// and the text of a status.

export type RowStatus = 'ok' | 'outdated' | 'missing' | 'unavailable';

export interface Statuses {
	quickAction: unknown;
	textService: unknown;
	printService: unknown;
	skill: unknown;
	mcp: unknown;
}

export const emptyStatuses = (): Statuses => ({
	quickAction: null,
	textService: null,
	printService: null,
	skill: null,
	mcp: null
});

function field(value: unknown, name: string): unknown {
	return value && typeof value === 'object' ? (value as Record<string, unknown>)[name] : undefined;
}

/** Installed and current → ok; installed only → outdated; otherwise (or no answer) missing. */
export function installStatus(installed: unknown, current: unknown): RowStatus {
	if (installed === true && current === true) return 'ok';
	if (installed === true) return 'outdated';
	return 'missing';
}

/** An assistant's registration: no answer → missing, not there → unavailable. */
export function clientStatus(mcp: unknown, prefix: 'desktop' | 'codex'): RowStatus {
	if (!mcp || typeof mcp !== 'object') return 'missing';
	if (field(mcp, `${prefix}_available`) !== true) return 'unavailable';
	return field(mcp, `${prefix}_configured`) === true ? 'ok' : 'missing';
}

export interface RowStatuses {
	quickAction: RowStatus;
	textService: RowStatus;
	printService: RowStatus;
	claudeCode: RowStatus;
	claudeDesktop: RowStatus;
	codex: RowStatus;
}

export function rowStatuses(s: Statuses): RowStatuses {
	return {
		quickAction: installStatus(field(s.quickAction, 'installed'), field(s.quickAction, 'current')),
		textService: installStatus(field(s.textService, 'installed'), field(s.textService, 'current')),
		printService: installStatus(field(s.printService, 'installed'), field(s.printService, 'current')),
		claudeCode: installStatus(field(s.skill, 'claude_installed'), field(s.skill, 'claude_current')),
		claudeDesktop: clientStatus(s.mcp, 'desktop'),
		codex: clientStatus(s.mcp, 'codex')
	};
}

const statusKeys: Record<RowStatus, string> = {
	ok: 'integrations.statusOk',
	outdated: 'integrations.statusOutdated',
	missing: 'integrations.statusMissing',
	unavailable: 'integrations.statusUnavailable'
};

export const statusKey = (status: RowStatus): string => statusKeys[status];
