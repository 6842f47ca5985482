// The texts of the data section's jobs, from the lines the engine relays as "data-event".
import type { DataEvent } from '$lib/types';

export interface LineResult {
	ok: boolean;
	text: string;
}

const count = (value: unknown) => (typeof value === 'number' ? value : 0);

function phaseLabel(phase: unknown): string {
	if (phase === 'liste') return 'Seitenliste';
	if (phase === 'export') return 'Exportiere';
	return 'Importiere';
}

/** The progress line of a "progress" event. */
export function progressText(event: DataEvent): string {
	let text = `${phaseLabel(event.phase)}: ${count(event.done)}`;
	if (typeof event.total === 'number' && event.total !== 0) text += ` / ${event.total}`;
	if (typeof event.current === 'string' && event.current !== '') text += ` — ${event.current}`;
	return text;
}

/** The result line of a "done" event. */
export function doneResult(event: DataEvent): LineResult {
	if (event.aborted === true) return { ok: false, text: 'Abgebrochen.' };
	const failed = count(event.failed);
	const empty = count(event.empty);
	let text = `Fertig: ${count(event.ok)} ok`;
	if (failed !== 0) text += `, ${failed} fehlgeschlagen`;
	if (empty !== 0) text += `, ${empty} leer übersprungen`;
	if (event.target !== undefined && event.target !== null) text += ` → ${event.target}`;
	return { ok: failed === 0, text };
}
