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
