// The insight sections' actions: a report's test run, the digest shown and exported now, the
// dream cycle run now. Every button is single-flight; each shows its command's answer.
import { labels, t } from '$lib/i18n.svelte';
import type { LineResult } from './data';
import { answerText, reportRunArgs, reportRunResult, type ScheduledReport } from './insights';
import type { SettingsState } from './state.svelte';

const nowSeconds = () => Math.floor(Date.now() / 1000);

export class InsightsState {
	reportRunning = $state<string | null>(null);
	reportResults = $state<Record<string, LineResult>>({});
	digestBusy = $state(false);
	digestResult = $state<LineResult | null>(null);
	exportBusy = $state(false);
	exportResult = $state<LineResult | null>(null);
	dreamBusy = $state(false);
	dreamResult = $state<LineResult | null>(null);

	readonly view: SettingsState;

	constructor(view: SettingsState) {
		this.view = view;
	}

	async testReport(report: ScheduledReport) {
		if (this.reportRunning !== null) return;
		const { commands, dialogs } = this.view;
		this.reportRunning = report.id;
		delete this.reportResults[report.id];
		const args = reportRunArgs(this.view.record, report);
		try {
			const answer = await commands.runReportNow(
				args.profile,
				args.id,
				args.label,
				args.question,
				args.webhookUrl,
				args.kind,
				args.frequency
			);
			const result = reportRunResult(answer, t);
			this.reportResults[report.id] = { ok: result.ok, text: result.text };
			if (result.path !== '') void dialogs.revealInFileManager(result.path).catch(() => {});
			this.view.reportDelivery = await commands.reportDeliveryStatus().catch(() => ({}));
		} catch (reason) {
			this.reportResults[report.id] = { ok: false, text: String(reason) };
		} finally {
			this.reportRunning = null;
		}
	}

	async showDigest() {
		if (this.digestBusy) return;
		this.digestBusy = true;
		this.digestResult = null;
		try {
			await this.view.saveFirst(async () => {
				try {
					const answer = await this.view.commands.runDigestNow();
					this.digestResult = { ok: true, text: answerText(answer) };
					this.view.digestLastRun = nowSeconds();
				} catch (reason) {
					this.digestResult = { ok: false, text: String(reason) };
				}
			});
		} finally {
			this.digestBusy = false;
		}
	}

	async exportDigest() {
		if (this.exportBusy) return;
		this.exportBusy = true;
		this.exportResult = null;
		try {
			const path = await this.view.commands.exportDigestMarkdown();
			await this.view.dialogs.revealInFileManager(path).catch(() => {});
			this.exportResult = { ok: true, text: t('digestNotify.exported', labels()) };
		} catch (reason) {
			this.exportResult = { ok: false, text: String(reason) };
		} finally {
			this.exportBusy = false;
		}
	}

	async runDream(dryRun: boolean) {
		if (this.dreamBusy) return;
		this.dreamBusy = true;
		this.dreamResult = null;
		try {
			const answer = await this.view.commands.runDream(dryRun);
			this.dreamResult = { ok: true, text: answerText(answer) };
			if (!dryRun) this.view.dreamLastRun = nowSeconds();
		} catch (reason) {
			this.dreamResult = { ok: false, text: String(reason) };
		} finally {
			this.dreamBusy = false;
		}
	}
}
