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
	/** Only in the full form: `file` is an absolute path of a file that is there to reveal. */
	file_exists?: boolean;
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

/** A JSON value as the engine printed it, passed on unchanged: its shape is the engine's own. */
export type EngineJson = null | boolean | number | string | EngineJson[] | { [key: string]: EngineJson };

/** What mcp_http_status and restart_mcp_http answer. */
export interface McpHttpStatus {
	enabled: boolean;
	running: boolean;
	url: string;
	port: number;
	protected: boolean;
	bind_mode: string;
	bind_error: string | null;
}

/** One line of the MCP access log as get_mcp_activity lists it (newest first); `id` is its line. */
export interface McpActivityItem {
	id?: number | string;
	ts?: string;
	tool?: string;
	method?: string;
	token_label?: string;
	query?: string;
	[key: string]: unknown;
}

/** What mcp_endpoints answers; `local_http_url` is empty while the HTTP server is off. */
export interface McpEndpoints {
	proxy_command: string;
	local_http_url: string;
	gbrain_url: string;
}

/** What mcp_status answers: where each assistant is there and whether it has the server. */
export interface McpClientStatus {
	desktop_available: boolean;
	desktop_configured: boolean;
	codex_available: boolean;
	codex_configured: boolean;
}

/** What skill_status answers. */
export interface SkillStatus {
	claude_installed: boolean;
	claude_current: boolean;
	codex_installed: boolean;
	codex_current: boolean;
	codex_available: boolean;
	claude_path: string;
}

/** What the status commands of the quick action, the text service and the print service answer. */
export interface ServiceStatus {
	installed: boolean;
	current: boolean;
}

/** One row of uninstall_plan. */
export interface UninstallItem {
	key: string;
	detail: string;
	present: boolean;
	optional: boolean;
}

/** What uninstall_perform answers: the keys removed, and "key: error" for each failure. */
export interface UninstallResult {
	removed: string[];
	failed: string[];
}

/** An open follow-up as followups_list lists it. */
export interface FollowupItem {
	id: string;
	slug: string;
	title: string;
	text: string;
	due: string;
	created: string;
	status: string;
	notified: boolean;
}

/** A report's last delivery (`when` in Unix seconds); report_delivery_status maps report ids to it. */
export interface DeliveryStatus {
	when: number;
	ok: boolean;
	detail: string;
}

/** What run_report_now answers: the file written and, with a webhook, how its post went. */
export interface ReportRunResult {
	path: string;
	webhook_ok: boolean | null;
	webhook_detail: string;
}

/** What digest_status answers (`last_run` in Unix seconds, null before the first). */
export interface DigestStatus {
	enabled: boolean;
	last_run: number | null;
	frequency: string;
}

/** What dream_status answers (`last_run` in Unix seconds, null before the first). */
export interface DreamStatus {
	available: boolean;
	enabled: boolean;
	last_run: number | null;
}

/** What aha_status answers. */
export interface AhaStatus {
	eligible: boolean;
}

/** What embedding_plan answers: what switching to the chosen embedding model does. */
export interface EmbeddingPlan {
	current_model: string | null;
	current_dims: number;
	new_model: string | null;
	new_dims: number;
	mode: 'noop' | 'reembed' | 'reinit' | 'disable';
	destructive: boolean;
}

/** The calendar's current event, as current_calendar_event answers it (null when there is none). */
export interface CalendarEvent {
	title: string;
	participants: string[];
}

/** An event of the coming week; `when` is the calendar's short date and time. */
export interface UpcomingCalendarEvent {
	title: string;
	when: string;
	participants: string[];
}

/** What push_meeting_attachment answers. */
export interface AttachmentPushResult {
	slug: string;
	name: string;
	chars: number;
	method: string;
}

/** What privacy_status answers: where each kind of model work runs ("local", "mixed", "cloud"). */
export interface PrivacyStatus {
	extraction: { default_provider: string };
	search: {
		state: 'local' | 'mixed' | 'cloud';
		embedding_provider: string;
		reranker_provider: string;
		embed_running: boolean;
		rerank_running: boolean;
	};
	synthesis: { state: 'local' | 'cloud'; provider: string; running: boolean };
}

/** What check_environment answers: the tools the program found on this machine. */
export interface EnvironmentCheck {
	quick_action_installed: boolean;
	quick_action_current: boolean;
	python_bundled: boolean;
	soffice: boolean;
	pdftotext: boolean;
	claude: boolean;
	brew: boolean;
	local_brain_runtime: 'bun' | 'bun_crashed' | 'node' | 'none';
	local_brain_runtime_reason: string;
	libreoffice_state: string;
	pdftotext_state: string;
}

/** What the brain view reads of the engine's brain_relations answer (the lists read tolerantly). */
export interface BrainRelations {
	links?: EngineJson;
	backlinks?: EngineJson;
}

/** What the tools read of the engine's backfill_titles answer: a dry run's count and samples, a run's count. */
export interface BackfillAnswer {
	candidates?: EngineJson;
	samples?: EngineJson;
	updated?: EngineJson;
}

/** What ollama_status answers: whether Ollama is there and has the model. */
export interface OllamaStatus {
	installed: boolean;
	model_present: boolean;
}
