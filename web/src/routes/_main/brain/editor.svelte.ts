// The page editor of the brain browser: the title, type, tags and body of the shown page, saved
// in one write. The timeline zone at the body's end is the engine's own: it is shown, never
// edited or sent back.
import * as commands from '$lib/commands';
import { t } from '$lib/i18n.svelte';
import { errorText } from '$lib/ipc';
import type { BrainBrowser } from './browser.svelte';

export const TIMELINE_MARKER = '<!-- timeline -->';
export const EDIT_TYPES = ['note', 'person', 'company', 'source', 'email', 'event', 'deal', 'concept', 'project'];

export interface EditorState {
	title: string;
	type: string;
	tags: string;
	body: string;
	timeline: string;
	tab: 'write' | 'preview';
	saving: boolean;
	error: string;
	initial: { title: string; type: string; tags: string; body: string };
}

/** The body before the first timeline marker (trailing blanks cut) and the zone from it on. */
export function splitTimeline(body: string): { editable: string; timeline: string } {
	const at = body.indexOf(TIMELINE_MARKER);
	if (at < 0) return { editable: body, timeline: '' };
	return { editable: body.slice(0, at).trimEnd(), timeline: body.slice(at).trimEnd() };
}

/** The tags of the editor's text: split at commas, trimmed, empty ones dropped. */
export function tagsOfText(text: string): string[] {
	return text
		.split(',')
		.map((tag) => tag.trim())
		.filter((tag) => tag !== '');
}

export class PageEditor {
	/** What the open editor holds; none while it is closed. */
	state = $state<EditorState | null>(null);
	readonly #browser: BrainBrowser;

	constructor(browser: BrainBrowser) {
		this.#browser = browser;
	}

	open(): void {
		const page = this.#browser.page;
		if (!page) return;
		const { editable, timeline } = splitTimeline(page.body);
		const initial = { title: page.title, type: page.type || 'note', tags: page.tags.join(', '), body: editable };
		this.state = { ...initial, timeline, tab: 'write', saving: false, error: '', initial };
	}

	changed(): boolean {
		const e = this.state;
		if (!e) return false;
		return e.title !== e.initial.title || e.type !== e.initial.type || e.tags !== e.initial.tags || e.body !== e.initial.body;
	}

	/** Closes the editor, asking first when something changed; false when the user declined. */
	close(): boolean {
		if (!this.state) return true;
		if (this.changed() && !this.#browser.services.confirm(t('brain.editDiscardConfirm'))) return false;
		this.state = null;
		return true;
	}

	async save(): Promise<void> {
		const editor = this.state;
		const browser = this.#browser;
		const row = browser.selected;
		if (!editor || !row || editor.saving) return;
		editor.saving = true;
		editor.error = '';
		const title = editor.title.trim() || row.slug;
		const tags = tagsOfText(editor.tags);
		try {
			await commands.brainUpdatePage(browser.pageBrain(row), {
				slug: row.slug,
				title,
				type: editor.type,
				tags,
				content: editor.body
			});
		} catch (reason) {
			editor.saving = false;
			editor.error = errorText(reason);
			return;
		}
		this.state = null;
		const changed = browser.changeRow(row, () => ({ title, type: editor.type, tags }));
		browser.dropGoneTag();
		await browser.select(changed);
	}
}
