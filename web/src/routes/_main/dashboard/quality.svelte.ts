// The quality boost's session: fetch questions for a plan, answer them one by one, save what
// was answered. A failed save keeps the answers and can be sent again.
import { brainQualityQuestions, brainQualitySave } from '$lib/commands';
import { t } from '$lib/i18n.svelte';
import { itemsToSave, readQuestions, savedCount, type Plan, type QualityQuestion, type SavedItem } from './quality';

export type Phase = 'intro' | 'loading' | 'answering' | 'saving' | 'done' | 'error';

export class QualityBoost {
	phase = $state<Phase>('intro');
	questions = $state<QualityQuestion[]>([]);
	answers = $state<string[]>([]);
	index = $state(0);
	saved = $state(0);
	error = $state('');
	/** The items of a save that failed, offered to be sent again. */
	unsaved = $state<SavedItem[] | null>(null);

	#profile: string;
	#close: () => void;
	#onSaved: (count: number) => void;

	constructor(profile: string, close: () => void, onSaved: (count: number) => void) {
		this.#profile = profile;
		this.#close = close;
		this.#onSaved = onSaved;
	}

	/** Escape and the backdrop close the dialog, except while it waits for the engine. */
	get closable(): boolean {
		return this.phase !== 'loading' && this.phase !== 'saving';
	}

	get last(): boolean {
		return this.index >= this.questions.length - 1;
	}

	async choose(plan: Plan): Promise<void> {
		if (this.phase !== 'intro') return;
		// A new session: what a failed save kept is not offered with its questions.
		this.unsaved = null;
		this.phase = 'loading';
		let questions: QualityQuestion[];
		try {
			questions = readQuestions(await brainQualityQuestions(this.#profile, plan.questions));
		} catch (reason) {
			this.#fail(String(reason));
			return;
		}
		if (questions.length === 0) {
			this.#fail(t('quality.noQuestions'));
			return;
		}
		this.questions = questions;
		this.answers = questions.map(() => '');
		this.index = 0;
		this.phase = 'answering';
	}

	/** On to the next question, or the save after the last. */
	next(): Promise<void> {
		if (this.phase !== 'answering') return Promise.resolve();
		if (this.last) return this.save();
		this.index++;
		return Promise.resolve();
	}

	skip(): Promise<void> {
		if (this.phase !== 'answering') return Promise.resolve();
		this.answers[this.index] = '';
		return this.next();
	}

	/** Saves the answered questions; with none, closes without a call. */
	save(): Promise<void> {
		const items = itemsToSave(this.questions, this.answers);
		if (items.length === 0) {
			this.#close();
			return Promise.resolve();
		}
		return this.#send(items);
	}

	/** Sends the answers of the failed save again. */
	saveAgain(): Promise<void> {
		return this.unsaved && this.phase === 'error' ? this.#send(this.unsaved) : Promise.resolve();
	}

	/** "Erneut": back to the plans. */
	retry(): void {
		if (this.phase === 'error') this.phase = 'intro';
	}

	async #send(items: SavedItem[]) {
		this.phase = 'saving';
		try {
			const result = await brainQualitySave(this.#profile, items);
			this.saved = savedCount(result, items.length);
			this.unsaved = null;
			this.phase = 'done';
			this.#onSaved(this.saved);
		} catch (reason) {
			this.unsaved = items;
			this.#fail(String(reason));
		}
	}

	#fail(text: string) {
		this.error = text;
		this.phase = 'error';
	}
}
