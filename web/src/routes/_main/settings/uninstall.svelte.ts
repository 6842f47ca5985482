// The uninstall panel's steps: idle → (plan) confirm → (remove) removing → done; a cancel goes
// back to idle, a failed removal back to confirm. The local brain is an opt-in of its own.
import * as defaultCommands from '$lib/commands';
import type { UninstallItem } from '$lib/types';

export type UninstallPhase = 'idle' | 'confirm' | 'removing' | 'done';

export type UninstallCommands = Pick<typeof defaultCommands, 'uninstallPlan' | 'uninstallPerform' | 'quitApp'>;

export class UninstallState {
	phase = $state<UninstallPhase>('idle');
	items = $state<UninstallItem[]>([]);
	includeBrainData = $state(false);
	failed = $state<string[]>([]);
	error = $state('');
	readonly commands: UninstallCommands;

	constructor(commands: UninstallCommands = defaultCommands) {
		this.commands = commands;
	}

	/** The present items that are removed anyway. */
	get listed(): UninstallItem[] {
		return this.items.filter((item) => item.present && !item.optional);
	}

	/** The first present optional item: the local brain's opt-in. */
	get optionalItem(): UninstallItem | undefined {
		return this.items.find((item) => item.present && item.optional);
	}

	async plan() {
		this.error = '';
		this.includeBrainData = false;
		try {
			this.items = await this.commands.uninstallPlan();
			this.phase = 'confirm';
		} catch (reason) {
			this.error = String(reason);
		}
	}

	cancel() {
		this.phase = 'idle';
	}

	async perform() {
		if (this.phase !== 'confirm') return;
		this.phase = 'removing';
		this.error = '';
		try {
			const answer = await this.commands.uninstallPerform(this.optionalItem ? this.includeBrainData : false);
			this.failed = answer.failed;
			this.phase = 'done';
		} catch (reason) {
			this.error = String(reason);
			this.phase = 'confirm';
		}
	}

	async quit() {
		await this.commands.quitApp();
	}
}
