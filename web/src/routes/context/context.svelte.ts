// The context chip: notes of every brain on the topic of the window that was in front, to open
// in the main window or to copy as a Markdown list.
import {
	brainListPagesAll,
	closeOwnWindow,
	contextTakeTopic,
	getSettings,
	showMainWindow
} from '$lib/commands';
import { sendOpenNote } from '$lib/events';
import { language } from '$lib/i18n.svelte';
import { normalizeFederatedPages, type PageRow } from '$lib/pages';

const MAX_HITS = 10;
const COPIED_MS = 2000;

/** What the page needs of the clipboard and the clock; tests hand in their own. */
export interface ContextServices {
	writeClipboard(text: string): Promise<void>;
	/** Runs `done` once after `ms`; the answer cancels it. */
	after(ms: number, done: () => void): () => void;
}

const browserServices: ContextServices = {
	writeClipboard: (text) => navigator.clipboard.writeText(text),
	after(ms, done) {
		const id = setTimeout(done, ms);
		return () => clearTimeout(id);
	}
};

/** The hits as Markdown, headed by the topic; always German, whatever the interface says. */
export function hitsMarkdown(topic: string, rows: PageRow[]): string {
	const lines = [`### Relevante Notizen aus Korvane (Thema: ${topic.trim()})`, ''];
	rows.forEach((row, index) => {
		lines.push(`${index + 1}. **${row.title}** (${row.origin?.name ?? ''})`);
		lines.push(`   > ${row.snippet ?? ''}`);
	});
	return lines.join('\n');
}

export class ContextPage {
	topic = $state('');
	results = $state<PageRow[]>([]);
	searching = $state(false);
	searched = $state(false);
	copied = $state(false);

	#services: ContextServices;
	#stopCopied: (() => void) | undefined;

	constructor(services: ContextServices = browserServices) {
		this.#services = services;
	}

	/** Sets the language and takes the captured topic; a topic is searched at once. */
	async mount(): Promise<void> {
		try {
			const settings = await getSettings();
			language.set(settings.language);
		} catch {
			// The browser's language stays.
		}
		let topic = '';
		try {
			const taken = await contextTakeTopic();
			topic = typeof taken === 'string' ? taken : '';
		} catch {
			// No topic: the user types one.
		}
		// The topic is handed out once: a focus while the page loaded may have taken and searched
		// it already, or the user has typed one. An empty answer leaves the field as it is.
		if (topic.trim() === '') return;
		this.topic = topic;
		await this.search();
	}

	/**
	 * The window was shown again: the shell may have captured a new topic meanwhile. A captured
	 * topic replaces the field and is searched; without one the page stays as it is.
	 */
	async takeTopicAgain(): Promise<void> {
		let topic = '';
		try {
			const taken = await contextTakeTopic();
			topic = typeof taken === 'string' ? taken : '';
		} catch {
			return;
		}
		if (topic.trim() === '') return;
		this.topic = topic;
		await this.search();
	}

	/** Whether the field waits for a typed topic. */
	get needsTopic(): boolean {
		return this.topic.trim() === '' && this.results.length === 0;
	}

	get canSearch(): boolean {
		return !this.searching && this.topic.trim() !== '';
	}

	async search(): Promise<void> {
		const query = this.topic.trim();
		if (query === '' || this.searching) return;
		this.searching = true;
		this.searched = true;
		try {
			const answers = await brainListPagesAll(query);
			this.results = normalizeFederatedPages(answers, true).slice(0, MAX_HITS);
		} catch {
			// A failed search reads like one without hits.
			this.results = [];
		} finally {
			this.searching = false;
		}
	}

	/** Shows the hit in the main window and closes the chip. */
	async open(row: PageRow): Promise<void> {
		await sendOpenNote(row.slug, row.origin?.profile).catch(() => {});
		await showMainWindow().catch(() => {});
		await closeOwnWindow().catch(() => {});
	}

	async copyAll(): Promise<void> {
		if (this.results.length === 0) return;
		try {
			await this.#services.writeClipboard(hitsMarkdown(this.topic, this.results));
		} catch {
			return;
		}
		this.copied = true;
		this.#stopCopied?.();
		this.#stopCopied = this.#services.after(COPIED_MS, () => {
			this.copied = false;
			this.#stopCopied = undefined;
		});
	}

	close(): void {
		closeOwnWindow().catch(() => {});
	}

	/** On leaving the page. */
	leave(): void {
		this.#stopCopied?.();
		this.#stopCopied = undefined;
	}
}
