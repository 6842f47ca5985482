// One subscription per program event. Each resolves, once registered, to the operation that
// removes the listener; a failed registration rejects and leaves nothing registered.
import { emitTo, listen, type Unlisten } from './ipc';
import type { EngineEvent, UpdateProgressEvent } from './types';

type Payload = Record<string, unknown> | null | undefined;

function field(payload: unknown, key: string): unknown {
	return payload && typeof payload === 'object' ? (payload as Record<string, unknown>)[key] : undefined;
}

export const onEngineEvent = (handler: (event: EngineEvent) => void) =>
	listen<EngineEvent>('engine-event', handler);

/** The payload says nothing: the main page polls take_startup_files when it comes. */
export const onFilesReceived = (handler: () => void) => listen('files-received', () => handler());

export const onDeepLinkAsk = (handler: (question: string) => void) =>
	listen<Payload>('deep-link-ask', (payload) => handler(String(field(payload, 'question') ?? '')));

export const onInstallLocalBrainProgress = (handler: (payload: unknown) => void) =>
	listen('install-local-brain-progress', handler);

export const onLocalSearchProgress = (handler: (payload: unknown) => void) =>
	listen('local-search-progress', handler);

export const onTranscribeProgress = (handler: (payload: unknown) => void) =>
	listen('transcribe-progress', handler);

export const onMeetingPrefill = (handler: (payload: unknown) => void) =>
	listen('meeting-prefill', handler);

export const onDataEvent = (handler: (payload: unknown) => void) => listen('data-event', handler);

/** The steps of an update's download: Started, Progress (each chunk), Finished. */
export const onUpdaterProgress = (handler: (event: UpdateProgressEvent) => void) =>
	listen<UpdateProgressEvent>('updater-progress', handler);

/** A page to open in the brain browser: its slug and, when given, its knowledge-base profile. */
export const onOpenNote = (handler: (ref: string, profile: string | undefined) => void) =>
	listen<Payload>('open-note', (payload) => {
		const profile = field(payload, 'profile');
		handler(String(field(payload, 'ref') ?? ''), typeof profile === 'string' ? profile : undefined);
	});

/** Asks the main window to open a page in its brain browser. */
export const sendOpenNote = (ref: string, profile?: string) =>
	emitTo('main', 'open-note', profile === undefined ? { ref } : { ref, profile });

export interface DropHandlers {
	over: () => void;
	drop: (paths: string[]) => void;
	leave: () => void;
}

// The program sends these to the window the files are dragged over. It says once that a drag
// came in, not at every move: a move changes nothing the page shows.
const dragEvents = ['drag-enter', 'drag-drop', 'drag-leave'] as const;

/** Maps file drags over this window onto the three handlers; one operation removes all three. */
export async function watchDrop(handlers: DropHandlers): Promise<Unlisten> {
	const registered: Unlisten[] = [];
	const stopAll = () => registered.splice(0).forEach((stop) => stop());
	try {
		for (const name of dragEvents) {
			registered.push(
				await listen<Payload>(name, (payload) => {
					if (name === 'drag-drop') {
						const paths = field(payload, 'paths');
						handlers.drop(Array.isArray(paths) ? paths.filter((p) => typeof p === 'string') : []);
					} else if (name === 'drag-leave') {
						handlers.leave();
					} else {
						handlers.over();
					}
				})
			);
		}
	} catch (reason) {
		stopAll();
		throw reason;
	}
	return stopAll;
}
