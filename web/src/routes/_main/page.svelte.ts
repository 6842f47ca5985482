// The main window's state: the view shown, the push queue, the history list, the settings the
// views share and the overlays. Views read it and call its operations.
import * as commands from '$lib/commands';
import { onEngineEvent, onFilesReceived, onOpenNote, watchDrop } from '$lib/events';
import { entryProfile } from '$lib/history';
import { language } from '$lib/i18n.svelte';
import type { Unlisten } from '$lib/ipc';
import { afterNextPaint, afterPaint } from '$lib/frames';
import type { GbrainProfile, HistoryEntry, Settings } from '$lib/types';
import {
	PushQueue,
	autoPushSeconds,
	currentItem,
	initialQueueState,
	isBusy,
	isDone,
	queuedFiles,
	summary,
	type QueueState
} from './queue';
import { LeaveGuard } from './leave.svelte';
import type { View } from './shortcuts';
import { contextChipCombo } from './shortcuts';
import { needsBrainSetup, offersLocalSearch } from './startup';
import { readTally, type HistoryTally } from './dashboard/figures';

export class MainPage {
	view = $state<View>('dashboard');
	queueState = $state<QueueState>(initialQueueState());
	// Replaced whole on every reload, never changed in place: a long history stays a plain list.
	history = $state.raw<HistoryEntry[]>([]);
	/** The program's tally of the history for the dashboard's figures, until the list is in. */
	historyTally = $state.raw<HistoryTally | null>(null);
	#historyRead = false;
	openEntry = $state<HistoryEntry | null>(null);
	/** The page another view asked the brain browser to show; `seq` counts the requests. */
	openReference = $state<{ ref: string; profile?: string; seq: number } | null>(null);
	#openRequests = 0;
	/** A page asked for from outside while the shown view held its edits: the brain view opens it. */
	#noteWaits = false;
	droppedForChat = $state<string[]>([]);
	/** Counts the push sessions that ended: views showing a brain's figures ask again. */
	pushesEnded = $state(0);
	dragging = $state(false);
	profiles = $state<GbrainProfile[]>([]);
	defaultProfile = $state('gbrain-default');
	chipCombo = $state<string | undefined>(undefined);
	showBrainSetup = $state(false);
	showLocalSearchOffer = $state(false);
	showShortcuts = $state(false);
	/** The first settings load has answered: until then the start view is not yet decided. */
	settingsRead = $state(false);

	readonly queue: PushQueue;
	/** Holds a switch away from a view whose edits are not stored yet. */
	readonly leaving = new LeaveGuard();

	items = $derived(this.queueState.items);
	current = $derived(currentItem(this.queueState.items));
	done = $derived(isDone(this.queueState.items));
	busy = $derived(isBusy(this.queueState.items));
	queued = $derived(queuedFiles(this.queueState.items));
	counts = $derived(summary(this.queueState.items));
	/** Seconds left for the current preview, only while the countdown runs for it. */
	countdown = $derived(
		this.queueState.countdownItem !== null && this.queueState.countdownItem === this.current?.key
			? this.queueState.countdown
			: undefined
	);

	constructor() {
		this.queue = new PushQueue(this.queueState, commands, {
			enqueued: (from) => {
				if (from === 'outside') this.#switchUnasked('session', () => {});
				else this.#switchTo('session', () => {});
			},
			sessionEnded: () => {
				this.pushesEnded++;
				void this.reloadHistory();
			}
		});
	}

	/**
	 * Starts listening; the returned operation stops it. Start files are taken once the page
	 * listens and then on every "files-received", which the program sends whenever there are new
	 * ones, so nothing polls while the program is idle.
	 */
	mount(): () => void {
		const listeners: Unlisten[] = [];
		let alive = true;
		const register = async (subscribe: () => Promise<Unlisten>) => {
			try {
				const stop = await subscribe();
				if (alive) listeners.push(stop);
				else stop();
			} catch (reason) {
				console.warn('Listener-Registrierung fehlgeschlagen:', reason);
			}
		};
		const listening = (async () => {
			await register(() => onEngineEvent((event) => this.queue.applyEvent(event)));
			await register(() => onFilesReceived(() => void this.queue.pollStartFiles()));
			await register(() => onOpenNote((ref, profile) => this.showNote(ref, profile, 'outside')));
			await register(() =>
				watchDrop({
					over: () => (this.dragging = true),
					leave: () => (this.dragging = false),
					drop: (paths) => this.drop(paths)
				})
			);
		})();
		void (async () => {
			// The dashboard's figures need nothing of the settings, whose checks of the local brain
			// take a while: the history's tally is asked for beside them, which gives the figures
			// long before a long list has arrived. The list itself is asked for once those figures
			// have painted: its parse would hold them up.
			const settingsAnswer = commands.getSettingsAtStart();
			const history = (async () => {
				let tally: HistoryTally | null = null;
				try {
					tally = readTally(await commands.getHistoryFiguresAtStart());
				} catch {
					// The figures then come with the list.
				}
				if (tally && !this.#historyRead) {
					this.historyTally = tally;
					await settingsAnswer.catch(() => {});
					await afterNextPaint();
				}
				await this.reloadHistory(commands.getHistoryAtStart);
			})();
			try {
				await this.loadSettings(() => settingsAnswer);
			} catch {
				// The page keeps what it has; files waiting since the start are still taken.
			}
			await history;
			// Taken after the listener is in place: files announced before it are not missed.
			await listening;
			if (alive) await this.queue.pollStartFiles();
			// What a view's first use pays once is paid now, while the page has nothing else to do,
			// rather than in that view's first frame: the Markdown renderer of answers (the chat, the
			// ask panel), and the locale tables behind the first collator (the brain browser's order).
			if (alive) void import('$lib/markdown').then((markdown) => markdown.warmRenderer(), () => {});
			if (alive) afterPaint(() => void new Intl.Collator(language.current).compare('a', 'b'));
		})();
		return () => {
			alive = false;
			listeners.splice(0).forEach((stop) => stop());
			this.queue.dispose();
		};
	}

	async loadSettings(read = commands.getSettings) {
		let settings: Settings;
		try {
			settings = await read();
		} catch {
			this.settingsRead = true;
			return;
		}
		this.applySettings(settings);
		if (this.view !== 'dashboard') return;
		if (settings.onboarding_done !== true) {
			this.view = 'onboarding';
			return;
		}
		// The checks ask the local brain, which takes a while: a sheet is laid only over the
		// dashboard, never over a view the user has gone to meanwhile.
		const brainSetup = await needsBrainSetup(settings, commands.localBrainStatus);
		const localSearch = !brainSetup && (await offersLocalSearch(settings, commands.localBrainStatus));
		if (this.view !== 'dashboard') return;
		if (brainSetup) this.showBrainSetup = true;
		else if (localSearch) this.showLocalSearchOffer = true;
	}

	/** The brain setup has installed and saved: the sheet closes and the settings are read again. */
	async brainSetupReady() {
		this.showBrainSetup = false;
		await this.loadSettings();
	}

	/** The user has a remote brain: the settings view instead of the sheet. */
	brainSetupToSettings() {
		this.showBrainSetup = false;
		this.show('settings');
	}

	/** The local search is set up: the sheet closes and the settings are read again. */
	async localSearchDone() {
		this.showLocalSearchOffer = false;
		await this.loadSettings();
	}

	/** Takes what the views share from settings just loaded or saved. */
	applySettings(settings: Settings) {
		language.set(settings.language);
		this.queue.setAutoPush(settings.auto_push_enabled !== false, autoPushSeconds(settings.auto_push_seconds));
		this.profiles = Array.isArray(settings.gbrain_profiles) ? settings.gbrain_profiles : [];
		this.defaultProfile = settings.default_gbrain ?? 'gbrain-default';
		this.chipCombo = contextChipCombo(settings);
		this.settingsRead = true;
	}

	async reloadHistory(read = commands.getHistory) {
		try {
			const entries = await read();
			if (Array.isArray(entries)) {
				this.history = entries;
				this.#historyRead = true;
				this.historyTally = null;
			}
		} catch {
			// The list stays as it was.
		}
	}

	/** The wizard ended: the dashboard, with the settings it stored and the set-up checks they call for. */
	async finishOnboarding() {
		this.show('dashboard');
		await this.loadSettings();
	}

	/**
	 * The wizard's first push: its files go to the brain, profiles and auto-push it has just
	 * saved, so the settings are read again before they are queued.
	 */
	async pushFromOnboarding(paths: string[]) {
		await this.loadSettings();
		this.queue.enqueue(paths);
	}

	/** Shows `view` after `enter`, once the view shown now lets go; staying where it is, at once. */
	#switchTo(view: View, enter: () => void) {
		const go = () => {
			enter();
			// Each view opens at its top, not where the one before was scrolled to.
			if (this.view !== view) globalThis.scrollTo?.({ top: 0, left: 0, behavior: 'instant' });
			this.view = view;
		};
		if (view === this.view) go();
		else this.leaving.request(go);
	}

	/**
	 * Shows `view` after `enter` for a switch the user did not ask for here: only when the view
	 * shown now has nothing to lose; otherwise `stayed` runs, and the view and its edits stay.
	 */
	#switchUnasked(view: View, enter: () => void, stayed: () => void = () => {}) {
		const go = () => {
			enter();
			this.view = view;
		};
		if (view === this.view) go();
		else this.leaving.unasked(go, stayed);
	}

	show(view: View) {
		this.#switchTo(view, () => {
			// The view first paints from the list it has; parsing a long fresh one would hold that up.
			if (view === 'dashboard' || view === 'history') afterPaint(() => void this.reloadHistory());
		});
	}

	/** The brain view from the toolbar: its own state, or the page asked for while the user was busy. */
	showBrain() {
		this.#switchTo('brain', () => {
			if (!this.#noteWaits) this.openReference = null;
			this.#noteWaits = false;
		});
	}

	showNote(ref: string, profile?: string, from: 'user' | 'outside' = 'user') {
		// Numbered, so the same page asked for twice is opened twice.
		const open = () => {
			this.#noteWaits = false;
			this.openReference = { ref, profile, seq: ++this.#openRequests };
		};
		if (from === 'user') return this.#switchTo('brain', open);
		this.#switchUnasked('brain', open, () => {
			open();
			this.#noteWaits = true;
		});
	}

	drop(paths: string[]) {
		this.dragging = false;
		if (this.view === 'chat') this.droppedForChat = [...this.droppedForChat, ...paths];
		else this.queue.enqueue(paths);
	}

	async openEntryFor(entry: HistoryEntry) {
		let full: HistoryEntry | null;
		try {
			full = await commands.getHistoryEntry(entry.id);
		} catch {
			return;
		}
		this.openEntry = full && typeof full === 'object' ? full : entry;
	}

	/** Sends a failed entry again; one that names no file to queue opens its detail instead. */
	async retryEntry(entry: HistoryEntry) {
		if ((await this.queue.retry(entry)) === 'detail') await this.openEntryFor(entry);
	}

	/** The brain a pushed entry's page lives in, by name. */
	brainNameOf(entry: HistoryEntry): string {
		const id = entryProfile(entry, this.defaultProfile);
		return this.profiles.find((profile) => profile.id === id)?.name || id;
	}

	/**
	 * Moves an entry's page to the trash of the brain it was pushed to, then removes the entry.
	 * Rejects with the failing command's text.
	 */
	async deleteEntry(entry: HistoryEntry) {
		if (typeof entry.slug === 'string' && entry.slug !== '') {
			await commands.brainDeletePage(entryProfile(entry, this.defaultProfile), entry.slug);
		}
		await commands.deleteHistoryEntry(entry.id);
		await this.reloadHistory();
	}
}
