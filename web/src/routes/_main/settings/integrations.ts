// The integrations panel's rules: each row's status from the answers of the status commands,
// and the text of a status.
import { macFeaturesAvailable, type Platform } from '$lib/platform';
import type { McpClientStatus, ServiceStatus, SkillStatus } from '$lib/types';

/** "unsupported": the feature exists only on another system (the macOS services). */
export type RowStatus = 'ok' | 'outdated' | 'missing' | 'unavailable' | 'unsupported';

/** The status commands' answers; null before the first load. */
export interface Statuses {
	quickAction: ServiceStatus | null;
	textService: ServiceStatus | null;
	printService: ServiceStatus | null;
	skill: SkillStatus | null;
	mcp: McpClientStatus | null;
}

export const emptyStatuses = (): Statuses => ({
	quickAction: null,
	textService: null,
	printService: null,
	skill: null,
	mcp: null
});

/** Installed and current → ok; installed only → outdated; otherwise (or no answer) missing. */
export function installStatus(installed: unknown, current: unknown): RowStatus {
	if (installed === true && current === true) return 'ok';
	if (installed === true) return 'outdated';
	return 'missing';
}

/** An assistant's registration: no answer → missing, not there → unavailable. */
export function clientStatus(mcp: McpClientStatus | null, prefix: 'desktop' | 'codex'): RowStatus {
	if (!mcp) return 'missing';
	if (mcp[`${prefix}_available`] !== true) return 'unavailable';
	return mcp[`${prefix}_configured`] === true ? 'ok' : 'missing';
}

export interface RowStatuses {
	quickAction: RowStatus;
	textService: RowStatus;
	/** The share sheet has no status of its own where it exists: null. */
	shareSheet: RowStatus | null;
	printService: RowStatus;
	claudeCode: RowStatus;
	claudeDesktop: RowStatus;
	codex: RowStatus;
}

export function rowStatuses(s: Statuses, platform: Platform): RowStatuses {
	const mac = macFeaturesAvailable(platform);
	const service = (status: ServiceStatus | null): RowStatus =>
		mac ? installStatus(status?.installed, status?.current) : 'unsupported';
	return {
		quickAction: service(s.quickAction),
		textService: service(s.textService),
		shareSheet: mac ? null : 'unsupported',
		printService: service(s.printService),
		claudeCode: installStatus(s.skill?.claude_installed, s.skill?.claude_current),
		claudeDesktop: clientStatus(s.mcp, 'desktop'),
		codex: clientStatus(s.mcp, 'codex')
	};
}

const statusKeys: Record<RowStatus, string> = {
	ok: 'integrations.statusOk',
	outdated: 'integrations.statusOutdated',
	missing: 'integrations.statusMissing',
	unavailable: 'integrations.statusUnavailable',
	unsupported: 'integrations.statusUnsupported'
};

export const statusKey = (status: RowStatus): string => statusKeys[status];
