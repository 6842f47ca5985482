// The uninstall panel's steps: idle → (plan) confirm → (remove) removing → done; a cancel goes
// back to idle, a failed removal back to confirm. The local brain is an opt-in of its own.
import * as defaultCommands from '$lib/commands';

export type UninstallPhase = 'idle' | 'confirm' | 'removing' | 'done';

export interface PlanItem {
	key: string;
	detail: string;
	present: boolean;
	optional: boolean;
}

export type UninstallCommands = Pick<typeof defaultCommands, 'uninstallPlan' | 'uninstallPerform' | 'quitApp'>;

function asItems(answer: unknown): PlanItem[] {
	if (!Array.isArray(answer)) return [];
	return answer
		.filter((item) => item && typeof item === 'object')
		.map((item) => ({
			key: String(item.key ?? ''),
			detail: String(item.detail ?? ''),
			present: item.present === true,
			optional: item.optional === true
		}));
}

export class UninstallState {
	phase = $state<UninstallPhase>('idle');
	items = $state<PlanItem[]>([]);
	includeBrainData = $state(false);
	failed = $state<string[]>([]);
	error = $state('');
	readonly commands: UninstallCommands;

	constructor(commands: UninstallCommands = defaultCommands) {
		this.commands = commands;
	}

	/** The present items that are removed anyway. */
	get listed(): PlanItem[] {
		return this.items.filter((item) => item.present && !item.optional);
	}

	/** The first present optional item: the local brain's opt-in. */
	get optionalItem(): PlanItem | undefined {
		return this.items.find((item) => item.present && item.optional);
	}

	async plan() {
		this.error = '';
		this.includeBrainData = false;
		try {
			this.items = asItems(await this.commands.uninstallPlan());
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
			const answer = (await this.commands.uninstallPerform(this.optionalItem ? this.includeBrainData : false)) as {
				failed?: unknown;
			} | null;
			this.failed = Array.isArray(answer?.failed) ? answer.failed.map(String) : [];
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
