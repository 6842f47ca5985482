// The dossier of a page: what the engine gathered about a name, and its Markdown export.
import { normalizeCitations } from '$lib/answer';

export interface Dossier {
	name: string;
	answer: string;
	citations: string[];
	facts: Array<{ fact: string }>;
	documents: Array<{ slug: string; title?: string }>;
	answer_error?: string;
}

/** The engine's dossier text: a JSON object, or plain Markdown taken as the answer. */
export function parseDossier(text: string, askedName: string): Dossier {
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		value = undefined;
	}
	if (!value || typeof value !== 'object' || Array.isArray(value)) {
		return { name: askedName, answer: text, citations: [], facts: [], documents: [] };
	}
	const record = value as Record<string, unknown>;
	const facts = Array.isArray(record.facts)
		? record.facts
				.filter((f): f is { fact: string } => !!f && typeof f === 'object' && typeof f.fact === 'string')
				.map((f) => ({ fact: f.fact }))
		: [];
	const seen = new Set<string>();
	const documents: Dossier['documents'] = [];
	for (const item of Array.isArray(record.documents) ? record.documents : []) {
		const slug = item && typeof item === 'object' ? (item as Record<string, unknown>).slug : undefined;
		if (slug === undefined || slug === null || seen.has(String(slug))) continue;
		seen.add(String(slug));
		const title = (item as Record<string, unknown>).title;
		documents.push(typeof title === 'string' && title !== '' ? { slug: String(slug), title } : { slug: String(slug) });
	}
	const dossier: Dossier = {
		name: typeof record.name === 'string' && record.name !== '' ? record.name : askedName,
		answer: typeof record.answer === 'string' ? record.answer : '',
		citations: normalizeCitations(record.citations),
		facts,
		documents
	};
	if (typeof record.answer_error === 'string') dossier.answer_error = record.answer_error;
	return dossier;
}

/** The exported text: the name as heading, the answer, then facts, documents and sources. */
export function dossierMarkdown(dossier: Dossier): string {
	let text = `# Dossier: ${dossier.name}\n\n${dossier.answer}\n`;
	const section = (heading: string, lines: string[]) => {
		if (lines.length > 0) text += `\n## ${heading}\n\n${lines.map((line) => `- ${line}\n`).join('')}`;
	};
	section('Fakten', dossier.facts.map((f) => f.fact));
	section(
		'Dokumente',
		dossier.documents.map((d) => `${d.title ?? d.slug} (${d.slug})`)
	);
	section('Quellen', dossier.citations);
	return text;
}
