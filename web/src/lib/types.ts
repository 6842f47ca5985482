// Shapes of the JSON that commands answer and events carry, as far as the interface reads them.
// Keys the interface does not read travel along untyped.

/** One knowledge base the engine can reach. */
export interface GbrainProfile {
	id: string;
	name: string;
	url?: string;
	[key: string]: unknown;
}

/** The settings document; read whole with get_settings and written back whole. */
export interface Settings {
	gbrain_profiles?: GbrainProfile[];
	default_gbrain?: string;
	auto_push_enabled?: boolean;
	auto_push_seconds?: number;
	onboarding_done?: boolean;
	language?: string;
	context_chip_enabled?: boolean;
	context_chip_shortcut?: string;
	local_search_offer_dismissed?: boolean;
	embedding_provider?: string;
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
