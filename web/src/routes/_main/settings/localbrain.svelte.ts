// The local brain section's actions: the engine update, the health check and the schema view,
// each single-flight with its own result line.
import type { LineResult } from './data';
import type { SettingsState } from './state.svelte';

export class LocalBrainState {
	updateBusy = $state(false);
	updateResult = $state<LineResult | null>(null);
	doctorBusy = $state(false);
	doctorError = $state('');
	report = $state<unknown>(null);
	schemaBusy = $state(false);
	schemaError = $state('');
	schema = $state<unknown>(null);

	readonly view: SettingsState;

	constructor(view: SettingsState) {
		this.view = view;
	}

	async update() {
		if (this.updateBusy) return;
		this.updateBusy = true;
		this.updateResult = null;
		const c = this.view.commands;
		try {
			this.updateResult = { ok: true, text: await c.updateLocalBrain() };
			this.view.localBrain = await c.localBrainStatus().catch(() => this.view.localBrain);
		} catch (reason) {
			this.updateResult = { ok: false, text: String(reason) };
		} finally {
			this.updateBusy = false;
		}
	}

	async doctor() {
		if (this.doctorBusy) return;
		this.doctorBusy = true;
		this.doctorError = '';
		try {
			this.report = await this.view.commands.localBrainDoctor();
		} catch (reason) {
			this.report = null;
			this.doctorError = String(reason);
		} finally {
			this.doctorBusy = false;
		}
	}

	async showSchema() {
		if (this.schemaBusy) return;
		this.schemaBusy = true;
		this.schemaError = '';
		try {
			this.schema = await this.view.commands.brainSchema(this.view.record.default_gbrain ?? '');
		} catch (reason) {
			this.schema = null;
			this.schemaError = String(reason);
		} finally {
			this.schemaBusy = false;
		}
	}
}
