// The dashboard's ask panel: a short conversation with one brain or with all brains. It lives as
// long as the view.
import { buildConversationPrompt, type ParsedAnswer } from '$lib/answer';
import { brainThinkCancel } from '$lib/commands';
import { language, t } from '$lib/i18n.svelte';
import { askBrain, exportAnswer } from '../ask';

export class AskPanel {
	turns = $state<ParsedAnswer[]>([]);
	profile = $state('');
	input = $state('');
	busy = $state(false);
	error = $state<string | null>(null);
	/** The turn being exported. */
	exporting = $state<number | null>(null);
	exportError = $state<{ index: number; text: string } | null>(null);

	/** One conversation stays with one brain. */
	locked = $derived(this.busy || this.turns.length > 0);

	constructor(profile: string) {
		this.profile = profile;
	}

	/** Asks the input's question; a failure keeps the input and shows the error. */
	async ask(): Promise<void> {
		const question = this.input.trim();
		if (question === '' || this.busy) return;
		this.busy = true;
		this.error = null;
		const prompt = buildConversationPrompt(this.turns, question, language.current);
		try {
			const answer = await askBrain(this.profile, prompt, question, t('ask.brainFailed'));
			this.turns.push(answer);
			this.input = '';
		} catch (reason) {
			this.error = String(reason);
		} finally {
			this.busy = false;
		}
	}

	/** Puts a question into the input and asks it. */
	askQuestion(question: string): Promise<void> {
		if (this.busy) return Promise.resolve();
		this.input = question;
		return this.ask();
	}

	cancel(): void {
		brainThinkCancel().catch(() => {});
	}

	newConversation(): void {
		if (this.busy) return;
		this.turns = [];
		this.error = null;
		this.exportError = null;
	}

	async exportTurn(index: number): Promise<void> {
		const turn = this.turns[index];
		if (!turn || this.exporting !== null) return;
		this.exporting = index;
		this.exportError = null;
		try {
			await exportAnswer(turn, language.current);
		} catch (reason) {
			this.exportError = { index, text: String(reason) };
		} finally {
			this.exporting = null;
		}
	}
}
