// The software-update section's rules: the install percentage over the download's steps and the
// warning after an update that was not activated.
import type { UpdateProgressEvent, UpdateVerification } from '$lib/types';

/** Follows one download; `percent` is what the install button shows. */
export class DownloadProgress {
	length = 0;
	received = 0;
	percent = 0;

	/** Takes one step and answers the percentage after it. */
	apply(step: UpdateProgressEvent): number {
		if (step.event === 'Started') {
			const length = step.data?.contentLength;
			this.length = typeof length === 'number' && length > 0 ? length : 0;
		} else if (step.event === 'Progress') {
			const chunk = step.data?.chunkLength;
			this.received += typeof chunk === 'number' ? chunk : 0;
			// Without a known length the percentage stays where it is until Finished.
			if (this.length > 0) {
				this.percent = Math.min(100, Math.round((this.received / this.length) * 100));
			}
		} else if (step.event === 'Finished') {
			this.percent = 100;
		}
		return this.percent;
	}
}

export interface TextLine {
	key: string;
	values?: Record<string, string>;
}

/** The warning lines for a verification outcome; none after a success or without an outcome. */
export function verificationWarning(outcome: UpdateVerification | null | undefined): TextLine[] {
	if (!outcome || typeof outcome !== 'object' || outcome.outcome === 'success') return [];
	const values = {
		expected: outcome.expected ? String(outcome.expected) : '?',
		actual: outcome.actual ? String(outcome.actual) : '?'
	};
	const lines: TextLine[] = [{ key: 'settings.updateVerifyFailed' }];
	if (outcome.outcome === 'versionMismatch') lines.push({ key: 'settings.updateVerifyMismatch', values });
	if (outcome.outcome === 'bundlePathMismatch') {
		lines.push({ key: 'settings.updateVerifyBundleMismatch', values });
	}
	return lines;
}

/** A failed update step as the section shows it: a notice where updates are simply not offered. */
export interface UpdateFailure {
	/** Not a fault: this program is not one the updater may replace. */
	notice: boolean;
	line: TextLine;
	/** A detail in the interface's words, or the text of the tool or system that failed. */
	detail?: TextLine | string;
}

type Rule = [RegExp, string, ...string[]];

// Why the program offers no self-update; the updater names the reason after "updates are not
// available: ".
const offReasons: Rule[] = [
	[/^the program does not run from an installed program folder/, 'settings.updateOff.buildFolder'],
	[/^the package system installed this program; update the (.+) package with it/, 'settings.updateOff.package', 'name'],
	[/^the program folder .+ holds (.+), which is not the program's/, 'settings.updateOff.foreign', 'path'],
	[/^(no update feed is configured|the built-in update key is unusable)/, 'settings.updateOff.unconfigured']
];

// The updater's own details of a failed step; anything else is a tool's or the system's text.
const details: Rule[] = [
	[/^curl is not installed/, 'settings.updateDetail.noCurl'],
	[/^the server sent no answer/, 'settings.updateDetail.noAnswer'],
	[/^the feed is not an https address|^the update manifest /, 'settings.updateDetail.badFeed'],
	[/^an update is already being installed/, 'settings.updateDetail.busy'],
	[/^no update is pending/, 'settings.updateDetail.noUpdate'],
	[/^the program folder could not be replaced: (.*)/s, 'settings.updateDetail.swap', 'error']
];

// The step that failed, by the updater's lead words.
const steps: Array<[string, string]> = [
	['update check failed: ', 'settings.updateCheckFailed'],
	['update download failed: ', 'settings.updateDownloadFailed'],
	['update signature check failed: ', 'settings.updateSignatureFailed'],
	['update install failed: ', 'settings.updateInstallFailed']
];

function match(rules: Rule[], text: string): TextLine | undefined {
	for (const [pattern, key, ...names] of rules) {
		const found = pattern.exec(text);
		if (!found) continue;
		const values = Object.fromEntries(names.map((name, index) => [name, found[index + 1]]));
		return names.length > 0 ? { key, values } : { key };
	}
	return undefined;
}

/**
 * The updater's error (English, as the updater writes it) in the interface's words. `fallback`
 * is the line of the step that was asked for, used when the error names no step.
 */
export function updateFailure(reason: unknown, fallback: string): UpdateFailure {
	const text = String(reason);
	const off = 'updates are not available: ';
	if (text.startsWith(off)) {
		const why = text.slice(off.length);
		const line = match(offReasons, why);
		return line ? { notice: true, line } : { notice: true, line: { key: 'settings.updateOff.other' }, detail: why };
	}
	for (const [lead, key] of steps) {
		if (!text.startsWith(lead)) continue;
		const rest = text.slice(lead.length);
		// The signature's own words help no user: the line says what matters.
		if (key === 'settings.updateSignatureFailed') return { notice: false, line: { key } };
		return { notice: false, line: { key }, detail: match(details, rest) ?? rest };
	}
	return { notice: false, line: { key: fallback }, detail: text };
}
