// Shapes of the JSON that commands answer and events carry, as far as the interface reads them.
// Keys the interface does not read travel along untyped.

/** One knowledge base the engine can reach. */
export interface GbrainProfile {
	id: string;
	name: string;
	url?: string;
	token?: string;
	anthropic_api_key?: string;
	auth_mode?: string;
	oauth_token_endpoint?: string;
	oauth_client_id?: string;
	oauth_client_secret_ref?: string;
	allow_self_signed?: boolean;
	[key: string]: unknown;
}

/** A model provider's access, entered once and bound to purposes by the scope bindings. */
export interface AiEndpoint {
	id: string;
	name: string;
	provider: string;
	base_url: string;
	api_key: string;
	auth_token: string;
	model: string;
	[key: string]: unknown;
}

/** Which endpoint serves a purpose; besides endpoint ids "", "local" and "bundled" occur. */
export interface ScopeBinding {
	endpoint_id: string;
	model: string;
	[key: string]: unknown;
}

/** Files whose suffix is listed go to the processing endpoint `profile`. */
export interface FiletypeRule {
	suffixes: string;
	profile: string;
	[key: string]: unknown;
}

export interface WatchFolder {
	path: string;
	auto_push: boolean;
	gbrain_profile: string;
	[key: string]: unknown;
}

/** The settings document; read whole with get_settings and written back whole. */
export interface Settings {
	gbrain_profiles?: GbrainProfile[];
	default_gbrain?: string;
	auto_push_enabled?: boolean;
	/** Null when the field was emptied: the save refuses it. */
	auto_push_seconds?: number | null;
	onboarding_done?: boolean;
	language?: string;
	context_chip_enabled?: boolean;
	context_chip_shortcut?: string;
	local_search_offer_dismissed?: boolean;
	embedding_provider?: string;
	claude_timeout?: number | null;
	watch_folders?: WatchFolder[];
	filetype_rules?: FiletypeRule[];
	ai_endpoints?: AiEndpoint[];
	scope_processing?: ScopeBinding;
	scope_thinking?: ScopeBinding;
	scope_embeddings?: ScopeBinding;
	scope_reranker?: ScopeBinding;
	scope_transcription?: ScopeBinding;
	synthesis_model?: string;
	embedding_model?: string;
	embedding_deployment?: string;
	embedding_dimensions?: number;
	reranker_url?: string;
	[key: string]: unknown;
}

/** Where a field of a preview was found in its content, counted in code points. */
export interface SourceSpan {
	start: number;
	end: number;
	confidence?: string;
}

/** One line of a push session's event stream; `session` is added by the program. */
export interface EngineEvent {
	event?: string;
	session?: number;
	file?: string;
	name?: string;
	slug?: string;
	method?: string;
	chars?: number;
	error?: string;
	aborted?: boolean;
	content?: string;
	detected_type?: string;
	entity_name?: string;
	detected_priority?: boolean;
	source_spans?: Record<string, SourceSpan | undefined>;
	[key: string]: unknown;
}

/** An entry of the push history as get_history lists it. */
export interface HistoryEntry {
	id: number;
	ts: number;
	file?: string | null;
	name?: string | null;
	slug?: string | null;
	method?: string | null;
	chars?: number | null;
	status: string;
	error?: string | null;
	aborted?: boolean | null;
	gbrain?: string | null;
	has_content?: boolean;
	has_retry?: boolean;
	/** Only in the full form of get_history_entry. */
	content?: string | null;
	[key: string]: unknown;
}

/** What local_brain_status answers. */
export interface LocalBrainStatus {
	bun?: boolean;
	gbrain?: boolean;
	initialized?: boolean;
	version?: string | null;
	runtime?: string;
	stdio_url?: string;
	[key: string]: unknown;
}

/** One brain's part of an answer over all brains. */
export interface ProfileAnswer {
	profile: string;
	name: string;
	ok: boolean;
	answer?: string;
	error?: string;
}

/** A path handed over by take_startup_files, with where it came from when the program says so. */
export interface StartupFile {
	path: string;
	/** "deep-link" for a file queued by a korvane://push link. */
	origin?: string;
}

/** What transcribe_status answers: the bundled speech server's files and whether it runs. */
export interface SpeechStatus {
	binary: boolean;
	model: boolean;
	running: boolean;
}

/** The capture-source status of icloud_inbox_status. */
export interface FeatureStatus {
	key?: string;
	available: boolean;
	reason_de?: string | null;
	reason_en?: string | null;
	path?: string | null;
	[key: string]: unknown;
}

/** An update the feed offers, as updater.check answers it. */
export interface UpdateInfo {
	version: string;
	currentVersion?: string;
	body?: string | null;
	date?: string | null;
}

/** One step of an update's download. */
export interface UpdateProgressEvent {
	event: 'Started' | 'Progress' | 'Finished' | string;
	data?: { contentLength?: number | null; chunkLength?: number } | null;
}

/** What consume_update_verification answers after an update's restart. */
export interface UpdateVerification {
	outcome: string;
	expected?: string | null;
	actual?: string | null;
}

/** A line of a data job's output, relayed as "data-event". */
export interface DataEvent {
	event?: string;
	phase?: string;
	done?: number;
	total?: number;
	current?: string;
	ok?: number;
	failed?: number;
	empty?: number;
	target?: string;
	aborted?: boolean;
	[key: string]: unknown;
}
