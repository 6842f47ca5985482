// The quality boost's plans and what of the user's answers is saved.
export interface Plan {
	minutes: number;
	questions: number;
}

export const PLANS: readonly Plan[] = [
	{ minutes: 5, questions: 4 },
	{ minutes: 10, questions: 7 },
	{ minutes: 15, questions: 10 }
];

export interface QualityQuestion {
	question: string;
	topic?: string;
}

export interface SavedItem {
	topic: string;
	question: string;
	answer: string;
}

/** The questions of brain_quality_questions' answer; items without a question text are dropped. */
export function readQuestions(value: unknown): QualityQuestion[] {
	const questions =
		value && typeof value === 'object' && !Array.isArray(value)
			? (value as Record<string, unknown>).questions
			: undefined;
	if (!Array.isArray(questions)) return [];
	return questions
		.filter((item) => item && typeof item === 'object' && typeof item.question === 'string')
		.map((item) => {
			const question: QualityQuestion = { question: item.question };
			if (typeof item.topic === 'string' && item.topic !== '') question.topic = item.topic;
			return question;
		});
}

/** Every question with its trimmed answer, in question order, leaving out unanswered ones. */
export function itemsToSave(questions: readonly QualityQuestion[], answers: readonly string[]): SavedItem[] {
	const items: SavedItem[] = [];
	questions.forEach((question, index) => {
		const answer = (answers[index] ?? '').trim();
		if (answer !== '') items.push({ topic: question.topic ?? '', question: question.question, answer });
	});
	return items;
}

/** The number saved as the engine says, else the number sent. */
export function savedCount(result: unknown, sent: number): number {
	const saved =
		result && typeof result === 'object' ? (result as Record<string, unknown>).saved : undefined;
	return typeof saved === 'number' ? saved : sent;
}

/** The progress bar's width in percent: none on the first question. */
export function progressPercent(index: number, total: number): number {
	return total === 0 ? 0 : Math.round((index / total) * 100);
}
