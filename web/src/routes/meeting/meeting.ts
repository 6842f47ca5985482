// The meeting page's rules that need no window: participants, the draft, the finish payload,
// screenshot placeholders and the transcription queue.

export type AttachmentStatus = 'pushing' | 'ok' | 'error';

export interface Attachment {
	id: number;
	name: string;
	path: string;
	status: AttachmentStatus;
	slug?: string;
	error?: string;
}

export interface Draft {
	title: string;
	participantsText: string;
	notes: string;
	attachments: Attachment[];
	startedAt: string;
	transcript: string;
}

export const emptyDraft = (): Draft => ({
	title: '',
	participantsText: '',
	notes: '',
	attachments: [],
	startedAt: '',
	transcript: ''
});

/** Split at runs of line feeds, commas and semicolons; trimmed, empty and repeated names out. */
export function splitParticipants(text: string): string[] {
	const names: string[] = [];
	for (const part of text.split(/[\n,;]+/)) {
		const name = part.trim();
		if (name !== '' && !names.includes(name)) names.push(name);
	}
	return names;
}

/** The last segment of a path after its last "/" or "\". */
export function fileName(path: string): string {
	const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
	return path.slice(cut + 1);
}

const STATUSES: readonly string[] = ['pushing', 'ok', 'error'];

/** One stored attachment record, or null when it is malformed. */
export function readAttachment(value: unknown): Attachment | null {
	if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
	const item = value as Record<string, unknown>;
	const { id, name, path, status, slug, error } = item;
	if (typeof id !== 'number' || !Number.isSafeInteger(id)) return null;
	if (typeof name !== 'string' || typeof path !== 'string') return null;
	if (typeof status !== 'string' || !STATUSES.includes(status)) return null;
	if (slug !== undefined && typeof slug !== 'string') return null;
	if (error !== undefined && typeof error !== 'string') return null;
	const attachment: Attachment = { id, name, path, status: status as AttachmentStatus };
	if (slug !== undefined) attachment.slug = slug;
	if (error !== undefined) attachment.error = error;
	return attachment;
}

/** The stored draft: each field only when it has its type; a broken attachment item is
 *  dropped on its own, so one bad row never loses the rest. */
export function parseDraft(text: string | null): Draft {
	const draft = emptyDraft();
	if (text === null) return draft;
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return draft;
	}
	if (typeof value !== 'object' || value === null || Array.isArray(value)) return draft;
	const stored = value as Record<string, unknown>;
	for (const key of ['title', 'participantsText', 'notes', 'startedAt', 'transcript'] as const) {
		if (typeof stored[key] === 'string') draft[key] = stored[key];
	}
	if (Array.isArray(stored.attachments)) {
		for (const item of stored.attachments) {
			const attachment = readAttachment(item);
			if (attachment !== null) draft.attachments.push(attachment);
		}
	}
	return draft;
}

/** The highest attachment id, so new ids never repeat a restored one. */
export function highestId(attachments: Attachment[]): number {
	return attachments.reduce((top, item) => Math.max(top, item.id), 0);
}

export const storedAttachments = (attachments: Attachment[]) =>
	attachments.filter((item) => item.status === 'ok' && typeof item.slug === 'string');

export interface FinishInput {
	notes: string;
	transcript: string;
	attachments: Attachment[];
	participants: string[];
	analyzing: number;
}

export function canFinish(input: FinishInput): boolean {
	const content =
		input.notes.trim() !== '' ||
		input.transcript.trim() !== '' ||
		storedAttachments(input.attachments).length > 0 ||
		input.participants.length > 0;
	const busy = input.analyzing > 0 || input.attachments.some((item) => item.status === 'pushing');
	return content && !busy;
}

export interface MeetingPayload {
	title: string;
	body: string;
	transcript: string;
	attachments: { slug: string; name: string }[];
	participants: string[];
	started_at: string;
	ended_at: string;
}

export function buildPayload(draft: Draft, defaultTitle: string, endedAt: Date): MeetingPayload {
	return {
		title: draft.title.trim() || defaultTitle,
		body: draft.notes.trim(),
		transcript: draft.transcript.trim(),
		attachments: storedAttachments(draft.attachments).map((item) => ({
			slug: item.slug as string,
			name: item.name
		})),
		participants: splitParticipants(draft.participantsText),
		started_at: draft.startedAt,
		ended_at: endedAt.toISOString()
	};
}

/** Two-digit day and month, the full year, in the language's order. */
export function formatDay(date: Date, language: string): string {
	return new Intl.DateTimeFormat(language, { day: '2-digit', month: '2-digit', year: 'numeric' }).format(date);
}

/** Two-digit hours and minutes. */
export function formatClock(date: Date, language: string): string {
	return new Intl.DateTimeFormat(language, { hour: '2-digit', minute: '2-digit' }).format(date);
}

/** The notes with the first occurrence of `placeholder` replaced; unchanged when the user has
 *  edited it away. */
export function replacePlaceholder(notes: string, placeholder: string, text: string): string {
	const at = notes.indexOf(placeholder);
	if (at < 0) return notes;
	return notes.slice(0, at) + text + notes.slice(at + placeholder.length);
}

/** The transcript with a recognised text added, one blank between. */
export function appendTranscript(transcript: string, text: string): string {
	return transcript === '' ? text : `${transcript} ${text}`;
}

/** Runs the segments' transcriptions one after the other, in recording order; a failed one does
 *  not stop the rest. */
export class TranscriptionQueue {
	#tail: Promise<void> = Promise.resolve();

	add(work: () => Promise<void>): void {
		this.#tail = this.#tail.then(work).catch(() => {});
	}

	/** Resolves once everything added so far has finished. */
	idle(): Promise<void> {
		return this.#tail;
	}
}
