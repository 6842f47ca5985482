// The rules of the AI sections: providers and their labels, which endpoints each assignment
// offers, the embedding dimensions, and deleting an endpoint that an assignment may still use.
import { binding, scopeKeys } from '$lib/settings';
import type { AiEndpoint, FiletypeRule, Settings } from '$lib/types';

export const providers = ['claude', 'azure', 'openai', 'ollama', 'zeroentropy', 'voyage'] as const;

const providerKeys: Record<string, string> = {
	claude: 'endpoints.providerClaude',
	azure: 'endpoints.providerAzure',
	openai: 'endpoints.providerOpenai',
	ollama: 'endpoints.providerOllama',
	zeroentropy: 'endpoints.providerZe',
	voyage: 'endpoints.providerVoyage'
};

/** The provider's label through `t`; a provider the view does not know is shown as it is. */
export function providerLabel(provider: string, t: (key: string) => string): string {
	const key = providerKeys[provider];
	return key ? t(key) : provider;
}

/** Providers each assignment offers. */
export const offeredProviders = {
	processing: ['claude', 'azure'],
	thinking: ['openai', 'azure'],
	embeddings: ['openai', 'azure', 'ollama', 'zeroentropy', 'voyage'],
	reranker: ['zeroentropy']
} as const;

/**
 * The endpoints of the providers offered, in list order; the current choice stays among them
 * even when its provider is not offered (after a migration, say), so the select can show it.
 */
export function offeredEndpoints(
	endpoints: AiEndpoint[] | undefined,
	offered: readonly string[],
	current: string
): AiEndpoint[] {
	return (endpoints ?? []).filter(
		(endpoint) => offered.includes(endpoint.provider) || (current !== '' && endpoint.id === current)
	);
}

export const defaultEmbeddingModels: Record<string, string> = {
	ollama: 'nomic-embed-text',
	openai: 'text-embedding-3-large',
	azure: 'text-embedding-3-large',
	zeroentropy: 'zembed-1',
	voyage: 'voyage-3.5',
	local: 'bge-m3'
};

const dimensionChoicesOf: Record<string, { choices: number[]; fallback: number }> = {
	zeroentropy: { choices: [2560, 1280, 640, 320, 160, 80, 40], fallback: 2560 },
	voyage: { choices: [256, 512, 1024, 2048], fallback: 1024 },
	openai: { choices: [1536, 1024, 512], fallback: 1536 },
	azure: { choices: [1536, 1024, 512], fallback: 1536 }
};

/** The embeddings provider of a choice: "" and "local" stand for themselves. */
export function embeddingProvider(settings: Settings, endpointId: string): string {
	if (endpointId === '' || endpointId === 'local') return endpointId;
	return settings.ai_endpoints?.find((endpoint) => endpoint.id === endpointId)?.provider ?? '';
}

/** The model embeddings use: the typed one, else the provider's default. */
export function effectiveEmbeddingModel(settings: Settings, provider: string): string {
	const typed = binding(settings, 'scope_embeddings').model?.trim() ?? '';
	return typed !== '' ? typed : (defaultEmbeddingModels[provider] ?? '');
}

/** The dimensions the select offers, or none when the provider and model have no choice. */
export function dimensionChoices(provider: string, model: string): number[] | null {
	const found = dimensionChoicesOf[provider];
	if (!found) return null;
	if ((provider === 'openai' || provider === 'azure') && !model.startsWith('text-embedding-3')) {
		return null;
	}
	return found.choices;
}

/** Which extra fields the embeddings card shows for the provider and effective model. */
export function embeddingFields(provider: string, model: string) {
	return {
		ollamaStatus: provider === 'ollama',
		deployment: provider === 'azure',
		dimensions: dimensionChoices(provider, model)
	};
}

/**
 * The stored dimension after switching to `provider`. ZeroEntropy and Voyage keep a width that
 * is one of their own; OpenAI and Azure start at their default width; the rest store 0.
 */
export function dimensionsAfterSwitch(provider: string, stored: unknown): number {
	const found = dimensionChoicesOf[provider];
	if (!found) return 0;
	const keeps = provider === 'zeroentropy' || provider === 'voyage';
	return keeps && typeof stored === 'number' && found.choices.includes(stored) ? stored : found.fallback;
}

/** Whether one of the five assignments points at the endpoint. */
export function boundByAssignment(settings: Settings, endpointId: string): boolean {
	return scopeKeys.some((key) => binding(settings, key).endpoint_id === endpointId);
}

/**
 * Removes the endpoint and every file-type rule routed to it; refused (false, nothing changed)
 * while an assignment still uses it.
 */
export function deleteEndpoint(settings: Settings, endpointId: string): boolean {
	if (boundByAssignment(settings, endpointId)) return false;
	settings.ai_endpoints = (settings.ai_endpoints ?? []).filter((endpoint) => endpoint.id !== endpointId);
	settings.filetype_rules = (settings.filetype_rules ?? []).filter((rule) => rule.profile !== endpointId);
	return true;
}

export function newEndpoint(id: string): AiEndpoint {
	return { id, name: '', provider: 'claude', base_url: '', api_key: '', auth_token: '', model: '' };
}

/** A new rule routes to the processing endpoint, else the first Claude or Azure endpoint. */
export function newRule(settings: Settings): FiletypeRule {
	const processing = binding(settings, 'scope_processing').endpoint_id;
	const first = offeredEndpoints(settings.ai_endpoints, offeredProviders.processing, '')[0];
	return { suffixes: '', profile: processing || first?.id || '' };
}

/** A rule's endpoint label: the name with the model in parentheses when one is set. */
export function ruleEndpointLabel(endpoint: AiEndpoint): string {
	return endpoint.model ? `${endpoint.name} (${endpoint.model})` : endpoint.name;
}
