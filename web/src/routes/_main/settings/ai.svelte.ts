// The AI sections' view state and actions: endpoint cards with their tests and the deletion
// guard, the assignments with their "Übernehmen" flows, the built-in model and Ollama checks.
import { t } from '$lib/i18n.svelte';
import { binding, newId, plainCopy } from '$lib/settings';
import type { EmbeddingPlan, OllamaStatus, Settings } from '$lib/types';
import {
	deleteEndpoint,
	dimensionsAfterSwitch,
	effectiveEmbeddingModel,
	embeddingProvider,
	newEndpoint,
	newRule
} from './ai';
import type { LineResult } from './data';
import type { SettingsState } from './state.svelte';

export interface TestState {
	busy: boolean;
	result: LineResult | null;
}

export class AiState {
	openEndpoint = $state<string | null>(null);
	tests = $state<Record<string, TestState>>({});
	/** The endpoint whose deletion was refused; its card carries the message. */
	refusedDelete = $state<string | null>(null);
	altToken = $state<Record<string, boolean>>({});

	bundled = $state<{ model: boolean; running: boolean } | null>(null);
	bundledDownloading = $state(false);
	bundledProgress = $state<{ pct: number; note: string } | null>(null);
	bundledProgressSeen = $state(false);
	#bundledSubscribed = false;

	ollama = $state<OllamaStatus | null>(null);
	pullBusy = $state(false);

	plan = $state<EmbeddingPlan | null>(null);
	thinkingBusy = $state(false);
	thinkingResult = $state<LineResult | null>(null);
	embeddingsBusy = $state(false);
	embeddingsResult = $state<LineResult | null>(null);
	rerankerBusy = $state(false);
	rerankerResult = $state<LineResult | null>(null);

	readonly view: SettingsState;

	constructor(view: SettingsState) {
		this.view = view;
		view.afterBrainStatus.push(() => void this.checkOllama());
		view.afterLoad.push(() => {
			if (binding(this.record, 'scope_thinking').endpoint_id === 'bundled') void this.checkBundled();
		});
	}

	get record(): Settings {
		return this.view.record;
	}

	get initialized(): boolean {
		return this.view.localBrain?.initialized === true;
	}

	// Endpoints

	toggleEndpoint(id: string) {
		this.openEndpoint = this.openEndpoint === id ? null : id;
	}

	addEndpoint() {
		const endpoint = newEndpoint(newId());
		this.record.ai_endpoints = [...(this.record.ai_endpoints ?? []), endpoint];
		this.openEndpoint = endpoint.id;
	}

	removeEndpoint(id: string) {
		if (!deleteEndpoint(this.record, id)) {
			this.refusedDelete = id;
			return;
		}
		this.refusedDelete = null;
		if (this.openEndpoint === id) this.openEndpoint = null;
	}

	/** Tests the endpoint as it is in the view, saved or not. */
	async testEndpoint(id: string) {
		if (this.tests[id]?.busy) return;
		this.tests[id] = { busy: true, result: null };
		try {
			const answer = await this.view.commands.testAi(plainCopy(this.record), id);
			this.tests[id] = { busy: false, result: { ok: true, text: answer } };
		} catch (reason) {
			this.tests[id] = { busy: false, result: { ok: false, text: String(reason) } };
		}
	}

	addRule() {
		this.record.filetype_rules = [...(this.record.filetype_rules ?? []), newRule(this.record)];
	}

	removeRule(index: number) {
		this.record.filetype_rules = (this.record.filetype_rules ?? []).filter((_, i) => i !== index);
	}

	// Thinking

	setThinking(id: string) {
		binding(this.record, 'scope_thinking').endpoint_id = id;
		this.thinkingResult = null;
		if (id === 'bundled') void this.checkBundled();
	}

	setThinkingModel(model: string) {
		const thinking = binding(this.record, 'scope_thinking');
		thinking.model = model;
		if (thinking.endpoint_id === 'bundled') this.record.synthesis_model = model;
	}

	async applyThinking() {
		if (this.thinkingBusy) return;
		this.thinkingBusy = true;
		this.thinkingResult = null;
		try {
			await this.view.saveFirst(async () => {
				this.thinkingResult = await lineOf(this.view.commands.setSynthesisModel());
			});
		} finally {
			this.thinkingBusy = false;
		}
	}

	async checkBundled() {
		if (!this.#bundledSubscribed) {
			this.#bundledSubscribed = true;
			await this.view.subscribe(() =>
				this.view.events.onTranscribeProgress((payload) => {
					const event = payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
					this.bundledProgress = {
						pct: typeof event.pct === 'number' ? event.pct : 0,
						note: typeof event.note === 'string' ? event.note : ''
					};
					this.bundledProgressSeen = true;
				})
			);
		}
		try {
			const status = await this.view.commands.transcribeStatus();
			this.bundled = status && typeof status === 'object'
				? { model: status.model === true, running: status.running === true }
				: null;
		} catch {
			this.bundled = null;
		}
	}

	async downloadBundled() {
		if (this.bundledDownloading) return;
		this.bundledDownloading = true;
		this.bundledProgress = { pct: 0, note: '' };
		this.bundledProgressSeen = false;
		try {
			await this.view.commands.installTranscription();
			await this.checkBundled();
			void this.view.commands.startTranscription().catch(() => {});
		} catch (reason) {
			this.thinkingResult = { ok: false, text: String(reason) };
		} finally {
			this.bundledDownloading = false;
			this.bundledProgress = null;
			this.bundledProgressSeen = false;
		}
	}

	// Embeddings

	get embeddingsProvider(): string {
		return embeddingProvider(this.record, binding(this.record, 'scope_embeddings').endpoint_id);
	}

	setEmbeddings(id: string) {
		binding(this.record, 'scope_embeddings').endpoint_id = id;
		this.embeddingsResult = null;
		this.plan = null;
		this.record.embedding_dimensions = dimensionsAfterSwitch(
			embeddingProvider(this.record, id),
			this.record.embedding_dimensions
		);
		void this.checkOllama();
	}

	setEmbeddingsModel(model: string) {
		const embeddings = binding(this.record, 'scope_embeddings');
		embeddings.model = model;
		if (embeddings.endpoint_id === 'local') this.record.embedding_model = model;
	}

	async checkOllama() {
		const provider = this.embeddingsProvider;
		if (provider !== 'ollama') {
			this.ollama = null;
			return;
		}
		try {
			this.ollama = await this.view.commands.ollamaStatus(effectiveEmbeddingModel(this.record, provider));
		} catch {
			this.ollama = null;
		}
	}

	async pullModel() {
		if (this.pullBusy) return;
		this.pullBusy = true;
		try {
			this.embeddingsResult = await lineOf(
				this.view.commands.ollamaPullModel(effectiveEmbeddingModel(this.record, 'ollama'))
			);
			await this.checkOllama();
		} finally {
			this.pullBusy = false;
		}
	}

	async applyEmbeddings() {
		if (this.embeddingsBusy) return;
		this.embeddingsBusy = true;
		this.embeddingsResult = null;
		this.plan = null;
		try {
			await this.view.saveFirst(async () => {
				try {
					const plan = await this.view.commands.embeddingPlan();
					if (plan.mode !== 'noop') this.plan = plan;
					else this.embeddingsResult = { ok: true, text: t('settings.embedding.noChange') };
				} catch (reason) {
					this.embeddingsResult = { ok: false, text: String(reason) };
				}
			});
		} finally {
			this.embeddingsBusy = false;
		}
	}

	async confirmPlan() {
		if (!this.plan || this.embeddingsBusy) return;
		this.embeddingsBusy = true;
		try {
			const result = await lineOf(this.view.commands.setEmbeddingModel());
			this.plan = null;
			this.embeddingsResult = result;
			if (result.ok) {
				this.view.localBrain = await this.view.commands.localBrainStatus().catch(() => this.view.localBrain);
			}
		} finally {
			this.embeddingsBusy = false;
		}
	}

	cancelPlan() {
		this.plan = null;
	}

	// Reranker

	setReranker(id: string) {
		binding(this.record, 'scope_reranker').endpoint_id = id;
		this.rerankerResult = null;
	}

	async applyReranker() {
		if (this.rerankerBusy) return;
		this.rerankerBusy = true;
		this.rerankerResult = null;
		try {
			await this.view.saveFirst(async () => {
				this.rerankerResult = await lineOf(this.view.commands.setReranker());
			});
		} finally {
			this.rerankerBusy = false;
		}
	}
}

/** A command's answer as an ok line, its failure as an error line. */
async function lineOf(call: Promise<unknown>): Promise<LineResult> {
	try {
		return { ok: true, text: String((await call) ?? '') };
	} catch (reason) {
		return { ok: false, text: String(reason) };
	}
}
