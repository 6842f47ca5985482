// Questions to one brain or to all brains, and answer exports, as the dashboard's ask panel and
// the chat send them.
import { answerToMarkdown, mergeFederatedAnswers, parseAnswer, type ParsedAnswer } from '$lib/answer';
import { brainThink, brainThinkAll, exportAnswerMarkdown } from '$lib/commands';
import { revealInFileManager } from '$lib/dialogs';

/** The brain selectors' value for all knowledge-base profiles at once. */
export const ALL_BRAINS = '__all__';

/**
 * Sends the prompt to the profile's brain, or to every brain for ALL_BRAINS; the answer keeps the
 * question as typed. Rejects with the command's error text.
 */
export async function askBrain(
	profile: string,
	prompt: string,
	question: string,
	failureLabel: string
): Promise<ParsedAnswer> {
	if (profile === ALL_BRAINS) {
		const answers = await brainThinkAll(prompt);
		return mergeFederatedAnswers(Array.isArray(answers) ? answers : [], question, failureLabel);
	}
	const answer = await brainThink(profile, prompt);
	return parseAnswer(typeof answer === 'string' ? answer : JSON.stringify(answer), question);
}

/** Writes the answer as Markdown into Downloads and shows it; rejects with the export's error. */
export async function exportAnswer(
	turn: { question: string; answer: string; citations: string[] },
	locale: string
): Promise<void> {
	const path = await exportAnswerMarkdown(answerToMarkdown(turn.question, turn.answer, turn.citations, locale));
	if (typeof path === 'string') revealInFileManager(path).catch(() => {});
}

/** The profile an answer's pages open in: none for an answer over all brains. */
export function openProfile(profile: string): string | undefined {
	return profile === ALL_BRAINS ? undefined : profile;
}

/** Whether a key event asks to send: Ctrl+Enter or Cmd+Enter. */
export function isSendKey(event: KeyboardEvent): boolean {
	return event.key === 'Enter' && (event.ctrlKey || event.metaKey) && !event.isComposing;
}
