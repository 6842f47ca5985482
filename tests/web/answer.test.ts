import { describe, expect, it } from 'vitest';
import {
	answerToMarkdown,
	buildConversationPrompt,
	mergeFederatedAnswers,
	normalizeCitations,
	parseAnswer
} from '$lib/answer';

describe('parseAnswer', () => {
	it.each([
		{
			name: 'an object with answer and mixed citations',
			text: JSON.stringify({ answer: 'Hi', citations: ['a', { slug: 'b' }, 'a', null], gaps: ['g'] }),
			expected: { answer: 'Hi', citations: ['a', 'b'], gaps: ['g'] }
		},
		{
			name: 'a JSON list, shown whole',
			text: '[1,2]',
			expected: { answer: '[1,2]', citations: [], gaps: [] }
		},
		{
			name: 'an object without answer, shown whole with its citations read',
			text: '{"citations":[{"title":"T","slug":"s"}]}',
			expected: { answer: '{"citations":[{"title":"T","slug":"s"}]}', citations: ['T'], gaps: [] }
		},
		{
			name: 'plain Markdown',
			text: '**fett**',
			expected: { answer: '**fett**', citations: [], gaps: [] }
		},
		{
			name: 'gaps that are no list',
			text: '{"answer":"x","gaps":"keine"}',
			expected: { answer: 'x', citations: [], gaps: [] }
		}
	])('$name', ({ text, expected }) => {
		expect(parseAnswer(text, 'Wer?')).toEqual({ question: 'Wer?', ...expected });
	});

	it('takes the first present citation field and drops other kinds', () => {
		expect(normalizeCitations([{ page: 'p', id: 3 }, { id: 3 }, 7, [], { other: 1 }])).toEqual(['p', '3']);
		expect(normalizeCitations('a')).toEqual([]);
	});
});

describe('mergeFederatedAnswers', () => {
	it('gives one section per brain, a failed brain in emphasis, sources and gaps by brain', () => {
		const merged = mergeFederatedAnswers(
			[
				{ profile: 'p1', name: 'Privat', ok: true, answer: '{"answer":" Ja. ","citations":["x"],"gaps":["Wann?"]}' },
				{ profile: 'p2', name: 'Team', ok: false, error: 'offline' }
			],
			'Frage',
			'keine Antwort'
		);
		expect(merged.answer).toBe('### Privat\n\nJa.\n\n### Team\n\n*keine Antwort: offline*');
		expect(merged.sources).toEqual([{ ref: 'x', profile: 'p1', brain: 'Privat' }]);
		expect(merged.citations).toEqual(['x']);
		expect(merged.gaps).toEqual(['Privat: Wann?']);
	});
});

describe('answerToMarkdown', () => {
	it.each([
		['en', '## Question\n\nQ\n\n## Answer\n\nA\n\n## Sources\n\n- s1\n'],
		['fr', '## Frage\n\nQ\n\n## Antwort\n\nA\n\n## Quellen\n\n- s1\n']
	])('writes %s headings', (locale, expected) => {
		expect(answerToMarkdown(' Q ', ' A ', ['s1'], locale)).toBe(expected);
	});

	it('leaves the sources out when there are none', () => {
		expect(answerToMarkdown('Q', 'A', [], 'de')).toBe('## Frage\n\nQ\n\n## Antwort\n\nA\n');
	});
});

describe('buildConversationPrompt', () => {
	const turn = (n: number, answer = `A${n}`) => ({ question: `Q${n}`, answer });

	it('is the question alone without earlier turns', () => {
		expect(buildConversationPrompt([], 'Neu?', 'de')).toBe('Neu?');
	});

	it('carries only the last four turns, oldest first, answers cut to 800 characters', () => {
		const long = '😀'.repeat(1000);
		const prompt = buildConversationPrompt(
			[turn(1), turn(2), turn(3), turn(4), turn(5), turn(6, long)],
			'Und dann?',
			'fr'
		);
		const lines = prompt.split('\n');
		expect(lines[0]).toMatch(/^Bisheriger Gesprächsverlauf/);
		expect(prompt).not.toContain('[Frage] Q2');
		expect(prompt.indexOf('[Frage] Q3')).toBeLessThan(prompt.indexOf('[Frage] Q6'));
		expect(prompt).toContain(`[Antwort] ${'😀'.repeat(800)}\n`);
		expect(prompt.endsWith('\n\n[Neue Frage] Und dann?')).toBe(true);
	});

	it('speaks English only for the locale en', () => {
		const prompt = buildConversationPrompt([turn(1)], 'Next?', 'en');
		expect(prompt).toBe(
			'Prior conversation (use it only to resolve references in the new question like "it", "that", "they"):\n' +
				'[Question] Q1\n[Answer] A1\n\n[New question] Next?'
		);
	});
});
