// The meeting companion's state: the draft fields saved to local storage, screenshots,
// attachments, the preparation question, the recorder with its transcription queue, and the
// finish call.
import {
	analyzeClipboardImage,
	brainThink,
	currentCalendarEvent,
	finalizeMeeting,
	getSettings,
	hideOwnWindow,
	installTranscription,
	pushMeetingAttachment,
	startTranscription,
	stopTranscription,
	transcribeChunk,
	transcribeStatus
} from '$lib/commands';
import { chooseFiles } from '$lib/dialogs';
import { onMeetingPrefill, onTranscribeProgress, watchDrop } from '$lib/events';
import { language, t } from '$lib/i18n.svelte';
import type { Unlisten } from '$lib/ipc';
import type { SpeechStatus } from '$lib/types';
import { parseAnswer, type ParsedAnswer } from '$lib/answer';
import { MEETING_DRAFT, localStore, readItem, removeItem, writeItem, type KeyValueStore } from '$lib/storage';
import {
	appendTranscript,
	buildPayload,
	canFinish,
	fileName,
	formatClock,
	formatDay,
	highestId,
	parseDraft,
	replacePlaceholder,
	splitParticipants,
	storedAttachments,
	TranscriptionQueue,
	type Attachment,
	type Draft
} from './meeting';
import { MeetingRecorder, NO_SIGNAL_MS, SignalWatch } from './recorder';

export type RecState = 'idle' | 'starting' | 'recording';
export type SoftWarning = 'empty' | 'tooQuiet' | 'noSignal' | null;

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const failure = (reason: unknown) => String(reason);

export class MeetingPage {
	title = $state('');
	participantsText = $state('');
	notes = $state('');
	attachments = $state<Attachment[]>([]);
	startedAt = $state('');
	transcript = $state('');
	analyzing = $state(0);
	finishing = $state(false);
	finishError = $state<string | null>(null);
	result = $state<string | null>(null);
	dropActive = $state(false);
	profile = $state('');
	prep = $state<{ loading: boolean; turn: ParsedAnswer | null; error: string | null }>({
		loading: false,
		turn: null,
		error: null
	});
	speech = $state<SpeechStatus | null>(null);
	recState = $state<RecState>('idle');
	pending = $state(0);
	level = $state(0);
	recError = $state<string | null>(null);
	softWarning = $state<SoftWarning>(null);
	installing = $state(false);
	installProgress = $state<{ pct: number; note: string } | null>(null);

	readonly participants = $derived(splitParticipants(this.participantsText));
	readonly stored = $derived(storedAttachments(this.attachments));
	readonly canFinish = $derived(
		canFinish({
			notes: this.notes,
			transcript: this.transcript,
			attachments: this.attachments,
			participants: this.participants,
			analyzing: this.analyzing
		})
	);

	#counter = 0;
	#store: KeyValueStore | undefined;
	#saving = false;
	#restored = false;
	#heldPrefills: unknown[] = [];
	#prefilled = false;
	#recorder: MeetingRecorder | null = null;
	/** Counts recording starts; a stop moves it on, so a start still under way knows it was stopped. */
	#recording = 0;
	#queue = new TranscriptionQueue();
	#signal = new SignalWatch();
	#noSignalTimer: ReturnType<typeof setTimeout> | null = null;

	constructor(store: KeyValueStore | undefined = localStore()) {
		this.#store = store;
	}

	defaultTitle(): string {
		return t('meeting.defaultTitle', { date: formatDay(new Date(), language.current) });
	}

	/** Subscribes at once, then loads without waiting; the returned function unsubscribes. */
	mount(focusNotes: () => void): Unlisten {
		const subscriptions: Promise<Unlisten>[] = [
			onTranscribeProgress((payload) => {
				const record = (payload ?? {}) as Record<string, unknown>;
				this.installProgress = {
					pct: typeof record.pct === 'number' ? record.pct : 0,
					note: text(record.note)
				};
			}),
			onMeetingPrefill((payload) => this.#prefill(payload)),
			watchDrop({
				over: () => (this.dropActive = true),
				leave: () => (this.dropActive = false),
				drop: (paths) => {
					this.dropActive = false;
					void this.addAttachments(paths);
				}
			})
		];
		void this.#load(focusNotes);
		return () => {
			for (const subscription of subscriptions) subscription.then((stop) => stop()).catch(() => {});
			if (this.recState !== 'idle') this.stopCompletely();
		};
	}

	async #load(focusNotes: () => void): Promise<void> {
		try {
			const settings = await getSettings();
			language.set(settings.language);
			this.profile = text(settings.default_gbrain);
		} catch {
			// The browser's language and no profile.
		}
		this.#apply(parseDraft(readItem(this.#store, MEETING_DRAFT)));
		if (this.startedAt === '') this.startedAt = new Date().toISOString();
		const wasEmpty =
			this.notes.trim() === '' && this.participantsText.trim() === '' && this.attachments.length === 0;
		if (this.title.trim() === '') this.title = this.defaultTitle();
		this.#saving = true;
		this.save();
		// A prefill that came while the draft was being read wins over the draft.
		this.#restored = true;
		for (const payload of this.#heldPrefills.splice(0)) this.#prefill(payload);
		focusNotes();
		await this.refreshSpeech();
		if (!wasEmpty) return;
		try {
			const event = await currentCalendarEvent();
			// A prefill for a chosen event has the last word over the calendar's guess.
			if (this.#prefilled || event === null) return;
			if (event.title !== '') this.title = event.title;
			if (event.participants.length > 0) this.participantsText = event.participants.join(', ');
		} catch {
			// No calendar: the default title stays.
		}
	}

	#apply(draft: Draft): void {
		this.title = draft.title;
		this.participantsText = draft.participantsText;
		this.notes = draft.notes;
		this.attachments = draft.attachments;
		this.startedAt = draft.startedAt;
		this.transcript = draft.transcript;
		this.#counter = highestId(draft.attachments);
	}

	#prefill(payload: unknown): void {
		if (!this.#restored) {
			this.#heldPrefills.push(payload);
			return;
		}
		const record = (payload ?? {}) as Record<string, unknown>;
		const title = text(record.title);
		const names = Array.isArray(record.participants)
			? record.participants.filter((name): name is string => typeof name === 'string')
			: [];
		if (title !== '') this.title = title;
		if (names.length > 0) this.participantsText = names.join(', ');
		this.#prefilled = true;
	}

	/** Writes the whole draft; called on every change once the draft has been restored. */
	save(): void {
		if (!this.#saving) return;
		const draft: Draft = {
			title: this.title,
			participantsText: this.participantsText,
			notes: this.notes,
			attachments: this.attachments,
			startedAt: this.startedAt,
			transcript: this.transcript
		};
		writeItem(this.#store, MEETING_DRAFT, JSON.stringify(draft));
	}

	async refreshSpeech(): Promise<void> {
		try {
			this.speech = await transcribeStatus();
		} catch {
			// The recorder section stays as it was.
		}
	}

	// ---- screenshots ----

	/** Starts the analysis of a pasted image; `insert` puts text at the caret. */
	async pasteImage(bytes: Promise<Uint8Array>, insert: (text: string) => void): Promise<void> {
		const time = formatClock(new Date(), language.current);
		this.#counter += 1;
		const placeholder = `⟦${t('meeting.analyzing')} ${time} #${this.#counter}⟧`;
		insert(`\n\n${placeholder}\n\n`);
		this.analyzing += 1;
		try {
			const answer = await analyzeClipboardImage(await bytes);
			this.notes = replacePlaceholder(
				this.notes,
				placeholder,
				`### 📸 ${t('meeting.screenshotAt', { time })}\n\n${String(answer).trim()}\n`
			);
		} catch (reason) {
			this.notes = replacePlaceholder(
				this.notes,
				placeholder,
				`*[${t('meeting.screenshotFailed')}: ${failure(reason)}]*`
			);
		} finally {
			this.analyzing -= 1;
		}
	}

	// ---- attachments ----

	async addAttachments(paths: string[]): Promise<void> {
		for (const path of paths) {
			this.#counter += 1;
			const id = this.#counter;
			this.attachments.push({ id, name: fileName(path), path, status: 'pushing' });
			try {
				const answer = await pushMeetingAttachment(path);
				this.#update(id, (item) => {
					item.status = 'ok';
					item.slug = answer.slug;
					if (answer.name !== '') item.name = answer.name;
				});
			} catch (reason) {
				this.#update(id, (item) => {
					item.status = 'error';
					item.error = failure(reason);
				});
			}
		}
	}

	#update(id: number, change: (item: Attachment) => void): void {
		const item = this.attachments.find((entry) => entry.id === id);
		if (item) change(item);
	}

	async chooseAttachments(): Promise<void> {
		let paths: string[];
		try {
			paths = await chooseFiles();
		} catch (reason) {
			this.finishError = failure(reason);
			return;
		}
		await this.addAttachments(paths);
	}

	removeAttachment(id: number): void {
		this.attachments = this.attachments.filter((item) => item.id !== id);
	}

	// ---- preparation ----

	async prepare(): Promise<void> {
		const title = this.title.trim();
		if (this.prep.loading || title === '') return;
		this.prep = { loading: true, turn: null, error: null };
		const who = this.participants.join(', ');
		const participantsClause = who === '' ? '' : t('meeting.prep.participantsClause', { who });
		const question = t('meeting.prep.question', { title, participantsClause });
		try {
			const answer = await brainThink(this.profile, question);
			this.prep = { loading: false, turn: parseAnswer(String(answer), question), error: null };
		} catch (reason) {
			this.prep = { loading: false, turn: null, error: failure(reason) };
		}
	}

	clearPrep(): void {
		this.prep = { loading: false, turn: null, error: null };
	}

	// ---- the recorder ----

	async install(): Promise<void> {
		this.recError = null;
		this.installing = true;
		this.installProgress = { pct: 0, note: '' };
		try {
			await installTranscription();
			await this.refreshSpeech();
		} catch (reason) {
			this.recError = failure(reason);
		} finally {
			this.installing = false;
			this.installProgress = null;
		}
	}

	async toggleRecording(): Promise<void> {
		this.recError = null;
		if (this.recState === 'recording') {
			this.#stopRecorder();
			return;
		}
		if (this.recState !== 'idle') return;
		this.recState = 'starting';
		const run = ++this.#recording;
		const stopped = () => run !== this.#recording;
		try {
			await startTranscription();
			if (stopped()) return;
			const recorder = new MeetingRecorder({
				segment: (wavB64) => this.#transcribe(wavB64),
				level: (value) => {
					this.level = value;
					this.#signal.level(value);
				},
				dropped: () => (this.softWarning = 'tooQuiet')
			});
			this.#recorder = recorder;
			await recorder.start();
			if (stopped()) {
				// Stopped while the microphone was being opened: it is released now.
				recorder.stop();
				return;
			}
			this.recState = 'recording';
			this.#signal.reset();
			// Keyed to audio at the voice level, not to a kept segment: continuous speech is cut
			// only after 20 s.
			this.#noSignalTimer = setTimeout(() => {
				this.#noSignalTimer = null;
				if (this.recState === 'recording' && !this.#signal.heard) this.softWarning = 'noSignal';
			}, NO_SIGNAL_MS);
		} catch (reason) {
			if (stopped()) return;
			this.recError = failure(reason);
			await this.refreshSpeech();
			if (stopped()) return;
			this.#recorder = null;
			this.recState = 'idle';
		}
	}

	#transcribe(wavB64: string): void {
		this.pending += 1;
		this.#queue.add(async () => {
			try {
				const recognised = (await transcribeChunk(wavB64, language.current)).trim();
				if (recognised !== '') {
					this.transcript = appendTranscript(this.transcript, recognised);
					this.softWarning = null;
				} else {
					this.softWarning = 'empty';
				}
			} catch (reason) {
				this.recError = failure(reason);
			} finally {
				this.pending -= 1;
			}
		});
	}

	/** Stops the recorder in any state; one still starting is stopped once its start is done. */
	#stopRecorder(): void {
		this.#recording += 1;
		if (this.#noSignalTimer !== null) clearTimeout(this.#noSignalTimer);
		this.#noSignalTimer = null;
		this.#recorder?.stop();
		this.#recorder = null;
		this.recState = 'idle';
	}

	/** After finishing and when closing: the recorder and the speech server. */
	stopCompletely(): void {
		this.#stopRecorder();
		stopTranscription().catch(() => {});
	}

	// ---- finishing ----

	async finish(): Promise<void> {
		// A stored meeting is never stored again (Ctrl+Enter on the success view).
		if (this.finishing || !this.canFinish || this.result !== null) return;
		this.finishing = true;
		this.finishError = null;
		this.#stopRecorder();
		await this.#queue.idle();
		const payload = buildPayload(
			{
				title: this.title,
				participantsText: this.participantsText,
				notes: this.notes,
				attachments: this.attachments,
				startedAt: this.startedAt,
				transcript: this.transcript
			},
			this.defaultTitle(),
			new Date()
		);
		try {
			const slug = await finalizeMeeting(payload);
			removeItem(this.#store, MEETING_DRAFT);
			this.result = slug;
			this.stopCompletely();
		} catch (reason) {
			this.finishError = failure(reason);
		} finally {
			this.finishing = false;
		}
	}

	/** The success view's "new meeting": a fresh page, saved as the new draft at once. */
	newMeeting(focusNotes: () => void): void {
		this.#stopRecorder();
		this.result = null;
		this.finishError = null;
		this.#apply({
			title: this.defaultTitle(),
			participantsText: '',
			notes: '',
			attachments: [],
			startedAt: new Date().toISOString(),
			transcript: ''
		});
		this.recError = null;
		this.softWarning = null;
		removeItem(this.#store, MEETING_DRAFT);
		this.save();
		focusNotes();
	}

	close(focusNotes: () => void): void {
		this.stopCompletely();
		this.newMeeting(focusNotes);
		hideOwnWindow().catch(() => {});
	}
}
