// What the brain browser does to the shown page besides editing it: its tags and links, forgetting
// a fact, merging it into another page and deleting it. Each action has its own field, busy mark
// and error; all of them are let go of when the shown page changes.
import * as commands from '$lib/commands';
import { errorText } from '$lib/ipc';
import { rowKey, type PageRow } from '$lib/pages';
import type { BrainBrowser } from './browser.svelte';

const MERGE_CANDIDATES = 8;

/** An action that takes one typed text: the open field, its text, its busy mark and error. */
export class TextAction {
	open = $state(false);
	input = $state('');
	busy = $state(false);
	error = $state('');

	reset(): void {
		this.open = false;
		this.input = '';
		this.error = '';
	}
}

export class PageActions {
	readonly tag = new TextAction();
	readonly link = new TextAction();
	readonly merge = new TextAction();
	forgetting = $state<number | null>(null);
	factError = $state('');
	deleteConfirm = $state(false);
	deleteBusy = $state(false);
	deleteError = $state('');
	readonly #browser: BrainBrowser;

	constructor(browser: BrainBrowser) {
		this.#browser = browser;
	}

	/** Lets go of what was open or failed for the page shown before. */
	reset(): void {
		this.tag.reset();
		this.link.reset();
		this.merge.reset();
		this.factError = '';
		this.deleteConfirm = false;
		this.deleteError = '';
	}

	// Tags.

	async addTag(): Promise<void> {
		const browser = this.#browser;
		const tag = this.tag.input.trim();
		if (tag === '') {
			this.tag.open = false;
			return;
		}
		const row = browser.selected;
		if (!row || this.tag.busy) return;
		this.tag.busy = true;
		this.tag.error = '';
		try {
			await commands.brainAddTag(browser.pageBrain(row), row.slug, tag);
			const page = browser.page;
			if (page && rowKey(row) === rowKey(browser.selected ?? row) && !page.tags.includes(tag)) {
				page.tags = [...page.tags, tag];
			}
			// The sidebar counts the list's tags: the row takes the tag too.
			browser.changeRow(row, (r) => (r.tags.includes(tag) ? {} : { tags: [...r.tags, tag] }));
			this.tag.open = false;
			this.tag.input = '';
		} catch (reason) {
			this.tag.error = errorText(reason);
		} finally {
			this.tag.busy = false;
		}
	}

	async removeTag(tag: string): Promise<void> {
		const browser = this.#browser;
		const row = browser.selected;
		if (!row || this.tag.busy) return;
		this.tag.busy = true;
		this.tag.error = '';
		try {
			await commands.brainRemoveTag(browser.pageBrain(row), row.slug, tag);
			const page = browser.page;
			if (page && browser.selected === row) page.tags = page.tags.filter((t) => t !== tag);
			browser.changeRow(row, (r) => ({ tags: r.tags.filter((t) => t !== tag) }));
			browser.dropGoneTag();
		} catch (reason) {
			this.tag.error = errorText(reason);
		} finally {
			this.tag.busy = false;
		}
	}

	// Links.

	async #changeLink(change: () => Promise<unknown>): Promise<boolean> {
		const browser = this.#browser;
		const row = browser.selected;
		if (!row || this.link.busy) return false;
		this.link.busy = true;
		this.link.error = '';
		try {
			await change();
			if (browser.selected === row) await browser.loadRelations(browser.pageBrain(row), row.slug);
			return true;
		} catch (reason) {
			this.link.error = errorText(reason);
			return false;
		} finally {
			this.link.busy = false;
		}
	}

	async addLink(): Promise<void> {
		const browser = this.#browser;
		const target = this.link.input.trim();
		const row = browser.selected;
		if (target === '') {
			this.link.open = false;
			return;
		}
		if (!row) return;
		const done = await this.#changeLink(() => commands.brainAddLink(browser.pageBrain(row), row.slug, target));
		if (done) {
			this.link.open = false;
			this.link.input = '';
		}
	}

	/** Removes a backlink (the chip links here) or a link (this page links to the chip). */
	async removeLink(chip: PageRow, kind: 'backlink' | 'link'): Promise<void> {
		const browser = this.#browser;
		const row = browser.selected;
		if (!row) return;
		const profile = browser.pageBrain(row);
		await this.#changeLink(() =>
			kind === 'backlink'
				? commands.brainRemoveLink(profile, chip.slug, row.slug)
				: commands.brainRemoveLink(profile, row.slug, chip.slug)
		);
	}

	// Facts.

	async forgetFact(id: number): Promise<void> {
		const browser = this.#browser;
		const row = browser.selected;
		if (!row || this.forgetting !== null) return;
		this.forgetting = id;
		this.factError = '';
		try {
			await commands.brainForgetFact(browser.pageBrain(row), id);
			browser.facts = browser.facts.filter((fact) => fact.id !== id);
		} catch (reason) {
			this.factError = errorText(reason);
		} finally {
			this.forgetting = null;
		}
	}

	// Merge and delete: the page leaves the list, and the focus goes back to it.

	mergeCandidates = $derived.by(() => {
		const row = this.#browser.selected;
		if (!row || !this.merge.open) return [];
		const needle = this.merge.input.trim().toLowerCase();
		const origin = row.origin?.profile;
		const found: PageRow[] = [];
		for (const r of this.#browser.list) {
			if (r.slug === row.slug && r.origin?.profile === origin) continue;
			if (r.origin?.profile !== origin) continue;
			if (needle !== '' && !r.title.toLowerCase().includes(needle) && !r.slug.toLowerCase().includes(needle)) continue;
			found.push(r);
			if (found.length === MERGE_CANDIDATES) break;
		}
		return found;
	});

	async mergeInto(target: PageRow): Promise<void> {
		const browser = this.#browser;
		const row = browser.selected;
		if (!row || this.merge.busy) return;
		this.merge.busy = true;
		this.merge.error = '';
		try {
			await commands.brainMergePages(browser.pageBrain(row), row.slug, target.slug);
		} catch (reason) {
			this.merge.error = errorText(reason);
			return;
		} finally {
			this.merge.busy = false;
		}
		this.merge.open = false;
		this.#gone(row);
	}

	async deletePage(): Promise<void> {
		const browser = this.#browser;
		const row = browser.selected;
		if (!row || this.deleteBusy) return;
		this.deleteBusy = true;
		this.deleteError = '';
		try {
			await commands.brainDeletePage(browser.pageBrain(row), row.slug);
		} catch (reason) {
			this.deleteError = errorText(reason);
			return;
		} finally {
			this.deleteBusy = false;
		}
		this.#gone(row);
	}

	#gone(row: PageRow): void {
		const browser = this.#browser;
		browser.closeSelection();
		browser.removeRow(row);
		browser.onSelectionClosed?.();
	}
}
