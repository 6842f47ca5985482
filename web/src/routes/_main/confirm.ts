// What the confirm panel works out from a preview: the person fields of a person note, where a
// detected field was found in the text, the target-brain choices, and which keys decide.
import type { EngineEvent, GbrainProfile } from '$lib/types';
import type { Decision, QueueItem } from './queue';

export const pushTypes = ['note', 'person', 'company', 'source', 'email', 'event', 'deal'] as const;

/** The five sections of a person note; the headings are the note's own, German in every language. */
export const personFields = [
	{ key: 'name', heading: 'Name' },
	{ key: 'role', heading: 'Rolle / Position' },
	{ key: 'company', heading: 'Firma / Organisation' },
	{ key: 'contact', heading: 'Kontakt' },
	{ key: 'context', heading: 'Kontext' }
] as const;

export type PersonKey = (typeof personFields)[number]['key'];
export type PersonValues = Record<PersonKey, string>;

// A second-level heading line: "##", spaces, the heading, optional trailing spaces.
const headingLine = /^## +(.*?) *$/gm;

/** Whether the text is a person note: it has a "## Name" section. */
export function hasNameSection(text: string): boolean {
	return /^## +Name *$/m.test(text);
}

export function parsePersonFields(text: string): PersonValues {
	const lines = [...text.matchAll(headingLine)].map((match) => ({
		heading: match[1].trim(),
		start: match.index ?? 0,
		end: (match.index ?? 0) + match[0].length
	}));
	const values = {} as PersonValues;
	for (const field of personFields) {
		const at = lines.findIndex((line) => line.heading === field.heading);
		if (at < 0) {
			values[field.key] = '';
			continue;
		}
		const until = at + 1 < lines.length ? lines[at + 1].start : text.length;
		values[field.key] = text.slice(lines[at].end, until).trim();
	}
	return values;
}

/** A person note of the five sections only, in their order. */
export function writePersonFields(values: PersonValues): string {
	return personFields.map((field) => `## ${field.heading}\n${values[field.key]}`).join('\n\n');
}

/** The note after field `key` became `value`. */
export function writePersonField(text: string, key: PersonKey, value: string): string {
	return writePersonFields({ ...parsePersonFields(text), [key]: value });
}

export type SpanField = 'detected_type' | 'entity_name' | 'detected_priority';

/** A field is attributable when its span exists and is not of low confidence. */
export function isAttributable(preview: EngineEvent | undefined, field: SpanField): boolean {
	const span = preview?.source_spans?.[field];
	return !!span && typeof span === 'object' && span.confidence !== 'low';
}

/** The text of a span, its positions counted in code points. */
export function spanText(content: string, start: number, end: number): string {
	return Array.from(content).slice(start, end).join('');
}

export interface TextRange {
	startNode: number;
	startOffset: number;
	endNode: number;
	endOffset: number;
}

/**
 * Where the first occurrence of `needle` lies in text nodes read one after the other; offsets
 * are in UTF-16 units, as DOM ranges count them.
 */
export function findInTexts(texts: readonly string[], needle: string): TextRange | undefined {
	if (needle === '') return undefined;
	const at = texts.join('').indexOf(needle);
	if (at < 0) return undefined;
	const locate = (position: number, end: boolean) => {
		let base = 0;
		for (let node = 0; node < texts.length; node++) {
			const length = texts[node].length;
			if (position < base + length || (end && position === base + length)) {
				return { node, offset: position - base };
			}
			base += length;
		}
		return { node: texts.length - 1, offset: texts[texts.length - 1].length };
	};
	const start = locate(at, false);
	const end = locate(at + needle.length, true);
	return { startNode: start.node, startOffset: start.offset, endNode: end.node, endOffset: end.offset };
}

/** The place (from 1) of the previewed file in the queue. */
export function positionOf(items: readonly QueueItem[], preview: EngineEvent): number {
	return items.findIndex((item) => item.file === preview.file) + 1;
}

/** The default brain's name and the other brains, for the target-brain select. */
export function targetChoices(profiles: readonly GbrainProfile[], defaultId: string) {
	const standard = profiles.find((p) => p.id === defaultId) ?? profiles[0];
	return {
		defaultName: standard?.name ?? '',
		others: profiles.filter((p) => p !== standard)
	};
}

/** What kind of element a key press came from. */
export type KeyTarget = 'context' | 'text' | 'control' | 'other';

export interface KeyPress {
	key: string;
	repeat: boolean;
	composing: boolean;
	shift: boolean;
	target: KeyTarget;
}

/**
 * The decision a key press makes while a preview is shown, and whether its default action is
 * suppressed. Enter on a focused button, link or select is left to that control, so Enter on
 * the skip button skips.
 */
export function previewKey(press: KeyPress): { decide?: Decision; prevent: boolean } {
	const { key, target } = press;
	if (target === 'context') {
		if (key === 'Enter' && !press.shift) {
			return press.composing || press.repeat ? { prevent: false } : { decide: 'push', prevent: true };
		}
		if (key === 'Escape') return { decide: 'skip', prevent: true };
		return { prevent: false };
	}
	if (target === 'text') return { prevent: false };
	if (key === 'Escape') return { decide: 'skip', prevent: true };
	if (key === 'Enter' && target === 'other' && !press.repeat && !press.composing) {
		return { decide: 'push', prevent: true };
	}
	return { prevent: false };
}

/** Sorts a key press's target element into the kinds above. */
export function keyTargetOf(element: EventTarget | null, contextField?: Element | null): KeyTarget {
	if (!element || !(element instanceof Element)) return 'other';
	if (contextField && element === contextField) return 'context';
	if (element.closest('textarea, [contenteditable=""], [contenteditable="true"]')) return 'text';
	if (element instanceof HTMLInputElement) {
		const clicks = ['button', 'submit', 'reset', 'checkbox', 'radio'];
		return clicks.includes(element.type) ? 'control' : 'text';
	}
	if (element.closest('button, a[href], select, summary, [role="button"], [role="link"]')) {
		return 'control';
	}
	return 'other';
}
