// The engine's answers as the views show and export them, and the prompt that carries the last
// turns of a conversation into a follow-up question.
import type { ProfileAnswer } from './types';

export interface AnswerSource {
	ref: string;
	profile: string;
	brain: string;
}

export interface ParsedAnswer {
	question: string;
	answer: string;
	citations: string[];
	gaps: unknown[];
	sources?: AnswerSource[];
}

const citationFields = ['title', 'slug', 'name', 'page', 'id'] as const;

function citationText(item: unknown): string {
	if (typeof item === 'string') return item;
	if (item && typeof item === 'object' && !Array.isArray(item)) {
		for (const key of citationFields) {
			const value = (item as Record<string, unknown>)[key];
			if (value !== undefined && value !== null) return String(value);
		}
	}
	return '';
}

/** A gap or other engine value, as text. */
export function asText(value: unknown): string {
	return typeof value === 'string' ? value : JSON.stringify(value);
}

/** Unique citation texts in the engine's order. */
export function normalizeCitations(value: unknown): string[] {
	if (!Array.isArray(value)) return [];
	const seen = new Set<string>();
	for (const item of value) {
		const text = citationText(item);
		if (text !== '') seen.add(text);
	}
	return [...seen];
}

/** The engine's answer text: a JSON object with answer, citations and gaps, or plain Markdown. */
export function parseAnswer(text: string, question: string): ParsedAnswer {
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		value = undefined;
	}
	if (value && typeof value === 'object' && !Array.isArray(value)) {
		const record = value as Record<string, unknown>;
		const answer = record.answer;
		return {
			question,
			answer: answer === undefined || answer === null ? text : String(answer),
			citations: normalizeCitations(record.citations),
			gaps: Array.isArray(record.gaps) ? record.gaps : []
		};
	}
	return { question, answer: text, citations: [], gaps: [] };
}

/** One answer out of the answers of several brains, a section per brain. */
export function mergeFederatedAnswers(
	items: ProfileAnswer[],
	question: string,
	failureLabel: string
): ParsedAnswer {
	const sections: string[] = [];
	const sources: AnswerSource[] = [];
	const gaps: string[] = [];
	for (const item of items) {
		if (item.ok) {
			const parsed = parseAnswer(item.answer ?? '', question);
			sections.push(`### ${item.name}\n\n${parsed.answer.trim()}`);
			for (const ref of parsed.citations) {
				sources.push({ ref, profile: item.profile, brain: item.name });
			}
			for (const gap of parsed.gaps) gaps.push(`${item.name}: ${String(gap)}`);
		} else {
			sections.push(`### ${item.name}\n\n*${failureLabel}: ${item.error ?? ''}*`);
		}
	}
	return {
		question,
		answer: sections.join('\n\n'),
		citations: sources.map((source) => source.ref),
		gaps,
		sources
	};
}

/** The Markdown text written when an answer is exported. */
export function answerToMarkdown(
	question: string,
	answer: string,
	citations: string[],
	locale: string
): string {
	const en = locale === 'en';
	const lines = [
		`## ${en ? 'Question' : 'Frage'}`,
		'',
		question.trim(),
		'',
		`## ${en ? 'Answer' : 'Antwort'}`,
		'',
		answer.trim()
	];
	if (citations.length > 0) {
		lines.push('', `## ${en ? 'Sources' : 'Quellen'}`, '', ...citations.map((c) => `- ${c}`));
	}
	return lines.join('\n') + '\n';
}

const carriedTurns = 4;
const carriedAnswerChars = 800;

/** The question sent to the engine, with the last finished turns ahead of it. */
export function buildConversationPrompt(
	turns: Array<{ question: string; answer: string }>,
	question: string,
	locale: string
): string {
	if (turns.length === 0) return question;
	const en = locale === 'en';
	const header = en
		? 'Prior conversation (use it only to resolve references in the new question like "it", "that", "they"):'
		: 'Bisheriger Gesprächsverlauf (nutze ihn nur, um Bezüge in der neuen Frage wie "das", "dabei", "er" aufzulösen):';
	const blocks = turns.slice(-carriedTurns).map((turn) => {
		const answer = Array.from(turn.answer).slice(0, carriedAnswerChars).join('');
		return en
			? `[Question] ${turn.question}\n[Answer] ${answer}`
			: `[Frage] ${turn.question}\n[Antwort] ${answer}`;
	});
	const marker = en ? '[New question]' : '[Neue Frage]';
	return `${header}\n${blocks.join('\n\n')}\n\n${marker} ${question}`;
}
