// The brain browser: the pages of one brain or of all of them, a filtered and sorted list, and
// the preview of one page with its relations, facts and trajectory. The page's own actions
// (actions.svelte.ts) and its editor (editor.svelte.ts) hang off it. Answers that arrive after
// the selection moved on are dropped.
import * as commands from '$lib/commands';
import { afterNextPaint } from '$lib/frames';
import { language } from '$lib/i18n.svelte';
import { errorText } from '$lib/ipc';
import {
	normalizeFederatedPages,
	listFacts,
	normalizePages,
	normalizePagesInSteps,
	normalizeRelations,
	parsePage,
	rowKey,
	filtersApply,
	type PageOrigin,
	type PageRow,
	type PageView,
	type SortColumn,
	type TypeBucket
} from '$lib/pages';
import { localStore, readItem, writeItem, type KeyValueStore } from '$lib/storage';
import type { GbrainProfile } from '$lib/types';
import { PageActions } from './actions.svelte';
import { PageEditor } from './editor.svelte';

// A list this long has its order and counts worked out in a frame before the one that shows it.
const LONG_LIST = 2000;
// Ends the making of a list that is no longer wanted.
const STALE = Symbol('stale list');

/** The brain selector's value for every brain at once. */
export const ALL = '__all__';
export const ACTIVE_PROFILE_KEY = 'korvane-active-brain-profile';

/** What survives leaving the view: the facet, the tag and the chosen brain. */
class BrowserState {
	activeFacet = $state<'all' | TypeBucket>('all');
	activeTag = $state<string | null>(null);
	activeProfile = $state<string | null>(readItem(localStore(), ACTIVE_PROFILE_KEY));
}

export const browserState = new BrowserState();

/** A request from another view to show a page; `seq` tells two requests for one page apart. */
export interface OpenRequest {
	ref: string;
	profile?: string;
	seq: number;
}

export interface BrowserServices {
	storage: KeyValueStore | undefined;
	/** The browser's own yes/no question. */
	confirm(text: string): boolean;
	/** The running system, for which source paths can be revealed. */
	os(): string;
}

const browserServices: BrowserServices = {
	storage: localStore(),
	confirm: (text) => (typeof window === 'undefined' ? true : window.confirm(text)),
	os: () => 'linux'
};

export interface TrajectoryPoint {
	valid_from?: string;
	metric?: string;
	value?: unknown;
	unit?: string;
	event_type?: string;
	text?: string;
}

function pointsOf(result: unknown): TrajectoryPoint[] {
	const points = result && typeof result === 'object' ? (result as Record<string, unknown>).points : undefined;
	if (!Array.isArray(points)) return [];
	return points
		.filter((point): point is TrajectoryPoint => !!point && typeof point === 'object')
		.sort((a, b) => {
			const x = String(a.valid_from ?? '');
			const y = String(b.valid_from ?? '');
			return x < y ? -1 : x > y ? 1 : 0;
		});
}

function factsOf(result: unknown): Array<{ id: number; fact: string }> {
	const facts = result && typeof result === 'object' ? (result as Record<string, unknown>).facts : undefined;
	if (!Array.isArray(facts)) return [];
	return facts
		.filter((f) => f && typeof f === 'object' && typeof f.id === 'number')
		.map((f) => ({ id: f.id as number, fact: String(f.fact ?? '') }));
}

export class BrainBrowser {
	profiles = $state<GbrainProfile[]>([]);
	defaultGbrain = $state('gbrain-default');
	active = $state('gbrain-default');

	// Lists of thousands of rows, replaced whole and never changed in place: kept as they are,
	// not behind a proxy for each row, which would make every filter and sort read through one.
	list = $state.raw<PageRow[]>([]);
	listLoading = $state(false);
	listError = $state('');
	contentMode = $state(false);
	contentResults = $state.raw<PageRow[]>([]);
	contentQuery = $state('');
	contentSearching = $state(false);
	filterText = $state('');
	sort = $state<SortColumn>('updated');
	direction = $state<'asc' | 'desc'>('desc');
	tagsExpanded = $state(false);

	// One of the list's rows itself, so that it can be found in the list.
	selected = $state.raw<PageRow | null>(null);
	page = $state<PageView | null>(null);
	pageLoading = $state(false);
	pageError = $state('');
	backlinks = $state<PageRow[] | null>(null);
	links = $state<PageRow[] | null>(null);
	facts = $state<Array<{ id: number; fact: string }>>([]);
	points = $state<TrajectoryPoint[]>([]);

	/** The shown page's tags, links, facts, merge and delete. */
	readonly actions: PageActions = new PageActions(this);
	readonly editor: PageEditor = new PageEditor(this);

	readonly services: BrowserServices;
	#shown = false;
	#profilesKnown = false;
	#handledSeq: number | null = null;
	#searchRun = 0;
	#listRun = 0;
	#markReady: () => void = () => {};
	/** Resolves once the view has been shown with its list. */
	#ready = new Promise<void>((resolve) => (this.#markReady = resolve));
	/** Called when the selection closes, so the view can hand the focus back to the list. */
	onSelectionClosed: (() => void) | undefined;
	/** Called whenever the shown page is cleared, so the page's tools can let go of it. */
	onSelectionChange: (() => void) | undefined;

	constructor(services: BrowserServices = browserServices) {
		this.services = services;
	}

	collator = $derived(new Intl.Collator(language.current));
	allBrains = $derived(this.active === ALL);
	multiBrain = $derived(this.profiles.length > 1);
	listFilter = $derived({
		facet: browserState.activeFacet,
		tag: browserState.activeTag,
		allBrains: this.active === ALL,
		filter: this.filterText,
		sort: this.sort,
		direction: this.direction
	});
	// Sorted when the list or its order changes; a key typed into the filter only filters.
	#facts = $derived(listFacts(this.list));
	#rowFilter = $derived(this.#facts.filter(this.sort, this.direction, this.collator));
	visible = $derived(this.contentMode ? this.contentResults : this.#rowFilter.apply(this.listFilter));
	filtered = $derived(filtersApply(this.listFilter));
	/** The list's groups and tags with their counts, as the sidebar shows them. */
	buckets = $derived(this.#facts.buckets());
	tags = $derived(this.allBrains ? [] : this.#facts.tags(this.collator));

	/** Where a page action goes: the row's own brain, else the default brain in the all-brains mode. */
	pageBrain(row: PageRow | null): string {
		if (row?.origin) return row.origin.profile;
		return this.active === ALL ? this.defaultGbrain : this.active;
	}

	nameOf(profile: string): string {
		return this.profiles.find((p) => p.id === profile)?.name || profile;
	}

	/** The brain shown when the view opens: the stored choice while it still names a brain. */
	startingBrain(): string {
		const stored = browserState.activeProfile;
		if (this.profiles.length > 1 && stored && (stored === ALL || this.profiles.some((p) => p.id === stored))) {
			return stored;
		}
		return this.defaultGbrain;
	}

	/**
	 * Takes the profiles of the settings. The first call that knows them shows the view with its
	 * starting brain; later calls change the brain only when the shown one was removed.
	 */
	async setProfiles(profiles: GbrainProfile[], defaultGbrain: string): Promise<void> {
		const wereKnown = this.#profilesKnown;
		this.profiles = profiles;
		this.defaultGbrain = defaultGbrain;
		this.#profilesKnown = profiles.length > 0;
		if (this.#shown && wereKnown) {
			if (this.active !== ALL && !profiles.some((p) => p.id === this.active)) {
				this.active = defaultGbrain;
				await this.loadList();
			}
			return;
		}
		const starting = this.startingBrain();
		if (!this.#shown || starting !== this.active) {
			this.#shown = true;
			this.active = starting;
			await this.loadList();
		}
		this.#markReady();
	}

	/**
	 * Handles an open request once per request, however often the same page is asked for. An
	 * editor with changes asks first; kept, the request is dropped.
	 */
	async handleRequest(request: OpenRequest | null): Promise<void> {
		if (!request || request.seq === this.#handledSeq) return;
		this.#handledSeq = request.seq;
		await this.#ready;
		if (!this.editor.close()) return;
		const profile = request.profile;
		if (profile && profile !== this.active && this.profiles.some((p) => p.id === profile)) {
			await this.chooseBrain(profile);
		}
		await this.openReference(request.ref);
	}

	async chooseBrain(profile: string): Promise<void> {
		if (profile === this.active) return;
		this.#searchRun++;
		this.contentSearching = false;
		this.active = profile;
		browserState.activeProfile = profile;
		writeItem(this.services.storage, ACTIVE_PROFILE_KEY, profile);
		this.closeSelection();
		await this.loadList();
	}

	async loadList(): Promise<void> {
		this.listLoading = true;
		this.listError = '';
		this.contentMode = false;
		const active = this.active;
		const run = ++this.#listRun;
		const current = () => run === this.#listRun && active === this.active;
		// A list no longer wanted (another asked for, the view left) is not made any further.
		const pause = async () => {
			await afterNextPaint();
			if (!current()) throw STALE;
		};
		try {
			const rows =
				active === ALL
					? normalizeFederatedPages(await commands.brainListPagesAll(''), false)
					: await normalizePagesInSteps(await commands.brainListPages(active, ''), false, pause);
			if (!current()) return;
			await this.#prepare(rows, current);
			if (!current()) return;
			this.list = rows;
		} catch (reason) {
			if (!current()) return;
			this.list = [];
			this.listError = errorText(reason);
		} finally {
			if (current()) this.listLoading = false;
		}
		this.dropGoneTag();
	}

	/**
	 * Works out a long list's order and counts ahead, a frame of their own, so that the frame
	 * that shows the list only builds the rows in sight.
	 */
	async #prepare(rows: PageRow[], current: () => boolean): Promise<void> {
		if (rows.length < LONG_LIST) return;
		await afterNextPaint();
		if (!current()) return;
		const facts = listFacts(rows);
		facts.filter(this.sort, this.direction, this.collator);
		facts.buckets();
		if (!this.allBrains) facts.tags(this.collator);
		await afterNextPaint();
	}

	/** The view is left: a list still being made is dropped, and so is a search still running. */
	leave(): void {
		this.#listRun++;
		this.#searchRun++;
	}

	setFilter(text: string): void {
		this.filterText = text;
		this.contentMode = false;
	}

	setFacet(facet: 'all' | TypeBucket): void {
		browserState.activeFacet = facet;
		this.contentMode = false;
	}

	/** A click on a tag: it becomes the filter, or stops being it. */
	toggleTag(tag: string): void {
		browserState.activeTag = browserState.activeTag === tag ? null : tag;
	}

	sortBy(column: SortColumn): void {
		if (this.sort === column) {
			this.direction = this.direction === 'asc' ? 'desc' : 'asc';
			return;
		}
		this.sort = column;
		this.direction = column === 'updated' ? 'desc' : 'asc';
	}

	async searchContent(): Promise<void> {
		const query = this.filterText.trim();
		if (query === '' || this.contentSearching) return;
		const active = this.active;
		const run = ++this.#searchRun;
		this.contentSearching = true;
		this.listError = '';
		// The answer of a search in a brain the user has left belongs to no list shown now.
		const current = () => run === this.#searchRun && active === this.active;
		try {
			const results =
				active === ALL
					? normalizeFederatedPages(await commands.brainListPagesAll(query), true)
					: normalizePages(await commands.brainListPages(active, query), true);
			if (!current()) return;
			this.contentResults = results;
			this.contentQuery = query;
			this.contentMode = true;
		} catch (reason) {
			if (current()) this.listError = errorText(reason);
		} finally {
			if (run === this.#searchRun) this.contentSearching = false;
		}
	}

	#clearPageState(): void {
		this.page = null;
		this.pageError = '';
		this.actions.reset();
		this.backlinks = null;
		this.links = null;
		this.facts = [];
		this.points = [];
		this.onSelectionChange?.();
	}

	#isSelected(key: string): boolean {
		return this.selected !== null && rowKey(this.selected) === key;
	}

	#slugSelected(slug: string): boolean {
		return this.selected?.slug === slug;
	}

	/** The page's links both ways, unless another page is shown meanwhile. */
	async loadRelations(profile: string, slug: string): Promise<void> {
		try {
			const result = await commands.brainRelations(profile, slug);
			if (!this.#slugSelected(slug)) return;
			this.backlinks = normalizeRelations(result?.backlinks, 'in');
			this.links = normalizeRelations(result?.links, 'out');
		} catch {
			// The relations stay hidden.
		}
	}

	#loadExtras(profile: string, slug: string): void {
		void this.loadRelations(profile, slug);
		void commands.brainFacts(profile, slug).then(
			(result) => {
				if (this.#slugSelected(slug)) this.facts = factsOf(result);
			},
			() => {}
		);
		void commands.brainTrajectory(profile, slug).then(
			(result) => {
				if (this.#slugSelected(slug)) this.points = pointsOf(result);
			},
			() => {}
		);
	}

	/** Shows a row: its page, and at the same time its relations, facts and trajectory. */
	async select(row: PageRow): Promise<void> {
		this.selected = row;
		this.#clearPageState();
		const key = rowKey(row);
		const profile = this.pageBrain(row);
		this.#loadExtras(profile, row.slug);
		this.pageLoading = true;
		try {
			const text = await commands.brainGetPage(profile, row.slug);
			if (!this.#isSelected(key)) return;
			this.page = parsePage(text, row, this.services.os());
		} catch (reason) {
			if (this.#isSelected(key)) this.pageError = errorText(reason);
		} finally {
			if (this.#isSelected(key)) this.pageLoading = false;
		}
	}

	closeSelection(): void {
		this.selected = null;
		this.pageLoading = false;
		this.#clearPageState();
		this.editor.state = null;
	}

	/**
	 * Opens a page by slug or by a text to look up, in the brain of the page shown now: the page
	 * itself, else the first page a search finds, else a content search for the text. An open
	 * editor closes first, asking when something changed; kept, nothing else is opened.
	 */
	async openReference(reference: string): Promise<void> {
		const ref = reference.trim();
		if (ref === '') return;
		if (!this.editor.close()) return;
		const profile = this.pageBrain(this.selected);
		const origin: PageOrigin | undefined =
			this.active === ALL ? { profile, name: this.nameOf(profile) } : undefined;
		const row: PageRow = { slug: ref, title: ref, tags: [], ...(origin ? { origin } : {}) };
		this.selected = row;
		this.#clearPageState();
		const key = rowKey(row);
		this.pageLoading = true;
		this.#loadExtras(profile, ref);
		try {
			const text = await commands.brainGetPage(profile, ref);
			if (!this.#isSelected(key)) return;
			this.page = parsePage(text, row, this.services.os());
			this.pageLoading = false;
			return;
		} catch {
			if (!this.#isSelected(key)) return;
		}
		try {
			const found = normalizePages(await commands.brainListPages(profile, ref), true, origin);
			if (!this.#isSelected(key)) return;
			if (found.length > 0) {
				await this.select(found[0]);
				return;
			}
			this.selected = null;
			this.pageLoading = false;
			this.onSelectionClosed?.();
			this.filterText = ref;
			await this.searchContent();
		} catch (reason) {
			if (!this.#isSelected(key)) return;
			this.pageError = errorText(reason);
			this.pageLoading = false;
		}
	}

	// Rows leaving or changing after a page action.

	/** Drops a page from the list and the content results. */
	removeRow(row: PageRow): void {
		const key = rowKey(row);
		this.list = this.list.filter((r) => rowKey(r) !== key);
		this.contentResults = this.contentResults.filter((r) => rowKey(r) !== key);
	}

	/** Gives the page's rows in the list and the content results what an answer changed. */
	changeRow(row: PageRow, change: (row: PageRow) => Partial<PageRow>): PageRow {
		const key = rowKey(row);
		const changed = (r: PageRow) => (rowKey(r) === key ? { ...r, ...change(r) } : r);
		this.list = this.list.map(changed);
		this.contentResults = this.contentResults.map(changed);
		return changed(row);
	}

	/** A tag filter no row carries any more shows nothing and cannot be chosen off: it goes. */
	dropGoneTag(): void {
		const tag = browserState.activeTag;
		if (tag !== null && !this.list.some((row) => row.tags.includes(tag))) browserState.activeTag = null;
	}
}
