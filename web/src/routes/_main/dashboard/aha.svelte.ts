// The one-time aha card: fetches the engine's example questions once asked, and writes the
// backend's done marker right after every fetch that worked, or when the card is closed.
import * as commands from '$lib/commands';

/** The questions of an `aha_questions` answer whose trimmed text is not empty. */
export function readAhaQuestions(value: unknown): string[] {
	const list =
		value && typeof value === 'object' && !Array.isArray(value) ? (value as { questions?: unknown }).questions : undefined;
	if (!Array.isArray(list)) return [];
	return list
		.map((item) => (item && typeof item === 'object' ? (item as { question?: unknown }).question : undefined))
		.filter((question): question is string => typeof question === 'string' && question.trim() !== '');
}

export class AhaCard {
	loading = $state(false);
	error = $state('');
	questions = $state<string[]>([]);

	async show(profile: string): Promise<void> {
		if (this.loading) return;
		this.loading = true;
		this.error = '';
		try {
			const answer = await commands.ahaQuestions(profile);
			this.questions = readAhaQuestions(answer);
			// Shown once: the card does not come back on the next visit.
			commands.ahaDismiss().catch(() => {});
		} catch (reason) {
			this.error = String(reason);
		} finally {
			this.loading = false;
		}
	}

	close(onClose: () => void): void {
		commands.ahaDismiss().catch(() => {});
		onClose();
	}
}
