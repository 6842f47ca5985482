// The onboarding wizard's decisions on the settings record: which choices a record opens with,
// the profiles and endpoints a setup writes, and the texts of its progress. Pure functions.
import { newProfile } from '$lib/profiles';
import type { AiEndpoint, GbrainProfile, ScopeBinding, Settings } from '$lib/types';

export type BrainChoice = 'local' | 'remote';
export type AiChoice = 'anthropic' | 'free' | 'bundled' | 'none' | 'azure';

/** An "install-local-brain-progress" or "local-search-progress" payload. */
export interface Progress {
	phase: string;
	pct: number;
	note: string;
}

export const steps = ['onboarding.stepWelcome', 'onboarding.stepBrain', 'onboarding.stepAi', 'onboarding.stepFirstPush'];

export const links = {
	openRouterApi: 'https://openrouter.ai/api/v1',
	openRouterKeys: 'https://openrouter.ai/settings/keys',
	llmGatewayApi: 'https://api.llmgateway.io/v1',
	llmGatewayHome: 'https://llmgateway.io',
	anthropicKeys: 'https://console.anthropic.com/settings/keys'
};

export const freeModel = 'openrouter/free';

const isStdio = (url: unknown) => typeof url === 'string' && url.trim().startsWith('stdio:');

/** A progress payload read tolerantly; null when it is not an object. */
export function progressOf(payload: unknown): Progress | null {
	if (!payload || typeof payload !== 'object') return null;
	const p = payload as Record<string, unknown>;
	return {
		phase: typeof p.phase === 'string' ? p.phase : '',
		pct: typeof p.pct === 'number' ? p.pct : 0,
		note: typeof p.note === 'string' ? p.note : ''
	};
}

/** The first remote profile (a trimmed URL that is neither empty nor stdio) opens "remote". */
export function initialBrain(settings: Settings): { choice: BrainChoice; url: string; token: string } {
	const remote = (settings.gbrain_profiles ?? []).find((profile) => {
		const url = typeof profile.url === 'string' ? profile.url.trim() : '';
		return url !== '' && !url.startsWith('stdio:');
	});
	if (!remote) return { choice: 'local', url: '', token: '' };
	return { choice: 'remote', url: remote.url ?? '', token: remote.token ?? '' };
}

export interface AiStart {
	choice: AiChoice;
	anthropicKey: string;
	freeKey: string;
	freeBaseUrl: string;
	freeModel: string;
}

const endpointOf = (settings: Settings, id: string | undefined): AiEndpoint | undefined =>
	id ? (settings.ai_endpoints ?? []).find((endpoint) => endpoint.id === id) : undefined;

/** The AI choice a record opens with: the thinking binding first, then the processing one. */
export function initialAi(settings: Settings): AiStart {
	const start: AiStart = { choice: 'anthropic', anthropicKey: '', freeKey: '', freeBaseUrl: '', freeModel: '' };
	const thinking = settings.scope_thinking;
	const thinkingId = thinking?.endpoint_id ?? '';
	if (thinkingId === 'bundled') return { ...start, choice: 'bundled' };
	if (thinkingId !== '') {
		const endpoint = endpointOf(settings, thinkingId);
		return {
			...start,
			choice: 'free',
			freeKey: endpoint?.api_key ?? '',
			freeBaseUrl: endpoint?.base_url ?? '',
			freeModel: thinking?.model ?? ''
		};
	}
	const processing = endpointOf(settings, settings.scope_processing?.endpoint_id);
	if (processing?.provider === 'azure') return { ...start, choice: 'azure' };
	if (processing?.provider === 'claude' && (processing.api_key ?? '') !== '') {
		return { ...start, choice: 'anthropic', anthropicKey: processing.api_key };
	}
	return start;
}

export interface EndpointWish {
	provider: string;
	name: string;
	base_url?: string;
	api_key: string;
	model?: string;
}

/**
 * The id of an endpoint with the same provider, base URL and key (unless both are empty), else
 * of a new endpoint appended to the record.
 */
export function findOrCreateEndpoint(settings: Settings, wish: EndpointWish, newId: () => string): string {
	const baseUrl = wish.base_url ?? '';
	const endpoints = settings.ai_endpoints ?? [];
	if (baseUrl !== '' || wish.api_key !== '') {
		const found = endpoints.find(
			(endpoint) =>
				endpoint.provider === wish.provider &&
				(endpoint.base_url ?? '') === baseUrl &&
				(endpoint.api_key ?? '') === wish.api_key
		);
		if (found) return found.id;
	}
	const endpoint: AiEndpoint = {
		id: newId(),
		name: wish.name,
		provider: wish.provider,
		base_url: baseUrl,
		api_key: wish.api_key,
		auth_token: '',
		model: wish.model ?? ''
	};
	settings.ai_endpoints = [...endpoints, endpoint];
	return endpoint.id;
}

/** Points the first stdio profile (or a new "Lokales Brain") at the URL and makes it the default. */
export function useLocalProfile(settings: Settings, stdioUrl: string, newId: () => string): string {
	const profiles = settings.gbrain_profiles ?? [];
	let profile: GbrainProfile | undefined = profiles.find((candidate) => isStdio(candidate.url));
	if (profile) {
		profile.url = stdioUrl;
	} else {
		profile = newProfile(newId(), 'Lokales Brain', stdioUrl);
		settings.gbrain_profiles = [...profiles, profile];
	}
	settings.default_gbrain = profile.id;
	return profile.id;
}

/** Fills the first non-stdio profile (or a new "Remote-Gbrain") and makes it the default. */
export function useRemoteProfile(settings: Settings, url: string, token: string, newId: () => string): string {
	const profiles = settings.gbrain_profiles ?? [];
	let profile: GbrainProfile | undefined = profiles.find((candidate) => !isStdio(candidate.url ?? ''));
	if (!profile) {
		profile = newProfile(newId(), 'Remote-Gbrain');
		settings.gbrain_profiles = [...profiles, profile];
	}
	profile.url = url.trim();
	profile.token = token.trim();
	settings.default_gbrain = profile.id;
	return profile.id;
}

/** The local-search bindings a local setup leaves: "local" with local search, empty without. */
export function localSearchBindings(settings: Settings, withLocalSearch: boolean) {
	const bound = (): ScopeBinding => ({ endpoint_id: withLocalSearch ? 'local' : '', model: '' });
	settings.scope_embeddings = bound();
	settings.scope_reranker = bound();
}

/** The translation key of a brain installation phase. */
export const phaseKey = (phase: string) => `onboarding.brainInstall.${phase}`;

/** What the local setup button reads. */
export function localButtonText(
	state: {
		busy: boolean;
		initialized: boolean;
		brain: Progress | null;
		search: Progress | null;
		macos: boolean;
	},
	t: (key: string) => string
): string {
	if (state.busy) {
		if (state.search) return `${state.search.note} …`;
		if (state.brain && state.brain.phase !== '' && state.brain.phase !== 'done') {
			return `${t(phaseKey(state.brain.phase))} …`;
		}
		return 'Richte ein … (kann einige Minuten dauern)';
	}
	if (state.initialized) return 'Erneut prüfen';
	return t(state.macos ? 'onboarding.step2SetupMac' : 'onboarding.step2SetupOther');
}

/** The local-search result suffix and the whole ok text of a local setup. */
export function localSetupText(answer: string, withLocalSearch: boolean): string {
	return `${answer} — als Standard gesetzt.${withLocalSearch ? ' Lokale Suche ist aktiv.' : ''}`;
}

/** The download button of the offline choice while it runs. */
export function downloadButtonText(progress: { pct: number; note: string } | null, seen: boolean): string {
	if (progress && seen) return `${progress.note} · ${progress.pct} %`;
	return 'Lade …';
}
