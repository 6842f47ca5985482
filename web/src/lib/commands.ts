// One wrapper per program command the interface calls, each sending its arguments under the keys
// the program reads. Views call these and never build a command name or an argument object.
import { invoke, invokeEarly } from './ipc';
import type {
	AhaStatus,
	AttachmentPushResult,
	BackfillAnswer,
	BrainRelations,
	CalendarEvent,
	DeliveryStatus,
	DigestStatus,
	DreamStatus,
	EmbeddingPlan,
	EngineJson,
	EnvironmentCheck,
	FeatureStatus,
	FollowupItem,
	HistoryEntry,
	LocalBrainStatus,
	McpActivityItem,
	McpClientStatus,
	McpEndpoints,
	McpHttpStatus,
	OllamaStatus,
	PrivacyStatus,
	ProfileAnswer,
	ReportRunResult,
	ServiceStatus,
	Settings,
	SkillStatus,
	SpeechStatus,
	StartupFile,
	UninstallItem,
	UninstallResult,
	UpcomingCalendarEvent,
	UpdateInfo,
	UpdateVerification
} from './types';

/** The error text with which retry_push says that an entry can no longer be re-sent. */
export const RETRY_UNAVAILABLE = 'retry_unavailable';

/** Starts a push session for the files; answers its session id. */
export const startSession = (files: string[]) => invoke<number>('start_session', { files });
export const startAutoSession = (files: string[]) =>
	invoke<number>('start_auto_session', { files });
/** What a push decision may carry besides the session; unset values are left out of the call. */
export interface DecisionOptions {
	context?: string;
	content?: string;
	pushType?: string;
	entityName?: string;
	priority?: boolean;
	gbrainProfile?: string;
}
/** The user's decision on a preview. */
export const confirmDecision = (
	session: number,
	decision: 'push' | 'skip',
	options: DecisionOptions = {}
) =>
	invoke<null>('confirm_decision', {
		session,
		decision,
		context: options.context,
		content: options.content,
		pushType: options.pushType,
		entityName: options.entityName,
		priority: options.priority,
		gbrainProfile: options.gbrainProfile
	});
/** Cancels every running push session: the session is always sent as null. */
export const cancelSession = () => invoke<null>('cancel_session', { session: null });
export const getHistory = () => invoke<HistoryEntry[]>('get_history');
/** The history at the main window's start: the answer its document asked for early, if any. */
export const getHistoryAtStart = () => invokeEarly<HistoryEntry[]>('get_history');
/**
 * The dashboard's tally of the history as the program counts it, a short answer that comes well
 * before a long list; at the start the one the document asked for early, if any.
 */
export const getHistoryFiguresAtStart = () => invokeEarly<unknown>('get_history_figures');
export const getHistoryEntry = (id: number) =>
	invoke<HistoryEntry | null>('get_history_entry', { id });
export const deleteHistoryEntry = (id: number) => invoke<null>('delete_history_entry', { id });
/** Re-sends a failed push; answers the new session id. */
export const retryPush = (id: number) => invoke<number>('retry_push', { id });
export const getMcpActivity = () => invoke<McpActivityItem[]>('get_mcp_activity');
export const setupIphoneWatchFolder = () => invoke<string>('setup_iphone_watch_folder');
export const icloudInboxStatus = () => invoke<FeatureStatus>('icloud_inbox_status');
export const meetingCompanionStatus = () => invoke<FeatureStatus>('meeting_companion_status');
export const appleNotesFolders = () => invoke<string[]>('apple_notes_folders');
export const importAppleNotes = (folder?: string) =>
	invoke<number>('import_apple_notes', { folder });
export const contextTakeTopic = () => invoke<string>('context_take_topic');
export const dataImport = (directory: string) => invoke<null>('data_import', { directory });
export const dataExport = (target: string) => invoke<null>('data_export', { target });
export const dataCancel = () => invoke<null>('data_cancel');
export const getSettings = () => invoke<Settings>('get_settings');
/** The settings at the main window's start: the answer its document asked for early, if any. */
export const getSettingsAtStart = () => invokeEarly<Settings>('get_settings');
/** The folder that holds the settings file, as a path. */
export const settingsFolder = () => invoke<string>('settings_folder');
export const saveSettings = (settings: Settings) => invoke<null>('save_settings', { settings });
export const testConnection = (settings: Settings, profile: string) =>
	invoke<string>('test_connection', { settings, profile });
export const testAi = (settings: Settings, profile: string) =>
	invoke<string>('test_ai', { settings, profile });
/** The paths waiting for the main window; each is handed out once. */
export const takeStartupFiles = () => invoke<Array<string | StartupFile>>('take_startup_files');
export const privacyStatus = () => invoke<PrivacyStatus>('privacy_status');
export const openQuicknoteWindow = (initialType?: string) =>
	invoke<null>('open_quicknote_window', { initialType });
export const quicknoteTakeType = () => invoke<string>('quicknote_take_type');
export const openMeetingWindow = () => invoke<null>('open_meeting_window');
export const captureScreenshotCmd = () => invoke<null>('capture_screenshot_cmd');
/** Writes the diagnostics report; answers the path written. */
export const exportDiagnostics = (target: string) =>
	invoke<string>('export_diagnostics', { target });
export const quitApp = () => invoke<null>('quit_app');
export const quickNote = (text: string, noteType?: string) =>
	invoke<string>('quick_note', { text, noteType: noteType ?? 'note' });
export const showMainWindow = () => invoke<null>('show_main_window');
export const brainStats = (profile: string) => invoke<EngineJson>('brain_stats', { profile });
export const brainSchema = (profile: string) => invoke<EngineJson>('brain_schema', { profile });
export const backfillTitles = (profile: string, dryRun: boolean) =>
	invoke<BackfillAnswer | null>('backfill_titles', { profile, dryRun });
export const brainThink = (profile: string, question: string) =>
	invoke<string>('brain_think', { profile, question });
export const brainDossier = (profile: string, name: string) =>
	invoke<string>('brain_dossier', { profile, name });
export const brainThinkAll = (question: string) =>
	invoke<ProfileAnswer[]>('brain_think_all', { question });
export const brainListPagesAll = (query: string) =>
	invoke<ProfileAnswer[]>('brain_list_pages_all', { query });
export const brainThinkCancel = () => invoke<null>('brain_think_cancel');
export const brainQualityQuestions = (profile: string, count: number) =>
	invoke<EngineJson>('brain_quality_questions', { profile, count });
export const brainQualitySave = (profile: string, items: unknown) =>
	invoke<EngineJson>('brain_quality_save', { profile, items });
export const brainListPages = (profile: string, query: string) =>
	invoke<EngineJson>('brain_list_pages', { profile, query });
export const brainGetPage = (profile: string, slug: string) =>
	invoke<string>('brain_get_page', { profile, slug });
/** Moves the page to the brain's trash. */
export const brainDeletePage = (profile: string, slug: string) =>
	invoke<string>('brain_delete_page', { profile, slug });
export const brainRelations = (profile: string, slug: string) =>
	invoke<BrainRelations | null>('brain_relations', { profile, slug });
export const brainExperts = (profile: string, topic: string) =>
	invoke<EngineJson>('brain_experts', { profile, topic });
export const brainContradictions = (profile: string) =>
	invoke<EngineJson>('brain_contradictions', { profile });
export const brainVersions = (profile: string, slug: string) =>
	invoke<EngineJson>('brain_versions', { profile, slug });
export const brainRevertVersion = (profile: string, slug: string, versionId: number) =>
	invoke<EngineJson>('brain_revert_version', { profile, slug, versionId });
export const brainTrash = (profile: string) => invoke<EngineJson>('brain_trash', { profile });
export const brainRestorePage = (profile: string, slug: string) =>
	invoke<EngineJson>('brain_restore_page', { profile, slug });
export const brainAddTag = (profile: string, slug: string, tag: string) =>
	invoke<EngineJson>('brain_add_tag', { profile, slug, tag });
export const brainRemoveTag = (profile: string, slug: string, tag: string) =>
	invoke<EngineJson>('brain_remove_tag', { profile, slug, tag });
export const brainAddLink = (profile: string, from: string, to: string) =>
	invoke<EngineJson>('brain_add_link', { profile, from, to });
export const brainRemoveLink = (profile: string, from: string, to: string) =>
	invoke<EngineJson>('brain_remove_link', { profile, from, to });
export const brainFacts = (profile: string, slug: string) =>
	invoke<EngineJson>('brain_facts', { profile, slug });
export const brainForgetFact = (profile: string, id: number) =>
	invoke<EngineJson>('brain_forget_fact', { profile, id });
export const brainTrajectory = (profile: string, slug: string) =>
	invoke<EngineJson>('brain_trajectory', { profile, slug });
export const brainOnThisDay = (profile: string) =>
	invoke<EngineJson>('brain_on_this_day', { profile });
export const brainAnomalies = (profile: string) =>
	invoke<EngineJson>('brain_anomalies', { profile });
export const brainUpdatePage = (profile: string, payload: unknown) =>
	invoke<EngineJson>('brain_update_page', { profile, payload });
export const brainMergePages = (profile: string, source: string, target: string) =>
	invoke<EngineJson>('brain_merge_pages', { profile, source, target });
// The exports answer the path of the file written into Downloads.
export const exportAnswerMarkdown = (content: string) =>
	invoke<string>('export_answer_markdown', { content });
export const exportDraftMarkdown = (label: string, content: string) =>
	invoke<string>('export_draft_markdown', { label, content });
export const exportDraftDocx = (label: string, html: string) =>
	invoke<string>('export_draft_docx', { label, html });
/** Sends the image's bytes as a list of numbers, as the command reads them. */
export const analyzeClipboardImage = (bytes: Uint8Array | number[]) =>
	invoke<string>('analyze_clipboard_image', { bytes: Array.from(bytes) });
export const pushMeetingAttachment = (path: string) =>
	invoke<AttachmentPushResult>('push_meeting_attachment', { path });
export const finalizeMeeting = (payload: unknown) =>
	invoke<string>('finalize_meeting', { payload });
export const currentCalendarEvent = () => invoke<CalendarEvent | null>('current_calendar_event');
export const upcomingCalendarEvents = () =>
	invoke<UpcomingCalendarEvent[]>('upcoming_calendar_events');
export const startMeetingForEvent = (title: string, participants: string[]) =>
	invoke<null>('start_meeting_for_event', { title, participants });
export const transcribeStatus = () => invoke<SpeechStatus>('transcribe_status');
export const installTranscription = () => invoke<null>('install_transcription');
export const startTranscription = () => invoke<null>('start_transcription');
export const stopTranscription = () => invoke<null>('stop_transcription');
export const transcribeChunk = (wavB64: string, language: string) =>
	invoke<string>('transcribe_chunk', { wavB64, language });
export const runReportNow = (
	profile: string,
	id: string,
	label: string,
	question: string,
	webhookUrl: string,
	kind: string,
	frequency: string
) =>
	invoke<ReportRunResult>('run_report_now', {
		profile,
		id,
		label,
		question,
		webhookUrl,
		kind,
		frequency
	});
export const reportDeliveryStatus = () =>
	invoke<Record<string, DeliveryStatus>>('report_delivery_status');
export const ahaStatus = () => invoke<AhaStatus>('aha_status');
export const ahaDismiss = () => invoke<null>('aha_dismiss');
export const ahaQuestions = (profile: string) => invoke<EngineJson>('aha_questions', { profile });
export const dreamStatus = () => invoke<DreamStatus>('dream_status');
export const runDream = (dryRun: boolean) => invoke<string>('run_dream', { dryRun });
export const digestStatus = () => invoke<DigestStatus>('digest_status');
export const followupsList = () => invoke<FollowupItem[]>('followups_list');
export const followupDone = (id: string) => invoke<null>('followup_done', { id });
export const runDigestNow = () => invoke<string>('run_digest_now');
export const exportDigestMarkdown = () => invoke<string>('export_digest_markdown');
export const checkEnvironment = () => invoke<EnvironmentCheck>('check_environment');
export const localBrainStatus = () => invoke<LocalBrainStatus>('local_brain_status');
export const installLocalBrain = () => invoke<string>('install_local_brain');
export const updateLocalBrain = () => invoke<string>('update_local_brain');
export const setEmbeddingModel = () => invoke<string>('set_embedding_model');
export const embeddingPlan = () => invoke<EmbeddingPlan>('embedding_plan');
export const installLocalSearch = (withReranker: boolean) =>
	invoke<null>('install_local_search', { withReranker });
export const setSynthesisModel = () => invoke<string>('set_synthesis_model');
export const setReranker = () => invoke<string>('set_reranker');
export const localBrainDoctor = () => invoke<EngineJson>('local_brain_doctor');
export const ollamaStatus = (model: string) => invoke<OllamaStatus>('ollama_status', { model });
export const ollamaPullModel = (model: string) => invoke<string>('ollama_pull_model', { model });
export const createExampleDocument = () => invoke<string>('create_example_document');
export const quickActionStatus = () => invoke<ServiceStatus>('quick_action_status');
export const installQuickAction = () => invoke<null>('install_quick_action');
export const textServiceStatus = () => invoke<ServiceStatus>('text_service_status');
export const installTextService = () => invoke<null>('install_text_service');
export const shareShortcutCommand = () => invoke<string>('share_shortcut_command');
export const openShortcutsApp = () => invoke<null>('open_shortcuts_app');
export const printServiceStatus = () => invoke<ServiceStatus>('print_service_status');
export const installPrintService = () => invoke<null>('install_print_service');
export const skillStatus = () => invoke<SkillStatus>('skill_status');
export const mcpStatus = () => invoke<McpClientStatus>('mcp_status');
export const mcpEndpoints = () => invoke<McpEndpoints>('mcp_endpoints');
export const mcpHttpStatus = () => invoke<McpHttpStatus>('mcp_http_status');
export const restartMcpHttp = () => invoke<McpHttpStatus>('restart_mcp_http');
export const generateMcpHttpToken = () => invoke<string>('generate_mcp_http_token');
export const installSkill = (target: string) => invoke<string>('install_skill', { target });
export const exportSkill = () => invoke<string>('export_skill');
export const installDesktopMcp = () => invoke<string>('install_desktop_mcp');
export const exportDesktopExtension = () => invoke<string>('export_desktop_extension');
export const installCodexMcp = () => invoke<string>('install_codex_mcp');
export const uninstallPlan = () => invoke<UninstallItem[]>('uninstall_plan');
export const uninstallPerform = (includeBrainData: boolean) =>
	invoke<UninstallResult>('uninstall_perform', { includeBrainData });
/** Closes the calling window; the program lets a window close only itself. */
export const closeOwnWindow = () => invoke<null>('window.close');
/** Hides the calling window; its page and state stay alive. */
export const hideOwnWindow = () => invoke<null>('window.hide');
export const ensureUpdaterTempDir = () => invoke<null>('ensure_updater_temp_dir');
export const armUpdateVerification = (expectedVersion: string) =>
	invoke<null>('arm_update_verification', { expectedVersion });
/** The outcome of the last update's verification, or null when none was armed. */
export const consumeUpdateVerification = () =>
	invoke<UpdateVerification | null>('consume_update_verification');
/** The installed version, from the framework. */
export const appVersion = () => invoke<string>('app.version');
/** The update offered by the feed, or null when the program is current. */
export const updaterCheck = () => invoke<UpdateInfo | null>('updater.check');
/** Installs the update of the last check; progress comes as "updater-progress". */
export const updaterDownloadAndInstall = () => invoke<null>('updater.download_and_install');
export const processRestart = () => invoke<null>('process.restart');
