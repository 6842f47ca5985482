// The chat's texts built from its thread: file names, the attachments named in a question, and
// the quick note that stores a correction.
import type { AnswerSource } from '$lib/answer';

export interface TurnItem {
	kind: 'turn';
	seq: number;
	question: string;
	answer: string;
	citations: string[];
	sources: AnswerSource[];
	pending: boolean;
	feedbackSent: boolean;
	/** The brain that was asked: its pages open there. */
	profile: string;
}

export type UploadStatus = 'pushing' | 'done' | 'failed';

export interface UploadItem {
	kind: 'upload';
	seq: number;
	name: string;
	status: UploadStatus;
	error: string;
	slug?: string;
}

export type ThreadItem = TurnItem | UploadItem;

/** The part of a path after its last "/" or "\", the whole path when it has neither. */
export function fileName(path: string): string {
	return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** A file name without its last extension; a leading dot starts no extension. */
export function withoutExtension(name: string): string {
	const dot = name.lastIndexOf('.');
	return dot > 0 ? name.slice(0, dot) : name;
}

/** The prompt with the fresh attachments named ahead of it, when there are any. */
export function withAttachments(prompt: string, names: readonly string[], lead: string): string {
	return names.length === 0 ? prompt : `${lead} ${names.join(', ')}\n\n${prompt}`;
}

export interface CorrectionTexts {
	heading: string;
	question: string;
	answer: string;
	note: string;
}

/** The quick note that stores a correction of an answer. */
export function correctionText(
	texts: CorrectionTexts,
	turn: { question: string; answer: string },
	note: string
): string {
	return [
		`# ${texts.heading}`,
		'',
		`**${texts.question}:** ${turn.question}`,
		'',
		`**${texts.answer}:**`,
		turn.answer,
		'',
		`**${texts.note}:**`,
		note
	].join('\n');
}
