// The brain browser's tools: the title clean-up, the trash, the expert search and the duplicate
// finder over the active brain; the versions and the dossier of the selected page. Each shows
// the failing command's text in its own line and stays open.
import * as commands from '$lib/commands';
import { revealInFileManager } from '$lib/dialogs';
import { errorText } from '$lib/ipc';
import type { PageRow } from '$lib/pages';
import { rowKey } from '$lib/pages';
import { ALL, type BrainBrowser } from './browser.svelte';
import { addDismissed, findDuplicatePairs, pairKey, readDismissed, type DuplicatePair } from './dedup';
import { dossierMarkdown, parseDossier, type Dossier } from './dossier';

function listOf(result: unknown, ...fields: string[]): Record<string, unknown>[] {
	let list: unknown = result;
	if (!Array.isArray(list) && list && typeof list === 'object') {
		const record = list as Record<string, unknown>;
		list = fields.map((key) => record[key]).find((value) => value !== undefined && value !== null);
	}
	return Array.isArray(list) ? list.filter((item) => item && typeof item === 'object') : [];
}

export interface BackfillSample {
	slug: string;
	old: string;
	new: string;
}

export interface TrashEntry {
	slug: string;
	title: string;
	deleted_at?: string;
}

export interface Expert {
	slug: string;
	title: string;
	score: number;
}

export interface Version {
	id: number;
	snapshot_at?: string;
	compiled_truth: string;
}

/** The first characters of a version's text, as its line shows them. */
export const versionExcerpt = (text: string) => Array.from(text).slice(0, 140).join('');

/** An expert's score in whole percent. */
export const expertPercent = (score: number) => Math.round(score * 100);

export class BrainTools {
	readonly browser: BrainBrowser;

	// Title clean-up.
	backfillRunning = $state(false);
	backfillPanel = $state<{ candidates: number; samples: BackfillSample[] } | null>(null);
	/** After an applied clean-up: how many titles changed. */
	backfillDone = $state<number | null>(null);
	backfillError = $state('');

	// Trash.
	trashOpen = $state(false);
	trashLoading = $state(false);
	trashEntries = $state<TrashEntry[]>([]);
	restoring = $state<string | null>(null);
	trashError = $state('');

	// Experts.
	expertsOpen = $state(false);
	expertTopic = $state('');
	expertsSearching = $state(false);
	expertsSearched = $state(false);
	experts = $state<Expert[]>([]);
	expertsError = $state('');

	// Versions of the selected page.
	versionsOpen = $state(false);
	versionsLoading = $state(false);
	versions = $state<Version[]>([]);
	confirmingVersion = $state<number | null>(null);
	reverting = $state(false);
	versionsError = $state('');
	// The selected row itself, not a proxy of it: a late answer is told apart by identity.
	versionsPage = $state.raw<PageRow | null>(null);

	// Dossier of the selected page.
	/** The page (by row key) whose dossier is being built. */
	dossierFor = $state<string | null>(null);
	#dossierRun = 0;
	dossierError = $state('');
	dossier = $state<Dossier | null>(null);

	// Duplicate finder.
	dedupOpen = $state(false);
	pairs = $state<DuplicatePair[]>([]);
	mergingPair = $state<string | null>(null);
	dedupError = $state('');

	// Graph.
	graphStart = $state<{ slug: string; title: string; type?: string; profile: string } | null>(null);

	constructor(browser: BrainBrowser) {
		this.browser = browser;
		browser.onSelectionChange = () => {
			this.dossier = null;
			this.dossierError = '';
		};
	}

	/** The single brain the first three tools work on. */
	get #brain(): string {
		return this.browser.active;
	}

	// Title clean-up.

	async backfillDryRun(): Promise<void> {
		if (this.backfillRunning || this.browser.active === ALL) return;
		this.backfillDone = null;
		this.backfillError = '';
		this.backfillPanel = null;
		this.backfillRunning = true;
		try {
			const result = await commands.backfillTitles(this.#brain, true);
			this.backfillPanel = {
				candidates: Number(result?.candidates ?? 0) || 0,
				samples: listOf(result?.samples).map((s) => ({
					slug: String(s.slug ?? ''),
					old: String(s.old ?? ''),
					new: String(s.new ?? '')
				}))
			};
		} catch (reason) {
			this.backfillError = errorText(reason);
		} finally {
			this.backfillRunning = false;
		}
	}

	async backfillApply(): Promise<void> {
		if (this.backfillRunning) return;
		this.backfillRunning = true;
		try {
			const result = await commands.backfillTitles(this.#brain, false);
			const updated = Number(result?.updated ?? 0) || 0;
			this.backfillDone = updated;
			this.backfillPanel = null;
		} catch (reason) {
			this.backfillError = errorText(reason);
			return;
		} finally {
			this.backfillRunning = false;
		}
		await this.browser.loadList();
	}

	// Trash.

	async openTrash(): Promise<void> {
		this.trashOpen = true;
		this.trashError = '';
		this.trashEntries = [];
		this.trashLoading = true;
		try {
			this.trashEntries = listOf(await commands.brainTrash(this.#brain), 'items', 'pages', 'results').map((e) => ({
				slug: String(e.slug ?? ''),
				title: String(e.title ?? ''),
				deleted_at: e.deleted_at === undefined || e.deleted_at === null ? undefined : String(e.deleted_at)
			}));
		} catch (reason) {
			this.trashError = errorText(reason);
		} finally {
			this.trashLoading = false;
		}
	}

	async restore(entry: TrashEntry): Promise<void> {
		if (this.restoring !== null) return;
		this.restoring = entry.slug;
		this.trashError = '';
		try {
			await commands.brainRestorePage(this.#brain, entry.slug);
		} catch (reason) {
			this.trashError = errorText(reason);
			return;
		} finally {
			this.restoring = null;
		}
		this.trashEntries = this.trashEntries.filter((e) => e.slug !== entry.slug);
		await this.browser.loadList();
	}

	// Experts.

	openExperts(): void {
		this.expertsOpen = true;
		this.expertTopic = '';
		this.experts = [];
		this.expertsSearched = false;
		this.expertsError = '';
	}

	async searchExperts(): Promise<void> {
		const topic = this.expertTopic.trim();
		if (topic === '' || this.expertsSearching) return;
		this.expertsSearching = true;
		this.expertsError = '';
		try {
			this.experts = listOf(await commands.brainExperts(this.#brain, topic), 'experts', 'results', 'items').map(
				(e) => ({ slug: String(e.slug ?? ''), title: String(e.title ?? e.slug ?? ''), score: Number(e.score ?? 0) || 0 })
			);
			this.expertsSearched = true;
		} catch (reason) {
			this.expertsError = errorText(reason);
		} finally {
			this.expertsSearching = false;
		}
	}

	// Versions.

	async openVersions(): Promise<void> {
		const row = this.browser.selected;
		if (!row) return;
		this.versionsPage = row;
		this.versionsOpen = true;
		this.versionsError = '';
		this.versions = [];
		this.confirmingVersion = null;
		this.versionsLoading = true;
		try {
			const list = listOf(await commands.brainVersions(this.browser.pageBrain(row), row.slug), 'versions', 'items');
			if (this.versionsPage !== row) return;
			this.versions = list
				.filter((v) => typeof v.id === 'number')
				.map((v) => ({
					id: v.id as number,
					snapshot_at: v.snapshot_at === undefined || v.snapshot_at === null ? undefined : String(v.snapshot_at),
					compiled_truth: String(v.compiled_truth ?? '')
				}));
		} catch (reason) {
			if (this.versionsPage === row) this.versionsError = errorText(reason);
		} finally {
			if (this.versionsPage === row) this.versionsLoading = false;
		}
	}

	async revert(version: Version): Promise<void> {
		const row = this.versionsPage;
		if (!row || this.reverting) return;
		this.reverting = true;
		this.versionsError = '';
		try {
			await commands.brainRevertVersion(this.browser.pageBrain(row), row.slug, version.id);
		} catch (reason) {
			this.versionsError = errorText(reason);
			return;
		} finally {
			this.reverting = false;
		}
		this.closeVersions();
		await this.browser.select(row);
	}

	closeVersions(): void {
		this.versionsOpen = false;
		this.versionsPage = null;
		this.confirmingVersion = null;
	}

	// Dossier.

	/** The selected page's dossier is being built; another page shows its own button meanwhile. */
	get dossierRunning(): boolean {
		const row = this.browser.selected;
		return row !== null && this.dossierFor === rowKey(row);
	}

	async runDossier(): Promise<void> {
		const row = this.browser.selected;
		const page = this.browser.page;
		if (!row || !page || this.dossierRunning) return;
		const name = page.title || row.slug;
		const key = rowKey(row);
		const run = ++this.#dossierRun;
		this.dossierFor = key;
		this.dossierError = '';
		// An answer for a page the user has left is dropped: it would open over another page.
		const stillShown = () => this.browser.selected !== null && rowKey(this.browser.selected) === key;
		try {
			const text = await commands.brainDossier(this.browser.pageBrain(row), name);
			if (stillShown()) this.dossier = parseDossier(text, name);
		} catch (reason) {
			if (stillShown()) this.dossierError = errorText(reason);
		} finally {
			if (run === this.#dossierRun) this.dossierFor = null;
		}
	}

	cancelDossier(): void {
		commands.brainThinkCancel().catch(() => {});
	}

	/** Writes the dossier as Markdown and shows the file; a failure leaves the dialog as it is. */
	async exportDossier(): Promise<void> {
		if (!this.dossier) return;
		try {
			const path = await commands.exportAnswerMarkdown(dossierMarkdown(this.dossier));
			await revealInFileManager(String(path));
		} catch {
			// Nothing changes in the dialog.
		}
	}

	// Duplicate finder.

	openDedup(): void {
		this.dedupError = '';
		this.pairs = findDuplicatePairs(this.browser.list, readDismissed(this.browser.services.storage, this.#brain));
		this.dedupOpen = true;
	}

	/** Keeps one side: the other page is merged into it, and every pair holding that page goes. */
	async keep(pair: DuplicatePair, kept: PageRow): Promise<void> {
		if (this.mergingPair !== null) return;
		const source = kept === pair.a ? pair.b : pair.a;
		this.mergingPair = pairKey(pair.a.slug, pair.b.slug);
		this.dedupError = '';
		try {
			await commands.brainMergePages(this.#brain, source.slug, kept.slug);
		} catch (reason) {
			this.dedupError = errorText(reason);
			return;
		} finally {
			this.mergingPair = null;
		}
		this.browser.removeRow(source);
		if (this.browser.selected && rowKey(this.browser.selected) === rowKey(source)) this.browser.closeSelection();
		this.pairs = this.pairs.filter((p) => p.a.slug !== source.slug && p.b.slug !== source.slug);
	}

	dismiss(pair: DuplicatePair): void {
		const key = pairKey(pair.a.slug, pair.b.slug);
		addDismissed(this.browser.services.storage, this.#brain, key);
		this.pairs = this.pairs.filter((p) => pairKey(p.a.slug, p.b.slug) !== key);
	}

	// Graph.

	openGraph(): void {
		const row = this.browser.selected;
		if (!row) return;
		const page = this.browser.page;
		this.graphStart = {
			slug: row.slug,
			title: page?.title || row.title,
			type: page?.type ?? row.type,
			profile: this.browser.pageBrain(row)
		};
	}

	/** Closes the first open dialog, in the order Escape takes them; false when none was open. */
	closeTopDialog(): boolean {
		if (this.dedupOpen) this.dedupOpen = false;
		else if (this.expertsOpen) this.expertsOpen = false;
		else if (this.trashOpen) this.trashOpen = false;
		else if (this.versionsOpen) this.closeVersions();
		else if (this.graphStart) this.graphStart = null;
		else if (this.dossier) this.dossier = null;
		else return false;
		return true;
	}
}
