// The settings record as the settings view and the onboarding work on it: its shape before the
// first load, the copy a save sends, and the ids of records a view creates.
import type { ScopeBinding, Settings } from '$lib/types';

const unbound = (): ScopeBinding => ({ endpoint_id: '', model: '' });

/** A record of the stored shape; stands in until get_settings answers and is never shown. */
export function placeholderSettings(): Settings {
	return {
		gbrain_profiles: [],
		default_gbrain: '',
		filetype_rules: [],
		claude_timeout: 600,
		auto_push_enabled: true,
		auto_push_seconds: 60,
		onboarding_done: false,
		language: 'system',
		watch_folders: [],
		question_templates: [],
		draft_templates: [],
		scheduled_reports: [],
		ai_endpoints: [],
		dream_cycle_enabled: false,
		digest_enabled: false,
		anomalies_enabled: true,
		digest_frequency: 'weekly',
		digest_include_contradictions: true,
		digest_include_followups: true,
		embedding_provider: 'none',
		embedding_dimensions: 0,
		mcp_http_enabled: true,
		mcp_http_port: 8765,
		mcp_http_bind_mode: 'localhost',
		context_chip_enabled: false,
		context_chip_shortcut: 'ctrl+alt+c',
		context_agent_enabled: false,
		context_agent_interval: 3,
		scope_processing: unbound(),
		scope_thinking: unbound(),
		scope_embeddings: unbound(),
		scope_reranker: unbound(),
		scope_transcription: { endpoint_id: 'local', model: '' }
	};
}

/**
 * A plain deep copy, detached from the view's reactive record: what a save or a test sends.
 * JSON keeps what the record can hold, an emptied number field's null included.
 */
export function plainCopy<T>(value: T): T {
	return JSON.parse(JSON.stringify(value)) as T;
}

/** The id of a record created in the view. */
export function newId(): string {
	return crypto.randomUUID();
}

/** The binding under `key`, created unbound when the record lacks it. */
export function binding(settings: Settings, key: ScopeKey): ScopeBinding {
	let found = settings[key];
	if (!found || typeof found !== 'object') {
		found = key === 'scope_transcription' ? { endpoint_id: 'local', model: '' } : unbound();
		settings[key] = found;
	}
	return found;
}

/** Gives the record every binding, so reading one later never has to create it. */
export function ensureBindings(settings: Settings): Settings {
	for (const key of scopeKeys) binding(settings, key);
	return settings;
}

export const scopeKeys = [
	'scope_processing',
	'scope_thinking',
	'scope_embeddings',
	'scope_reranker',
	'scope_transcription'
] as const;
export type ScopeKey = (typeof scopeKeys)[number];
