// The insight sections' records and texts: new templates and reports, a report test run's
// arguments and result line, the webhook delivery line, and last-run times.
import { longTime } from '$lib/history';
import type { ReportRunResult, Settings } from '$lib/types';
import type { LineResult } from './data';

export interface QuestionTemplate {
	label: string;
	question: string;
}

export interface DraftTemplate {
	id: string;
	label: string;
	body: string;
}

export interface ScheduledReport {
	id: string;
	label: string;
	question: string;
	frequency: string;
	weekday: number;
	hour: number;
	enabled: boolean;
	webhook_url: string;
	kind: string;
}

export interface Delivery {
	when: number;
	ok: boolean;
	detail: string;
}

type Translate = (key: string, values?: Record<string, string | number>) => string;

export const WEEKDAYS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'] as const;
export const HOURS = Array.from({ length: 24 }, (_, hour) => hour);

export function hourLabel(hour: number): string {
	return `${String(hour).padStart(2, '0')}:00`;
}

export function newReport(id: string): ScheduledReport {
	return { id, label: '', question: '', frequency: 'weekly', weekday: 1, hour: 8, enabled: true, webhook_url: '', kind: '' };
}

/** A question report needs a question; a knowledge report runs without one. */
export function canTestReport(report: ScheduledReport): boolean {
	return report.kind === 'knowledge' || (report.question ?? '').trim() !== '';
}

/** The arguments of a test run: the unsaved values, the label "Bericht" when none is given. */
export function reportRunArgs(settings: Settings, report: ScheduledReport) {
	return {
		profile: typeof settings.default_gbrain === 'string' ? settings.default_gbrain : '',
		id: report.id,
		label: (report.label ?? '').trim() || 'Bericht',
		question: report.question ?? '',
		webhookUrl: (report.webhook_url ?? '').trim(),
		kind: report.kind ?? '',
		frequency: report.frequency ?? ''
	};
}

/** The line of a finished test run: the path, and the webhook's outcome when there was one. */
export function reportRunResult(answer: ReportRunResult, t: Translate): LineResult & { path: string } {
	const { path } = answer;
	if (answer.webhook_ok === true) return { ok: true, path, text: `${path} · ${t('reports.webhookOk')}` };
	if (answer.webhook_ok === false) {
		return { ok: false, path, text: `${path} · ${t('reports.webhookFail', { error: answer.webhook_detail })}` };
	}
	return { ok: true, path, text: path };
}

/** The delivery statuses by report id, the well-formed ones only. */
export function readDeliveries(value: unknown): Record<string, Delivery> {
	const found: Record<string, Delivery> = {};
	if (!value || typeof value !== 'object' || Array.isArray(value)) return found;
	for (const [id, status] of Object.entries(value as Record<string, unknown>)) {
		if (!status || typeof status !== 'object') continue;
		const s = status as Record<string, unknown>;
		if (typeof s.when !== 'number' || typeof s.ok !== 'boolean') continue;
		found[id] = { when: s.when, ok: s.ok, detail: typeof s.detail === 'string' ? s.detail : '' };
	}
	return found;
}

/** Unix seconds in the view's date format. */
export function whenText(seconds: number, locale: string): string {
	return longTime(seconds * 1000, locale);
}

/** The delivery line of a report with a webhook and a stored status; none otherwise. */
export function deliveryLine(
	report: ScheduledReport,
	deliveries: Record<string, Delivery>,
	locale: string,
	t: Translate
): LineResult | null {
	const status = deliveries[report.id];
	if ((report.webhook_url ?? '').trim() === '' || !status) return null;
	const when = whenText(status.when, locale);
	return status.ok
		? { ok: true, text: t('reports.lastDeliveryOk', { when }) }
		: { ok: false, text: t('reports.lastDeliveryFail', { when, error: status.detail }) };
}

/** An answer text, or "✓" when it is empty. */
export function answerText(answer: string): string {
	return answer !== '' ? answer : '✓';
}
