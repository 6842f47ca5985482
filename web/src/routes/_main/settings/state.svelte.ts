// The settings view's state: the working record, its load and its one save path, the statuses
// fetched at load, and the general sections' actions (watched folders, data jobs, diagnostics,
// software updates). The AI and profile sections keep their own parts (ai.svelte.ts,
// profiles.svelte.ts) on top of this one.
import * as defaultCommands from '$lib/commands';
import * as defaultDialogs from '$lib/dialogs';
import { onDataEvent, onTranscribeProgress, onUpdaterProgress } from '$lib/events';
import { language, t } from '$lib/i18n.svelte';
import type { Unlisten } from '$lib/ipc';
import { macFeaturesAvailable } from '$lib/platform';
import { ensureBindings, placeholderSettings, plainCopy } from '$lib/settings';
import type {
	DataEvent,
	DeliveryStatus,
	FeatureStatus,
	LocalBrainStatus,
	McpHttpStatus,
	Settings,
	UpdateInfo,
	UpdateVerification
} from '$lib/types';
import { doneResult, progressText, type LineResult } from './data';
import { mcpPortAccepted, mcpPortRange } from './mcp';
import { DownloadProgress, updateFailure } from './updates';
import { addWatchFolder } from './watch';
import { platform } from '$lib/platform.svelte';

export type Commands = typeof defaultCommands;
export type Dialogs = typeof defaultDialogs;
export interface Events {
	onDataEvent: typeof onDataEvent;
	onTranscribeProgress: typeof onTranscribeProgress;
	onUpdaterProgress: typeof onUpdaterProgress;
}

export const saveFailedPrefix = 'Speichern fehlgeschlagen: ';
const savedFor = 2000;

export interface UpdateResult extends LineResult {
	detail?: string;
	/** Neither ok nor a fault: updates are not offered here. */
	notice?: boolean;
}

/** The result line of a failed update step, in the interface's words. */
function failedUpdate(reason: unknown, step: string): UpdateResult {
	const failure = updateFailure(reason, step);
	const detail = typeof failure.detail === 'string' ? failure.detail : failure.detail && t(failure.detail.key, failure.detail.values);
	const result: UpdateResult = { ok: false, text: t(failure.line.key, failure.line.values) };
	if (detail) result.detail = detail;
	if (failure.notice) result.notice = true;
	return result;
}

export class SettingsState {
	record = $state<Settings>(placeholderSettings());
	loaded = $state(false);
	saveStatus = $state<'idle' | 'saving' | 'saved'>('idle');
	footerError = $state('');
	/** Masked fields shown in clear, by key. */
	revealed = $state<Record<string, boolean>>({});

	localBrain = $state<LocalBrainStatus | null>(null);
	mcpHttp = $state<McpHttpStatus | null>(null);
	dreamLastRun = $state<number | null>(null);
	digestLastRun = $state<number | null>(null);
	reportDelivery = $state<Record<string, DeliveryStatus>>({});
	iphone = $state<FeatureStatus | null>(null);
	version = $state('');
	/** Where the settings file lives; empty until the program said. */
	settingsFolder = $state('');
	verification = $state<UpdateVerification | null>(null);

	iphoneBusy = $state(false);
	iphoneError = $state('');

	job = $state<'import' | 'export' | null>(null);
	progress = $state('');
	dataResult = $state<LineResult | null>(null);
	notesFolders = $state<string[]>([]);
	notesFolder = $state('');
	notesLoading = $state(false);
	notesError = $state('');

	diagnosticsBusy = $state(false);
	diagnosticsResult = $state<LineResult | null>(null);

	updateBusy = $state(false);
	update = $state<UpdateInfo | null>(null);
	updateResult = $state<UpdateResult | null>(null);
	updatePercent = $state<number | null>(null);

	readonly commands: Commands;
	readonly dialogs: Dialogs;
	readonly events: Events;
	readonly onSaved: (settings: Settings) => void;
	/** The sections' own follow-ups: after the local brain status, and at the end of the load. */
	readonly afterBrainStatus: Array<() => void> = [];
	readonly afterLoad: Array<() => void> = [];
	#listeners: Unlisten[] = [];
	#alive = true;
	#savedTimer: ReturnType<typeof setTimeout> | undefined;
	/** The record as last stored (loaded, or sent by the latest save that succeeded), as JSON. */
	#stored: string | null = null;
	#saves = 0;
	#storedBy = 0;
	#pendingSaves = new Set<Promise<boolean>>();

	constructor(
		onSaved: (settings: Settings) => void = () => {},
		commands: Commands = defaultCommands,
		dialogs: Dialogs = defaultDialogs,
		events: Events = { onDataEvent, onTranscribeProgress, onUpdaterProgress }
	) {
		this.onSaved = onSaved;
		this.commands = commands;
		this.dialogs = dialogs;
		this.events = events;
	}

	/** Keeps a subscription until the view is destroyed. */
	async subscribe(register: () => Promise<Unlisten>) {
		try {
			const stop = await register();
			if (this.#alive) this.#listeners.push(stop);
			else stop();
		} catch {
			// Without the subscription the section shows no progress.
		}
	}

	async load() {
		const c = this.commands;
		try {
			this.record = ensureBindings(await c.getSettings());
		} catch {
			return; // the view stays empty
		}
		this.#stored = JSON.stringify(this.record);
		this.loaded = true;
		await this.subscribe(() => this.events.onDataEvent((payload) => this.dataEvent(payload as DataEvent)));
		this.localBrain = await c.localBrainStatus().catch(() => null);
		this.mcpHttp = await c.mcpHttpStatus().catch(() => null);
		for (const run of this.afterBrainStatus) run();
		this.dreamLastRun = (await c.dreamStatus().catch(() => null))?.last_run ?? null;
		this.digestLastRun = (await c.digestStatus().catch(() => null))?.last_run ?? null;
		void c.reportDeliveryStatus().then(
			(found) => (this.reportDelivery = found),
			() => (this.reportDelivery = {})
		);
		void c.icloudInboxStatus().then(
			(found) => (this.iphone = found),
			() => (this.iphone = null)
		);
		this.version = await c.appVersion().catch(() => '');
		this.settingsFolder = await c.settingsFolder().catch(() => '');
		void c.consumeUpdateVerification().then(
			(found) => (this.verification = found),
			() => (this.verification = null)
		);
		for (const run of this.afterLoad) run();
	}

	destroy() {
		this.#alive = false;
		clearTimeout(this.#savedTimer);
		this.#listeners.splice(0).forEach((stop) => stop());
		// A language tried here and not stored does not outlive the view.
		if (this.#stored === null) return;
		const stored = (JSON.parse(this.#stored) as Settings).language;
		if (this.record.language !== stored) language.set(stored);
	}

	/**
	 * Whether the record holds edits that are not stored. Saves still on their way are waited
	 * for: one that fails leaves its edits unsaved.
	 */
	async unsaved(): Promise<boolean> {
		while (this.#pendingSaves.size > 0) await Promise.allSettled([...this.#pendingSaves]);
		return this.#stored !== null && JSON.stringify(this.record) !== this.#stored;
	}

	/** The one write path: the whole record as it is now. Answers whether it was stored. */
	save(): Promise<boolean> {
		const saving = this.#save();
		this.#pendingSaves.add(saving);
		void saving.finally(() => this.#pendingSaves.delete(saving));
		return saving;
	}

	async #save(): Promise<boolean> {
		// A port the server cannot take would only fail at its next start, out of sight.
		if (!mcpPortAccepted(this.record.mcp_http_port)) {
			this.saveStatus = 'idle';
			this.footerError = t('settings.mcpHttp.portInvalid', { min: mcpPortRange.min, max: mcpPortRange.max });
			return false;
		}
		this.saveStatus = 'saving';
		this.footerError = '';
		const copy = plainCopy(this.record);
		const sent = JSON.stringify(copy);
		const number = ++this.#saves;
		try {
			await this.commands.saveSettings(copy);
		} catch (reason) {
			this.saveStatus = 'idle';
			this.footerError = saveFailedPrefix + String(reason);
			return false;
		}
		// The save started last is the one on disk: an older one answering late never counts over it.
		if (number > this.#storedBy) {
			this.#storedBy = number;
			this.#stored = sent;
		}
		this.saveStatus = 'saved';
		this.onSaved(copy);
		clearTimeout(this.#savedTimer);
		this.#savedTimer = setTimeout(() => {
			if (this.saveStatus === 'saved') this.saveStatus = 'idle';
		}, savedFor);
		return true;
	}

	/**
	 * Takes what the program itself has written into the stored settings since they were loaded or
	 * saved here (a server start fills in a token it generated, for one): the next save would
	 * otherwise write the old values back. A key edited here meanwhile keeps the edit.
	 */
	async takeStored(): Promise<void> {
		if (this.#stored === null) return;
		let fresh: Settings;
		try {
			fresh = ensureBindings(await this.commands.getSettings());
		} catch {
			return; // the view keeps what it has
		}
		if (this.#stored === null) return;
		const before = JSON.parse(this.#stored) as Record<string, unknown>;
		const record = this.record as unknown as Record<string, unknown>;
		for (const [key, value] of Object.entries(fresh)) {
			const was = JSON.stringify(before[key]);
			if (JSON.stringify(value) === was) continue;
			if (JSON.stringify(record[key]) === was) record[key] = value;
			before[key] = value;
		}
		this.#stored = JSON.stringify(before);
	}

	/**
	 * Saves, then runs the action on what was saved. A failed save stops here with its error in
	 * the footer: the action would otherwise apply the old stored choice and report success.
	 */
	async saveFirst(action: () => Promise<void>): Promise<boolean> {
		if (!(await this.save())) return false;
		await action();
		return true;
	}

	setLanguage(value: string) {
		this.record.language = value;
		language.set(value);
	}

	// Watched folders

	async addFolder() {
		const path = await this.dialogs.chooseFolder().catch(() => null);
		if (path) addWatchFolder(this.record, path);
	}

	removeFolder(index: number) {
		this.record.watch_folders = (this.record.watch_folders ?? []).filter((_, i) => i !== index);
	}

	async setupIphone() {
		if (this.iphoneBusy || this.iphone?.available === false) return;
		this.iphoneBusy = true;
		this.iphoneError = '';
		try {
			addWatchFolder(this.record, await this.commands.setupIphoneWatchFolder());
		} catch (reason) {
			this.iphoneError = String(reason);
		} finally {
			this.iphoneBusy = false;
		}
	}

	// Data jobs

	async #startJob(kind: 'import' | 'export', start: () => Promise<unknown>) {
		this.job = kind;
		this.progress = '';
		try {
			await start();
		} catch (reason) {
			this.job = null;
			this.progress = '';
			this.dataResult = { ok: false, text: String(reason) };
		}
	}

	async importFolder() {
		if (this.job) return;
		const directory = await this.dialogs.chooseFolder().catch(() => null);
		if (!directory || this.job) return;
		this.dataResult = null;
		await this.#startJob('import', () => this.commands.dataImport(directory));
	}

	async exportZip() {
		if (this.job) return;
		const target = await this.dialogs.saveAs('Gbrain-Export.zip').catch(() => null);
		if (!target || this.job) return;
		this.dataResult = null;
		await this.#startJob('export', () => this.commands.dataExport(target));
	}

	/** Notes and its scripting exist on macOS only. */
	get notesAvailable() {
		return macFeaturesAvailable(platform.current);
	}

	async loadNotesFolders() {
		if (this.notesLoading || this.job || !this.notesAvailable) return;
		this.notesLoading = true;
		this.notesError = '';
		try {
			this.notesFolders = await this.commands.appleNotesFolders();
		} catch (reason) {
			this.notesError = String(reason);
		} finally {
			this.notesLoading = false;
		}
	}

	async importNotes() {
		if (this.job || !this.notesAvailable) return;
		this.dataResult = null;
		const folder = this.notesFolder;
		// No folder given means every note.
		await this.#startJob('import', () => this.commands.importAppleNotes(folder === '' ? undefined : folder));
	}

	async cancelJob() {
		try {
			await this.commands.dataCancel();
		} catch {
			// The job's "done" event reports the outcome.
		}
	}

	dataEvent(event: DataEvent) {
		if (!event || typeof event !== 'object') return;
		if (event.event === 'progress') {
			this.progress = progressText(event);
		} else if (event.event === 'done') {
			this.job = null;
			this.progress = '';
			this.dataResult = doneResult(event);
		}
	}

	// Diagnostics

	async exportDiagnostics() {
		if (this.diagnosticsBusy) return;
		const target = await this.dialogs.saveAs('Korvane-Diagnose.txt').catch(() => null);
		if (!target) return;
		this.diagnosticsBusy = true;
		this.diagnosticsResult = null;
		try {
			const written = await this.commands.exportDiagnostics(target);
			this.diagnosticsResult = { ok: true, text: t('settings.diagnosticsDone') };
			await this.dialogs.revealInFileManager(typeof written === 'string' ? written : target).catch(() => {});
		} catch (reason) {
			this.diagnosticsResult = { ok: false, text: String(reason) };
		} finally {
			this.diagnosticsBusy = false;
		}
	}

	// Software updates

	async checkUpdate() {
		if (this.updateBusy) return;
		this.updateBusy = true;
		this.updateResult = null;
		this.update = null;
		try {
			await this.commands.ensureUpdaterTempDir().catch(() => {});
			const found = await this.commands.updaterCheck();
			if (found && typeof found === 'object') this.update = found;
			else this.updateResult = { ok: true, text: t('settings.updateNone') };
		} catch (reason) {
			this.updateResult = failedUpdate(reason, 'settings.updateCheckFailed');
		} finally {
			this.updateBusy = false;
		}
	}

	async installUpdate() {
		const update = this.update;
		if (!update || this.updateBusy) return;
		this.updateBusy = true;
		this.updatePercent = 0;
		this.updateResult = null;
		const progress = new DownloadProgress();
		let stop: Unlisten | undefined;
		try {
			await this.commands.ensureUpdaterTempDir().catch(() => {});
			await this.commands.armUpdateVerification(update.version).catch(() => {});
			stop = await this.events
				.onUpdaterProgress((step) => (this.updatePercent = progress.apply(step)))
				.catch(() => undefined);
			await this.commands.updaterDownloadAndInstall();
			// Stays busy: the program restarts.
			await this.commands.processRestart();
		} catch (reason) {
			this.updateResult = failedUpdate(reason, 'settings.updateInstallFailed');
			this.updatePercent = null;
			this.updateBusy = false;
		} finally {
			stop?.();
		}
	}
}
