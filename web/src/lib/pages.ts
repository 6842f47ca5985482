// Page lists as the brain commands answer them, made into rows of one shape.
import type { ProfileAnswer } from './types';

export interface PageOrigin {
	profile: string;
	name: string;
}

export interface PageRow {
	slug: string;
	title: string;
	type?: string;
	updated_at?: string;
	snippet?: string;
	tags: string[];
	origin?: PageOrigin;
}

const SNIPPET_CHARS = 220;

function text(value: unknown): string | undefined {
	return typeof value === 'string' ? value : undefined;
}

function items(result: unknown): unknown[] {
	if (Array.isArray(result)) return result;
	if (result && typeof result === 'object') {
		const record = result as Record<string, unknown>;
		for (const key of ['pages', 'results', 'items']) {
			if (record[key] !== undefined && record[key] !== null) {
				return Array.isArray(record[key]) ? (record[key] as unknown[]) : [];
			}
		}
	}
	return [];
}

/** White space runs as one blank, trimmed, cut to its first 220 characters. */
export function snippetOf(chunk: string): string {
	return Array.from(chunk.replace(/\s+/gu, ' ').trim()).slice(0, SNIPPET_CHARS).join('');
}

/** The rows of one brain's answer; the first of a slug wins, items without one are dropped. */
export function normalizePages(result: unknown, withSnippets: boolean, origin?: PageOrigin): PageRow[] {
	const seen = new Set<string>();
	const rows: PageRow[] = [];
	for (const item of items(result)) {
		const page = (item && typeof item === 'object' ? item : {}) as Record<string, unknown>;
		const slug = text(page.slug) ?? text(page.id) ?? '';
		if (slug === '' || seen.has(slug)) continue;
		seen.add(slug);
		const row: PageRow = {
			slug,
			title: text(page.title) ?? text(page.name) ?? slug,
			tags: Array.isArray(page.tags) ? page.tags.map((tag) => String(tag)) : []
		};
		if (page.type !== undefined && page.type !== null) row.type = String(page.type);
		const updated = [page.updated_at, page.updatedAt, page.modified_at, page.effective_date].find(
			(value) => value !== undefined && value !== null
		);
		if (updated !== undefined) row.updated_at = String(updated);
		const chunk = text(page.chunk_text);
		if (withSnippets && chunk !== undefined) row.snippet = snippetOf(chunk);
		if (origin) row.origin = origin;
		rows.push(row);
	}
	return rows;
}

/** The rows of every brain that answered, in the order of the brains; a slug once per brain. */
export function normalizeFederatedPages(answers: unknown, withSnippets: boolean): PageRow[] {
	if (!Array.isArray(answers)) return [];
	const rows: PageRow[] = [];
	for (const answer of answers as ProfileAnswer[]) {
		if (!answer || answer.ok !== true || typeof answer.answer !== 'string') continue;
		let parsed: unknown;
		try {
			parsed = JSON.parse(answer.answer);
		} catch {
			continue;
		}
		rows.push(
			...normalizePages(parsed, withSnippets, { profile: answer.profile, name: answer.name })
		);
	}
	return rows;
}

/** The key of a row in a list over several brains. */
export const rowKey = (row: PageRow) => `${row.origin?.profile ?? ''}/${row.slug}`;
