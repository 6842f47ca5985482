// The dashboard cards' data as the commands answer it. The engine's answers are read
// tolerantly: anything of another shape gives nothing, and the card stays hidden.
import type { McpEndpoints, PrivacyStatus } from '$lib/types';
import { WEEK_MS } from './figures';

type Fields = Record<string, unknown>;

function fields(value: unknown): Fields | undefined {
	return value && typeof value === 'object' && !Array.isArray(value) ? (value as Fields) : undefined;
}

function text(value: unknown): string {
	return typeof value === 'string' ? value : '';
}

function list(value: unknown): Fields[] {
	return Array.isArray(value) ? value.map(fields).filter((item): item is Fields => item !== undefined) : [];
}

export interface DayItem {
	date: string;
	summary: string;
	slug: string;
}

export function readOnThisDay(value: unknown): DayItem[] {
	return list(value).map((item) => ({
		date: text(item.date),
		summary: text(item.summary),
		slug: text(item.page_slug)
	}));
}

/** The year of a date read as local midnight of that day, in the locale. */
export function yearOf(date: string, locale: string): string {
	const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
	if (!match) return '';
	const day = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
	return new Intl.DateTimeFormat(locale, { year: 'numeric' }).format(day);
}

export interface Anomaly {
	count: number;
	cohort: string;
	baseline: number;
	slugs: string[];
}

export function readAnomalies(value: unknown): Anomaly[] {
	return list(value).map((item) => ({
		count: typeof item.count === 'number' ? item.count : 0,
		cohort: text(item.cohort_value),
		baseline: typeof item.baseline_mean === 'number' ? item.baseline_mean : 0,
		slugs: Array.isArray(item.page_slugs) ? item.page_slugs.filter((slug) => typeof slug === 'string' && slug !== '') : []
	}));
}

/** Anomalies are shown at most once every 3.5 days. */
export const ANOMALY_PAUSE_MS = WEEK_MS / 2;

/** Whether the engine may be asked for anomalies, given when they were last shown. */
export function anomaliesDue(lastShown: string | null, now: number): boolean {
	const last = Number(lastShown ?? 0);
	return !Number.isFinite(last) || now - last >= ANOMALY_PAUSE_MS;
}

export interface Contradiction {
	severity: string;
	a: string;
	b: string;
}

const SEVERITIES = ['low', 'medium', 'high'];

/** The contradictions of the answer; a severity the card has no label for is left empty. */
export function readContradictions(value: unknown): Contradiction[] {
	return list(fields(value)?.contradictions).map((item) => ({
		severity: SEVERITIES.includes(text(item.severity)) ? text(item.severity) : '',
		a: text(fields(item.a)?.slug),
		b: text(fields(item.b)?.slug)
	}));
}

export interface Privacy {
	provider: string;
	search: string;
	synthesis: string;
}

export function readPrivacy(status: PrivacyStatus): Privacy {
	return {
		provider: status.extraction.default_provider,
		search: status.search.state,
		synthesis: status.synthesis.state
	};
}

/** A privacy row's dot: local is ok, mixed pending, anything else informs. */
export function privacyDot(state: string): 'ok' | 'pending' | 'info' {
	return state === 'local' ? 'ok' : state === 'mixed' ? 'pending' : 'info';
}

export interface MeetingStatus {
	available: boolean;
	reason: string;
}

/** The meeting companion's status with its reason in the locale's language (English or German). */
export function readMeetingStatus(value: unknown, locale: string): MeetingStatus | null {
	const status = fields(value);
	if (!status) return null;
	const reason = locale === 'en' ? text(status.reason_en) : text(status.reason_de);
	return { available: status.available !== false, reason };
}

export interface Template {
	label: string;
	question: string;
}

/** The settings' question templates whose label and question are both filled. */
export function readTemplates(value: unknown): Template[] {
	return list(value)
		.map((item) => ({ label: text(item.label), question: text(item.question) }))
		.filter((item) => item.label.trim() !== '' && item.question.trim() !== '');
}

export interface McpAddresses {
	http: string;
	gbrain: string;
}

export function readMcpEndpoints(endpoints: McpEndpoints): McpAddresses {
	return { http: endpoints.local_http_url, gbrain: endpoints.gbrain_url };
}

/** The gaps of the gap finder's answer: its JSON `gaps`, the first three; else none. */
export function gapsOf(answer: unknown): unknown[] {
	let parsed: unknown;
	try {
		parsed = typeof answer === 'string' ? JSON.parse(answer) : answer;
	} catch {
		return [];
	}
	const gaps = fields(parsed)?.gaps;
	return Array.isArray(gaps) ? gaps.slice(0, 3) : [];
}
