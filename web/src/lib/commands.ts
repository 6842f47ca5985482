// One wrapper per program command the interface calls, each sending its arguments under the keys
// the program reads. Views call these and never build a command name or an argument object.
import { invoke } from './ipc';
import type {
	HistoryEntry,
	LocalBrainStatus,
	ProfileAnswer,
	Settings,
	SpeechStatus,
	StartupFile,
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
export const getHistoryEntry = (id: number) =>
	invoke<HistoryEntry | null>('get_history_entry', { id });
export const deleteHistoryEntry = (id: number) => invoke<null>('delete_history_entry', { id });
/** Re-sends a failed push; answers the new session id. */
export const retryPush = (id: number) => invoke<number>('retry_push', { id });
export const getMcpActivity = () => invoke('get_mcp_activity');
export const setupIphoneWatchFolder = () => invoke('setup_iphone_watch_folder');
export const icloudInboxStatus = () => invoke('icloud_inbox_status');
export const meetingCompanionStatus = () => invoke('meeting_companion_status');
export const appleNotesFolders = () => invoke('apple_notes_folders');
export const importAppleNotes = (folder?: string) => invoke('import_apple_notes', { folder });
export const contextTakeTopic = () => invoke<string>('context_take_topic');
export const dataImport = (directory: string) => invoke('data_import', { directory });
export const dataExport = (target: string) => invoke('data_export', { target });
export const dataCancel = () => invoke('data_cancel');
export const getSettings = () => invoke<Settings>('get_settings');
export const saveSettings = (settings: Settings) => invoke<null>('save_settings', { settings });
export const testConnection = (settings: Settings, profile: string) =>
	invoke('test_connection', { settings, profile });
export const testAi = (settings: Settings, profile: string) =>
	invoke('test_ai', { settings, profile });
/** The paths waiting for the main window; each is handed out once. */
export const takeStartupFiles = () => invoke<Array<string | StartupFile>>('take_startup_files');
export const privacyStatus = () => invoke('privacy_status');
export const openQuicknoteWindow = (initialType?: string) =>
	invoke('open_quicknote_window', { initialType });
export const quicknoteTakeType = () => invoke('quicknote_take_type');
export const openMeetingWindow = () => invoke('open_meeting_window');
export const captureScreenshotCmd = () => invoke('capture_screenshot_cmd');
/** Writes the diagnostics report; answers the path written. */
export const exportDiagnostics = (target: string) =>
	invoke<string>('export_diagnostics', { target });
export const quitApp = () => invoke('quit_app');
export const quickNote = (text: string, noteType?: string) =>
	invoke<string>('quick_note', { text, noteType: noteType ?? 'note' });
export const showMainWindow = () => invoke('show_main_window');
export const brainStats = (profile: string) => invoke('brain_stats', { profile });
export const brainSchema = (profile: string) => invoke('brain_schema', { profile });
export const backfillTitles = (profile: string, dryRun: boolean) =>
	invoke('backfill_titles', { profile, dryRun });
export const brainThink = (profile: string, question: string) =>
	invoke<string>('brain_think', { profile, question });
export const brainDossier = (profile: string, name: string) =>
	invoke<string>('brain_dossier', { profile, name });
export const brainThinkAll = (question: string) =>
	invoke<ProfileAnswer[]>('brain_think_all', { question });
export const brainListPagesAll = (query: string) =>
	invoke<ProfileAnswer[]>('brain_list_pages_all', { query });
export const brainThinkCancel = () => invoke('brain_think_cancel');
export const brainQualityQuestions = (profile: string, count: number) =>
	invoke('brain_quality_questions', { profile, count });
export const brainQualitySave = (profile: string, items: unknown) =>
	invoke('brain_quality_save', { profile, items });
export const brainListPages = (profile: string, query: string) =>
	invoke('brain_list_pages', { profile, query });
export const brainGetPage = (profile: string, slug: string) =>
	invoke('brain_get_page', { profile, slug });
/** Moves the page to the brain's trash. */
export const brainDeletePage = (profile: string, slug: string) =>
	invoke<string>('brain_delete_page', { profile, slug });
export const brainRelations = (profile: string, slug: string) =>
	invoke('brain_relations', { profile, slug });
export const brainExperts = (profile: string, topic: string) =>
	invoke('brain_experts', { profile, topic });
export const brainContradictions = (profile: string) => invoke('brain_contradictions', { profile });
export const brainVersions = (profile: string, slug: string) =>
	invoke('brain_versions', { profile, slug });
export const brainRevertVersion = (profile: string, slug: string, versionId: number) =>
	invoke('brain_revert_version', { profile, slug, versionId });
export const brainTrash = (profile: string) => invoke('brain_trash', { profile });
export const brainRestorePage = (profile: string, slug: string) =>
	invoke('brain_restore_page', { profile, slug });
export const brainAddTag = (profile: string, slug: string, tag: string) =>
	invoke('brain_add_tag', { profile, slug, tag });
export const brainRemoveTag = (profile: string, slug: string, tag: string) =>
	invoke('brain_remove_tag', { profile, slug, tag });
export const brainAddLink = (profile: string, from: string, to: string) =>
	invoke('brain_add_link', { profile, from, to });
export const brainRemoveLink = (profile: string, from: string, to: string) =>
	invoke('brain_remove_link', { profile, from, to });
export const brainFacts = (profile: string, slug: string) =>
	invoke('brain_facts', { profile, slug });
export const brainForgetFact = (profile: string, id: number) =>
	invoke('brain_forget_fact', { profile, id });
export const brainTrajectory = (profile: string, slug: string) =>
	invoke('brain_trajectory', { profile, slug });
export const brainOnThisDay = (profile: string) => invoke('brain_on_this_day', { profile });
export const brainAnomalies = (profile: string) => invoke('brain_anomalies', { profile });
export const brainUpdatePage = (profile: string, payload: unknown) =>
	invoke('brain_update_page', { profile, payload });
export const brainMergePages = (profile: string, source: string, target: string) =>
	invoke('brain_merge_pages', { profile, source, target });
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
export const pushMeetingAttachment = (path: string) => invoke('push_meeting_attachment', { path });
export const finalizeMeeting = (payload: unknown) => invoke('finalize_meeting', { payload });
export const currentCalendarEvent = () => invoke('current_calendar_event');
export const upcomingCalendarEvents = () => invoke('upcoming_calendar_events');
export const startMeetingForEvent = (title: string, participants: string[]) =>
	invoke('start_meeting_for_event', { title, participants });
export const transcribeStatus = () => invoke<SpeechStatus>('transcribe_status');
export const installTranscription = () => invoke('install_transcription');
export const startTranscription = () => invoke('start_transcription');
export const stopTranscription = () => invoke('stop_transcription');
export const transcribeChunk = (wavB64: string, language: string) =>
	invoke('transcribe_chunk', { wavB64, language });
export const runReportNow = (
	profile: string,
	id: string,
	label: string,
	question: string,
	webhookUrl: string,
	kind: string,
	frequency: string
) => invoke('run_report_now', { profile, id, label, question, webhookUrl, kind, frequency });
export const reportDeliveryStatus = () => invoke('report_delivery_status');
export const ahaStatus = () => invoke('aha_status');
export const ahaDismiss = () => invoke('aha_dismiss');
export const ahaQuestions = (profile: string) => invoke('aha_questions', { profile });
export const dreamStatus = () => invoke('dream_status');
export const runDream = (dryRun: boolean) => invoke('run_dream', { dryRun });
export const digestStatus = () => invoke('digest_status');
export const followupsList = () => invoke('followups_list');
export const followupDone = (id: string) => invoke('followup_done', { id });
export const runDigestNow = () => invoke('run_digest_now');
export const exportDigestMarkdown = () => invoke<string>('export_digest_markdown');
export const checkEnvironment = () => invoke('check_environment');
export const localBrainStatus = () => invoke<LocalBrainStatus>('local_brain_status');
export const installLocalBrain = () => invoke('install_local_brain');
export const updateLocalBrain = () => invoke('update_local_brain');
export const setEmbeddingModel = () => invoke('set_embedding_model');
export const embeddingPlan = () => invoke('embedding_plan');
export const installLocalSearch = (withReranker: boolean) =>
	invoke('install_local_search', { withReranker });
export const setSynthesisModel = () => invoke('set_synthesis_model');
export const setReranker = () => invoke('set_reranker');
export const localBrainDoctor = () => invoke('local_brain_doctor');
export const ollamaStatus = (model: string) => invoke('ollama_status', { model });
export const ollamaPullModel = (model: string) => invoke('ollama_pull_model', { model });
export const createExampleDocument = () => invoke('create_example_document');
export const quickActionStatus = () => invoke('quick_action_status');
export const installQuickAction = () => invoke('install_quick_action');
export const textServiceStatus = () => invoke('text_service_status');
export const installTextService = () => invoke('install_text_service');
export const shareShortcutCommand = () => invoke('share_shortcut_command');
export const openShortcutsApp = () => invoke('open_shortcuts_app');
export const printServiceStatus = () => invoke('print_service_status');
export const installPrintService = () => invoke('install_print_service');
export const skillStatus = () => invoke('skill_status');
export const mcpStatus = () => invoke('mcp_status');
export const mcpEndpoints = () => invoke('mcp_endpoints');
export const mcpHttpStatus = () => invoke('mcp_http_status');
export const restartMcpHttp = () => invoke('restart_mcp_http');
export const generateMcpHttpToken = () => invoke('generate_mcp_http_token');
export const installSkill = (target: string) => invoke('install_skill', { target });
export const exportSkill = () => invoke('export_skill');
export const installDesktopMcp = () => invoke('install_desktop_mcp');
export const exportDesktopExtension = () => invoke('export_desktop_extension');
export const installCodexMcp = () => invoke('install_codex_mcp');
export const uninstallPlan = () => invoke('uninstall_plan');
export const uninstallPerform = (includeBrainData: boolean) =>
	invoke('uninstall_perform', { includeBrainData });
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
