// The state of the two set-up sheets of the main window: the brain setup and the local search
// offer. Each runs its install once per click, keeps the last progress event and shows the
// first failure's text; the commands are injected so tests can stand in for them.
import type * as Commands from '$lib/commands';
import {
	readProgress,
	withLocalDefault,
	withLocalSearch,
	withOfferDismissed,
	type InstallProgress
} from './setup';

type BrainCommands = Pick<typeof Commands, 'installLocalBrain' | 'localBrainStatus' | 'getSettings' | 'saveSettings'>;
type SearchCommands = Pick<
	typeof Commands,
	'installLocalSearch' | 'getSettings' | 'saveSettings' | 'setEmbeddingModel' | 'setReranker'
>;

export class BrainSetup {
	busy = $state(false);
	error = $state('');
	progress = $state<InstallProgress>({ phase: 'bun', pct: 0, note: '' });

	constructor(
		private readonly commands: BrainCommands,
		private readonly newId: () => string = () => crypto.randomUUID()
	) {}

	/** A progress event: taken only while an install runs. */
	onProgress(payload: unknown) {
		const progress = readProgress(payload);
		if (this.busy && progress) this.progress = progress;
	}

	/** Installs the local brain and makes a local profile the default; true when done. */
	async install(): Promise<boolean> {
		if (this.busy) return false;
		this.busy = true;
		this.error = '';
		this.progress = { phase: 'bun', pct: 0, note: '' };
		try {
			await this.commands.installLocalBrain();
			const status = await this.commands.localBrainStatus();
			const settings = await this.commands.getSettings();
			await this.commands.saveSettings(withLocalDefault(settings, status, this.newId));
			return true;
		} catch (reason) {
			this.error = String(reason);
			return false;
		} finally {
			this.busy = false;
		}
	}
}

export class LocalSearchOffer {
	busy = $state(false);
	error = $state('');
	progress = $state<InstallProgress | null>(null);

	constructor(private readonly commands: SearchCommands) {}

	onProgress(payload: unknown) {
		const progress = readProgress(payload);
		if (progress) this.progress = progress;
	}

	/** Installs local search, switches both assignments to it and applies them; true when done. */
	async setUp(): Promise<boolean> {
		if (this.busy) return false;
		this.busy = true;
		this.error = '';
		this.progress = null;
		try {
			await this.commands.installLocalSearch(true);
			const settings = await this.commands.getSettings();
			await this.commands.saveSettings(withLocalSearch(settings));
			await this.commands.setEmbeddingModel();
			await this.commands.setReranker();
			return true;
		} catch (reason) {
			this.error = String(reason);
			return false;
		} finally {
			this.busy = false;
		}
	}

	/** Marks the offer answered; a failure to load or save is dropped. */
	async dismiss() {
		try {
			const settings = await this.commands.getSettings();
			await this.commands.saveSettings(withOfferDismissed(settings));
		} catch {
			// The sheet closes anyway; the offer may come back.
		}
	}
}
