// The integrations panel's state: the statuses (read together, on creation, after each action
// and on demand), one action at a time with its result line, and the share-shortcut guide.
import * as defaultCommands from '$lib/commands';
import { revealInFileManager } from '$lib/dialogs';
import { t } from '$lib/i18n.svelte';
import { macFeaturesAvailable } from '$lib/platform';
import { platform } from '$lib/platform.svelte';
import { emptyStatuses, rowStatuses, type Statuses } from './integrations';

export const copiedForMs = 1800;

export interface IntegrationsServices {
	writeClipboard: (text: string) => Promise<void>;
	reveal: (path: string) => Promise<void>;
}

const browserServices: IntegrationsServices = {
	writeClipboard: (text) => navigator.clipboard.writeText(text),
	reveal: revealInFileManager
};

export type IntegrationCommands = typeof defaultCommands;

export class IntegrationsState {
	loading = $state(true);
	statuses = $state<Statuses>(emptyStatuses());
	running = $state<string | null>(null);
	result = $state<{ ok: boolean; text: string } | null>(null);
	guideShown = $state(false);
	shareCommand = $state('');
	copied = $state(false);
	readonly rows = $derived(rowStatuses(this.statuses, platform.current));
	readonly macFeatures = $derived(macFeaturesAvailable(platform.current));
	readonly commands: IntegrationCommands;
	readonly services: IntegrationsServices;
	#copiedTimer: ReturnType<typeof setTimeout> | undefined;

	constructor(commands: IntegrationCommands = defaultCommands, services: IntegrationsServices = browserServices) {
		this.commands = commands;
		this.services = services;
	}

	async load() {
		this.loading = true;
		const c = this.commands;
		try {
			const [quickAction, textService, printService, skill, mcp] = await Promise.all([
				c.quickActionStatus(),
				c.textServiceStatus(),
				c.printServiceStatus(),
				c.skillStatus(),
				c.mcpStatus()
			]);
			this.statuses = { quickAction, textService, printService, skill, mcp };
		} catch (reason) {
			this.result = { ok: false, text: String(reason) };
		} finally {
			this.loading = false;
		}
	}

	/** Runs one action unless another runs; a non-empty text answer is the ok line. */
	async run(key: string, action: () => Promise<string | null>) {
		if (this.running !== null) return;
		this.running = key;
		this.result = null;
		try {
			const answer = await action();
			this.result = { ok: true, text: answer || t('integrations.done') };
			await this.load();
		} catch (reason) {
			this.result = { ok: false, text: String(reason) };
		} finally {
			this.running = null;
		}
	}

	/** Runs an export and shows the file it wrote in the file manager. */
	runAndReveal(key: string, action: () => Promise<string>) {
		return this.run(key, async () => {
			const path = await action();
			if (path === '') return path;
			try {
				await this.services.reveal(path);
			} catch (reason) {
				// The file is written: only showing it failed, and the line says which.
				return t('integrations.revealFailed', { path, error: String(reason) });
			}
			return path;
		});
	}

	async toggleGuide() {
		if (!this.macFeatures) return;
		this.guideShown = !this.guideShown;
		if (!this.guideShown || this.shareCommand !== '') return;
		try {
			this.shareCommand = await this.commands.shareShortcutCommand();
		} catch (reason) {
			this.result = { ok: false, text: String(reason) };
		}
	}

	async copy() {
		if (this.shareCommand === '') return;
		try {
			await this.services.writeClipboard(this.shareCommand);
		} catch {
			return;
		}
		this.copied = true;
		clearTimeout(this.#copiedTimer);
		this.#copiedTimer = setTimeout(() => (this.copied = false), copiedForMs);
	}

	destroy() {
		clearTimeout(this.#copiedTimer);
	}
}
