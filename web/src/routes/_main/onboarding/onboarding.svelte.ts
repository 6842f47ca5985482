// The onboarding wizard's state: the working record, the current step, each step's choices,
// busy flags, progress and result lines, and the actions behind its buttons. Commands, dialogs
// and events are injected, so tests drive it without the program.
import * as defaultCommands from '$lib/commands';
import * as defaultDialogs from '$lib/dialogs';
import { onInstallLocalBrainProgress, onLocalSearchProgress, onTranscribeProgress } from '$lib/events';
import { t } from '$lib/i18n.svelte';
import type { Unlisten } from '$lib/ipc';
import { macFeaturesAvailable } from '$lib/platform';
import { platform } from '$lib/platform.svelte';
import { ensureBindings, newId as defaultNewId, plainCopy } from '$lib/settings';
import type { LocalBrainStatus, Settings, SpeechStatus } from '$lib/types';
import {
	findOrCreateEndpoint,
	freeModel,
	initialAi,
	initialBrain,
	links,
	localSearchBindings,
	localSetupText,
	progressOf,
	steps,
	useLocalProfile,
	useRemoteProfile,
	type AiChoice,
	type BrainChoice,
	type Progress
} from './onboarding';

export type Commands = typeof defaultCommands;
export type Dialogs = typeof defaultDialogs;
export interface Events {
	onInstallLocalBrainProgress: typeof onInstallLocalBrainProgress;
	onLocalSearchProgress: typeof onLocalSearchProgress;
	onTranscribeProgress: typeof onTranscribeProgress;
}
export interface Outcome {
	ok: boolean;
	text: string;
}
export interface Callbacks {
	onDone: () => void;
	onOpenSettings: () => void;
	onPushFiles: (paths: string[]) => void;
}

const errorOf = (reason: unknown): Outcome => ({ ok: false, text: String(reason) });

export class OnboardingState {
	record = $state<Settings | null>(null);
	step = $state(0);
	status = $state<LocalBrainStatus | null>(null);

	brainChoice = $state<BrainChoice>('local');
	remoteUrl = $state('');
	remoteToken = $state('');
	withLocalSearch = $state(true);
	brainBusy = $state(false);
	brainProgress = $state<Progress | null>(null);
	searchProgress = $state<Progress | null>(null);
	brainResult = $state<Outcome | null>(null);

	aiChoice = $state<AiChoice>('anthropic');
	anthropicKey = $state('');
	freeKey = $state('');
	freeBaseUrl = $state('');
	freeModel = $state('');
	modelStatus = $state<SpeechStatus | null>(null);
	modelProgress = $state<{ pct: number; note: string } | null>(null);
	modelProgressSeen = $state(false);
	anthropicBusy = $state(false);
	anthropicResult = $state<Outcome | null>(null);
	freeBusy = $state(false);
	freeResult = $state<Outcome | null>(null);
	bundledBusy = $state(false);
	bundledResult = $state<Outcome | null>(null);

	// The three integrations are macOS services: elsewhere they are neither offered nor ticked.
	readonly integrationsOffered = macFeaturesAvailable(platform.current);
	quickAction = $state(this.integrationsOffered);
	textService = $state(this.integrationsOffered);
	printService = $state(this.integrationsOffered);
	preparing = $state(false);
	pushError = $state('');

	readonly commands: Commands;
	readonly dialogs: Dialogs;
	readonly events: Events;
	readonly callbacks: Callbacks;
	readonly newId: () => string;
	#listeners: Unlisten[] = [];
	#alive = true;
	#modelWatched = false;

	constructor(
		callbacks: Callbacks,
		commands: Commands = defaultCommands,
		dialogs: Dialogs = defaultDialogs,
		events: Events = { onInstallLocalBrainProgress, onLocalSearchProgress, onTranscribeProgress },
		newId: () => string = defaultNewId
	) {
		this.callbacks = callbacks;
		this.commands = commands;
		this.dialogs = dialogs;
		this.events = events;
		this.newId = newId;
	}

	get lastStep() {
		return steps.length - 1;
	}

	get initialized() {
		return this.status?.initialized === true;
	}

	async #subscribe(register: () => Promise<Unlisten>) {
		try {
			const stop = await register();
			if (this.#alive) this.#listeners.push(stop);
			else stop();
		} catch {
			// Without the subscription the step shows no progress.
		}
	}

	async start() {
		await this.#subscribe(() =>
			this.events.onLocalSearchProgress((payload) => (this.searchProgress = progressOf(payload)))
		);
		await this.#subscribe(() =>
			this.events.onInstallLocalBrainProgress((payload) => {
				if (this.brainBusy) this.brainProgress = progressOf(payload);
			})
		);
		let record: Settings;
		try {
			record = ensureBindings(await this.commands.getSettings());
		} catch {
			return; // stays on "Prüfe Umgebung …"
		}
		this.status = await this.commands.localBrainStatus().catch(() => null);
		const brain = initialBrain(record);
		this.brainChoice = brain.choice;
		this.remoteUrl = brain.url;
		this.remoteToken = brain.token;
		const ai = initialAi(record);
		this.aiChoice = ai.choice;
		this.anthropicKey = ai.anthropicKey;
		this.freeKey = ai.freeKey;
		this.freeBaseUrl = ai.freeBaseUrl;
		this.freeModel = ai.freeModel;
		this.record = record;
		if (ai.choice === 'bundled') void this.checkModel();
	}

	destroy() {
		this.#alive = false;
		this.#listeners.splice(0).forEach((stop) => stop());
	}

	back() {
		if (this.step > 0) this.step -= 1;
	}

	next() {
		if (this.step < this.lastStep) this.step += 1;
	}

	async #save() {
		if (this.record) await this.commands.saveSettings(plainCopy(this.record));
	}

	// Brain

	async setupLocal() {
		const record = this.record;
		if (!record || this.brainBusy) return;
		this.brainBusy = true;
		this.brainResult = null;
		this.searchProgress = null;
		this.brainProgress = { phase: 'bun', pct: 0, note: '' };
		const withSearch = this.withLocalSearch;
		try {
			localSearchBindings(record, withSearch);
			await this.#save();
			if (withSearch) await this.commands.installLocalSearch(true);
			const answer = await this.commands.installLocalBrain();
			const status = await this.commands.localBrainStatus();
			this.status = status;
			useLocalProfile(record, String(status?.stdio_url ?? ''), this.newId);
			await this.#save();
			this.brainResult = { ok: true, text: localSetupText(answer, withSearch) };
		} catch (reason) {
			this.brainResult = errorOf(reason);
		} finally {
			this.brainBusy = false;
			this.brainProgress = null;
			this.searchProgress = null;
		}
	}

	async setupRemote() {
		const record = this.record;
		if (!record || this.brainBusy || this.remoteUrl.trim() === '') return;
		this.brainBusy = true;
		this.brainResult = null;
		try {
			const id = useRemoteProfile(record, this.remoteUrl, this.remoteToken, this.newId);
			await this.#save();
			const answer = await this.commands.testConnection(plainCopy(record), id);
			this.brainResult = { ok: true, text: answer };
		} catch (reason) {
			this.brainResult = errorOf(reason);
		} finally {
			this.brainBusy = false;
		}
	}

	// AI

	chooseAi(choice: AiChoice) {
		this.aiChoice = choice;
		if (choice === 'bundled') void this.checkModel();
	}

	async saveAnthropic() {
		const record = this.record;
		const key = this.anthropicKey.trim();
		if (!record || this.anthropicBusy || key === '') return;
		this.anthropicBusy = true;
		this.anthropicResult = null;
		try {
			const id = findOrCreateEndpoint(record, { provider: 'claude', name: 'Claude', api_key: key }, this.newId);
			record.scope_processing = { endpoint_id: id, model: '' };
			await this.#save();
			const answer = await this.commands.testAi(plainCopy(record), id);
			this.anthropicResult = { ok: true, text: answer };
		} catch (reason) {
			this.anthropicResult = errorOf(reason);
		} finally {
			this.anthropicBusy = false;
		}
	}

	async openRouter() {
		this.freeBaseUrl = links.openRouterApi;
		if (this.freeModel.trim() === '') this.freeModel = freeModel;
		await this.dialogs.openUrl(links.openRouterKeys).catch(() => {});
	}

	async openLlmGateway() {
		this.freeBaseUrl = links.llmGatewayApi;
		await this.dialogs.openUrl(links.llmGatewayHome).catch(() => {});
	}

	async openAnthropicConsole() {
		await this.dialogs.openUrl(links.anthropicKeys).catch(() => {});
	}

	async activateFree() {
		const record = this.record;
		const key = this.freeKey.trim();
		if (!record || this.freeBusy || key === '') return;
		this.freeBusy = true;
		this.freeResult = null;
		try {
			const baseUrl = this.freeBaseUrl.trim() || links.openRouterApi;
			const model = this.freeModel.trim() || freeModel;
			const id = findOrCreateEndpoint(
				record,
				{ provider: 'openai', name: t('onboarding.freeGatewayName'), base_url: baseUrl, api_key: key },
				this.newId
			);
			record.scope_thinking = { endpoint_id: id, model };
			await this.#save();
			if (this.initialized) await this.commands.setSynthesisModel();
			this.freeResult = { ok: true, text: 'Kostenloses Denken eingerichtet.' };
		} catch (reason) {
			this.freeResult = errorOf(reason);
		} finally {
			this.freeBusy = false;
		}
	}

	get modelPresent() {
		return this.modelStatus?.model === true;
	}

	async checkModel() {
		if (!this.#modelWatched) {
			this.#modelWatched = true;
			await this.#subscribe(() =>
				this.events.onTranscribeProgress((payload) => {
					const progress = progressOf(payload);
					if (!progress) return;
					this.modelProgress = { pct: progress.pct, note: progress.note };
					this.modelProgressSeen = true;
				})
			);
		}
		this.modelStatus = await this.commands.transcribeStatus().catch(() => null);
	}

	async setupOffline() {
		const record = this.record;
		if (!record || this.bundledBusy) return;
		this.bundledBusy = true;
		this.bundledResult = null;
		this.modelProgress = { pct: 0, note: '' };
		this.modelProgressSeen = false;
		try {
			await this.commands.installTranscription();
			record.scope_thinking = { endpoint_id: 'bundled', model: '' };
			await this.#save();
			await this.checkModel();
			void this.commands.startTranscription().catch(() => {});
			if (this.initialized) await this.commands.setSynthesisModel();
			this.bundledResult = { ok: true, text: t('onboarding.bundledOfflineSuccess') };
		} catch (reason) {
			this.bundledResult = errorOf(reason);
		} finally {
			this.bundledBusy = false;
			this.modelProgress = null;
			this.modelProgressSeen = false;
		}
	}

	// First push and finish

	/** Tries the ticked integrations, then stores `onboarding_done`; false when that save failed. */
	async #finish(): Promise<boolean> {
		const record = this.record;
		if (!record) return false;
		const c = this.commands;
		if (this.integrationsOffered) {
			if (this.quickAction) await c.installQuickAction().catch(() => {});
			if (this.textService) await c.installTextService().catch(() => {});
			if (this.printService) await c.installPrintService().catch(() => {});
		}
		record.onboarding_done = true;
		try {
			await this.#save();
		} catch (reason) {
			this.pushError = String(reason);
			return false;
		}
		return true;
	}

	async finish() {
		this.pushError = '';
		if (await this.#finish()) this.callbacks.onDone();
	}

	async tryExample() {
		if (this.preparing) return;
		this.preparing = true;
		this.pushError = '';
		try {
			const path = await this.commands.createExampleDocument();
			if (await this.#finish()) this.callbacks.onPushFiles([path]);
		} catch (reason) {
			this.pushError = String(reason);
		} finally {
			this.preparing = false;
		}
	}

	async chooseOwnFiles() {
		if (this.preparing) return;
		const paths = await this.dialogs.chooseFiles().catch(() => [] as string[]);
		if (paths.length === 0) return;
		this.pushError = '';
		if (await this.#finish()) this.callbacks.onPushFiles(paths);
	}
}
