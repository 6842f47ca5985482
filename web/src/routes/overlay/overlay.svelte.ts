// The overlay's conversation: one question at a time to the default brain, follow-ups carrying
// the last turns along. The conversation lives only as long as the page.
import { buildConversationPrompt, parseAnswer, type ParsedAnswer } from '$lib/answer';
import { brainThink, brainThinkCancel, closeOwnWindow, getSettings } from '$lib/commands';
import { onDeepLinkAsk } from '$lib/events';
import { language } from '$lib/i18n.svelte';
import type { Unlisten } from '$lib/ipc';

/** The clock the elapsed seconds run on; tests hand in their own. */
export interface Ticker {
	start(tick: () => void): () => void;
}

const everySecond: Ticker = {
	start(tick) {
		const id = setInterval(tick, 1000);
		return () => clearInterval(id);
	}
};

export class OverlayPage {
	input = $state('');
	profile = $state('');
	busy = $state(false);
	turns = $state<ParsedAnswer[]>([]);
	error = $state<string | null>(null);
	elapsed = $state(0);

	/** Called after an answer was added, so the view can scroll to it. */
	onAnswer: (() => void) | undefined;

	#ticker: Ticker;
	#stopTimer: (() => void) | undefined;
	#unlisten: Unlisten | undefined;
	#left = false;

	constructor(ticker: Ticker = everySecond) {
		this.#ticker = ticker;
	}

	/** Loads the language and the brain to ask, then takes questions from deep links. */
	async mount(): Promise<void> {
		try {
			const settings = await getSettings();
			language.set(settings.language);
			this.profile = settings.default_gbrain ?? '';
		} catch {
			// Failures here are silent: the browser's language and an empty profile stay.
		}
		if (this.#left) return;
		try {
			const unlisten = await onDeepLinkAsk((question) => this.askLinked(question));
			// A page left while the subscription was being made must not keep it.
			if (this.#left) unlisten();
			else this.#unlisten = unlisten;
		} catch {
			// Without the subscription the field still asks.
		}
	}

	/** A question from a deep link: asked at once, or left in the field while one runs. */
	askLinked(question: string): Promise<void> {
		this.input = question;
		return this.ask();
	}

	async ask(): Promise<void> {
		const question = this.input.trim();
		if (question === '' || this.busy) return;
		this.busy = true;
		this.error = null;
		this.elapsed = 0;
		this.#stopTimer?.();
		this.#stopTimer = this.#ticker.start(() => this.elapsed++);
		const prompt = buildConversationPrompt(this.turns, question, language.current);
		this.input = '';
		try {
			const answer = await brainThink(this.profile, prompt);
			this.turns.push(parseAnswer(typeof answer === 'string' ? answer : String(answer), question));
			this.onAnswer?.();
		} catch (reason) {
			this.error = String(reason);
			// A question that arrived meanwhile (a deep link) stays; it has not been asked yet.
			if (this.input.trim() === '') this.input = question;
		} finally {
			this.busy = false;
			this.#stopTimer?.();
			this.#stopTimer = undefined;
		}
	}

	cancel(): void {
		brainThinkCancel().catch(() => {});
	}

	/** Escape: stops a running question without waiting for it, then closes the window. */
	close(): void {
		if (this.busy) this.cancel();
		closeOwnWindow().catch(() => {});
	}

	/** On leaving the page. */
	leave(): void {
		this.#left = true;
		this.#stopTimer?.();
		this.#stopTimer = undefined;
		this.#unlisten?.();
		this.#unlisten = undefined;
	}
}
