// The main window's push queue: one push session per file, one extraction at a time, previews
// waiting for the user's decision, and the auto-push countdown. The state lives in a plain object
// that the page makes reactive; this module only changes it.
import { RETRY_UNAVAILABLE } from '$lib/commands';
import type * as wrappers from '$lib/commands';
import type { EngineEvent, StartupFile } from '$lib/types';
import { HeldEvents } from './held';

export type QueueStatus =
	| 'beauftragt'
	| 'extrahiert'
	| 'vorschau'
	| 'gepusht'
	| 'übersprungen'
	| 'fehlgeschlagen';

export type Decision = 'push' | 'skip';

export interface QueueItem {
	/** Tells items apart, also two items of the same file in different batches. */
	key: number;
	file: string;
	name: string;
	status: QueueStatus;
	session?: number;
	error?: string;
	preview?: EngineEvent;
	slug?: string;
	method?: string;
	chars?: number;
	/** Queued by a deep link: pushed only by the user, never by the countdown. */
	byDeepLink?: boolean;
	/** Sent for this item's preview; the item waits for the engine's outcome. */
	decided?: Decision;
	/** The user's version of this item's preview content; none until the user edits. */
	edited?: string;
	pushType: string;
	entityName: string;
	priority: boolean;
	/** Knowledge-base profile id for this push only; empty for the default. */
	target: string;
}

export interface QueueState {
	items: QueueItem[];
	/** Context the user adds; it waits for the next decision, whichever preview that is. */
	context: string;
	autoPush: { enabled: boolean; seconds: number };
	/** Seconds left before the current preview is pushed on its own. */
	countdown: number;
	/** Key of the item the countdown runs for, or none. */
	countdownItem: number | null;
	/** History ids whose re-send is running. */
	retrying: number[];
}

/** The program commands the queue sends, as lib/commands.ts types them. */
export type QueueCommands = Pick<
	typeof wrappers,
	'startSession' | 'retryPush' | 'confirmDecision' | 'cancelSession' | 'takeStartupFiles'
>;

/** Repeats a callback; the returned operation stops it. */
export interface Clock {
	every(ms: number, tick: () => void): () => void;
}

export const realClock: Clock = {
	every(ms, tick) {
		const handle = setInterval(tick, ms);
		return () => clearInterval(handle);
	}
};

export interface QueueHooks {
	/**
	 * Files were queued: the page shows the confirm panel. `outside`: handed over from outside
	 * this window (start files, a second launch, a watched folder), not by the user here.
	 */
	enqueued(from: 'user' | 'outside'): void;
	/** A session ended: the page reloads the history. */
	sessionEnded(): void;
}

/** A path from the root ("/…"), or a Windows drive or network path ("C:\\…", "\\\\host\\…"). */
export function isAbsolutePath(path: string): boolean {
	return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
}

const finished: ReadonlySet<QueueStatus> = new Set(['gepusht', 'übersprungen', 'fehlgeschlagen']);

export function isFinished(item: QueueItem): boolean {
	return finished.has(item.status);
}

/** The last segment of a path after the last "/" or "\". */
export function displayName(path: string): string {
	return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The preview waiting for the user: the first one not yet decided. */
export function currentItem(items: readonly QueueItem[]): QueueItem | undefined {
	return items.find((item) => item.status === 'vorschau' && !item.decided);
}

export function isDone(items: readonly QueueItem[]): boolean {
	return items.length > 0 && items.every(isFinished);
}

export function isBusy(items: readonly QueueItem[]): boolean {
	return items.some((item) => !isFinished(item));
}

export function queuedFiles(items: readonly QueueItem[]): string[] {
	return items.filter((item) => item.status === 'beauftragt').map((item) => item.file);
}

/** The item the panel names while no preview waits: the extracting one, else a decided one. */
export function workingItem(items: readonly QueueItem[]): QueueItem | undefined {
	return (
		items.find((item) => item.status === 'extrahiert') ??
		items.find((item) => item.status === 'vorschau' && item.decided)
	);
}

export function summary(items: readonly QueueItem[]) {
	const count = (status: QueueStatus) => items.filter((item) => item.status === status).length;
	return { ok: count('gepusht'), skipped: count('übersprungen'), failed: count('fehlgeschlagen') };
}

/** Context or an edit means the user is at work on the preview: the countdown waits for them. */
export function countdownPaused(context: string, item: QueueItem | undefined): boolean {
	return context.trim() !== '' || item?.edited !== undefined;
}

/** The configured countdown: 60 when unset or 0, never below 5. */
export function autoPushSeconds(value: unknown): number {
	const seconds = typeof value === 'number' && value > 0 ? value : 60;
	return Math.max(5, seconds);
}

const entityTypes = new Set(['person', 'company']);

function blankToUnset(text: string | undefined): string | undefined {
	const trimmed = (text ?? '').trim();
	return trimmed === '' ? undefined : trimmed;
}

export function initialQueueState(): QueueState {
	return {
		items: [],
		context: '',
		autoPush: { enabled: true, seconds: 60 },
		countdown: 60,
		countdownItem: null,
		retrying: []
	};
}

export class PushQueue {
	readonly state: QueueState;
	#commands: QueueCommands;
	#clock: Clock;
	#hooks: QueueHooks;
	#nextKey = 1;
	// Events that may belong to a start_session or retry_push call not answered yet.
	#held = new HeldEvents();
	// Re-sends from the history: session id to history entry id.
	#retrySessions = new Map<number, number>();
	#stopTimer: (() => void) | null = null;

	constructor(state: QueueState, commands: QueueCommands, hooks: QueueHooks, clock = realClock) {
		this.state = state;
		this.#commands = commands;
		this.#hooks = hooks;
		this.#clock = clock;
	}

	/** Queues files (paths, or start files with their origin) and starts the next one. */
	enqueue(files: ReadonlyArray<string | StartupFile>, from: 'user' | 'outside' = 'user') {
		if (files.length === 0) return;
		const { state } = this;
		if (isDone(state.items)) state.items = [];
		const waiting = new Set(state.items.filter((item) => !isFinished(item)).map((i) => i.file));
		for (const entry of files) {
			const file = typeof entry === 'string' ? entry : entry.path;
			if (typeof file !== 'string' || waiting.has(file)) continue;
			waiting.add(file);
			state.items.push({
				key: this.#nextKey++,
				file,
				name: displayName(file),
				status: 'beauftragt',
				byDeepLink: typeof entry !== 'string' && entry.origin === 'deep-link',
				pushType: 'note',
				entityName: '',
				priority: false,
				target: ''
			});
		}
		this.#hooks.enqueued(from);
		void this.startNext();
	}

	/** Starts the push session of the first queued file, unless one is extracting. */
	async startNext(): Promise<void> {
		const { items } = this.state;
		if (items.some((item) => item.status === 'extrahiert')) return;
		const item = items.find((candidate) => candidate.status === 'beauftragt');
		if (!item) return;
		item.status = 'extrahiert';
		this.#held.begin();
		let session: number;
		try {
			session = await this.#commands.startSession([item.file]);
		} catch (reason) {
			this.#held.answered();
			item.status = 'fehlgeschlagen';
			item.error = String(reason);
			this.#sync();
			return this.startNext();
		}
		item.session = session;
		this.#release(session);
	}

	/** Handles one "engine-event" message. */
	applyEvent(event: EngineEvent) {
		const session = event.session;
		if (typeof session !== 'number') return;
		const retried = this.#retrySessions.get(session);
		if (retried !== undefined) {
			if (event.event === 'session_done') {
				this.#retrySessions.delete(session);
				this.state.retrying = this.state.retrying.filter((id) => id !== retried);
				this.#hooks.sessionEnded();
			}
			return;
		}
		const item = this.state.items.find((candidate) => candidate.session === session);
		if (!item) {
			this.#held.hold(event);
			return;
		}
		this.#applyToItem(item, event);
		this.#sync();
	}

	#applyToItem(item: QueueItem, event: EngineEvent) {
		const open = !isFinished(item);
		switch (event.event) {
			case 'preview_ready':
				if (!open) return;
				item.status = 'vorschau';
				item.preview = event;
				item.slug = event.slug;
				item.method = event.method;
				item.chars = event.chars;
				item.pushType = typeof event.detected_type === 'string' && event.detected_type
					? event.detected_type
					: 'note';
				item.entityName = typeof event.entity_name === 'string' ? event.entity_name : '';
				item.priority = event.detected_priority === true;
				item.target = '';
				item.edited = undefined;
				void this.startNext();
				return;
			case 'pushed':
				if (!open) return;
				item.status = 'gepusht';
				item.slug = event.slug;
				item.chars = event.chars;
				item.preview = undefined;
				return;
			case 'skipped':
				if (!open) return;
				item.status = 'übersprungen';
				item.preview = undefined;
				return;
			case 'failed':
				if (!open) return;
				item.status = 'fehlgeschlagen';
				item.error = event.error;
				item.preview = undefined;
				return;
			case 'session_done':
				if (open) {
					item.status = event.aborted === true ? 'übersprungen' : 'fehlgeschlagen';
					item.preview = undefined;
				}
				this.#hooks.sessionEnded();
				void this.startNext();
				return;
		}
	}

	/** Sends the user's decision on the current preview. */
	decide(decision: Decision) {
		const item = currentItem(this.state.items);
		if (!item || item.session === undefined) return;
		if (decision === 'push') {
			this.#send(item, 'push', blankToUnset(this.state.context), item.edited);
		} else {
			this.#send(item, 'skip');
		}
		this.state.context = '';
		item.edited = undefined;
		this.#sync();
	}

	#send(item: QueueItem, decision: Decision, context?: string, content?: string) {
		item.decided = decision;
		const session = item.session as number;
		const sent =
			decision === 'skip'
				? this.#commands.confirmDecision(session, 'skip')
				: this.#commands.confirmDecision(session, 'push', {
						context,
						content,
						pushType: item.pushType,
						entityName: entityTypes.has(item.pushType) ? blankToUnset(item.entityName) : undefined,
						priority: item.priority,
						gbrainProfile: blankToUnset(item.target)
					});
		// The item ends through the engine's outcome; a refused decision is not shown.
		sent.catch(() => {});
	}

	/** Turns every queued file into a skipped one and cancels every running session. */
	cancelAll() {
		for (const item of this.state.items) {
			if (item.status === 'beauftragt') item.status = 'übersprungen';
		}
		this.#sync();
		this.#commands.cancelSession().catch(() => {});
	}

	/** Takes one queued file out of the queue; nothing is sent. */
	cancelQueued(file: string) {
		const item = this.state.items.find((i) => i.status === 'beauftragt' && i.file === file);
		if (item) item.status = 'übersprungen';
		this.#sync();
	}

	/** Queues what waits in the program's start files; after a failed take they wait for the next "files-received". */
	async pollStartFiles(): Promise<void> {
		let files: Array<string | StartupFile>;
		try {
			files = await this.#commands.takeStartupFiles();
		} catch {
			return;
		}
		if (Array.isArray(files)) this.enqueue(files, 'outside');
	}

	/**
	 * Re-sends a failed history entry, or queues its file anew when it has no retry data. An
	 * entry whose `file` is no absolute path (a shared text's "shared-text-…") names no file to
	 * queue: the answer is then 'detail', and the caller opens the entry, whose content holds what
	 * was sent. Rejects with the error text for the history view to show beside the entry.
	 */
	async retry(entry: {
		id: number;
		file?: string | null;
		has_retry?: boolean;
	}): Promise<'detail' | void> {
		if (this.state.retrying.includes(entry.id)) return;
		const fileAgain = (): 'detail' | void => {
			if (typeof entry.file !== 'string' || !isAbsolutePath(entry.file)) return 'detail';
			this.enqueue([entry.file]);
		};
		if (!entry.has_retry) return fileAgain();
		this.state.retrying = [...this.state.retrying, entry.id];
		this.#held.begin();
		let session: number;
		try {
			session = await this.#commands.retryPush(entry.id);
		} catch (reason) {
			this.#held.answered();
			this.state.retrying = this.state.retrying.filter((id) => id !== entry.id);
			if (reason === RETRY_UNAVAILABLE) return fileAgain();
			throw String(reason);
		}
		this.#retrySessions.set(session, entry.id);
		this.#release(session);
	}

	/** Sets the auto-push settings; a running countdown starts again from the full time. */
	setAutoPush(enabled: boolean, seconds: number) {
		this.state.autoPush = { enabled, seconds };
		this.state.countdownItem = null;
		this.#sync();
	}

	/** Stops the countdown's timer for good. */
	dispose() {
		this.#stopCountdown();
	}

	// Applies, in arrival order, the held events of a session whose start call has answered.
	#release(session: number) {
		for (const event of this.#held.answered(session)) this.applyEvent(event);
	}

	// Keeps the countdown in step with the current preview: a new preview starts it afresh, and a
	// preview that is decided, gone or queued by a deep link has none.
	#sync() {
		const { state } = this;
		const item = currentItem(state.items);
		const runs =
			state.autoPush.enabled && item !== undefined && item.session !== undefined && !item.byDeepLink;
		if (!runs) {
			this.#stopCountdown();
			return;
		}
		if (state.countdownItem === item.key && this.#stopTimer) return;
		this.#stopCountdown();
		state.countdown = state.autoPush.seconds;
		state.countdownItem = item.key;
		this.#stopTimer = this.#clock.every(1000, () => this.#tick());
	}

	#tick() {
		const { state } = this;
		const item = currentItem(state.items);
		if (!item || item.key !== state.countdownItem) return this.#sync();
		if (countdownPaused(state.context, item)) return;
		state.countdown -= 1;
		if (state.countdown > 0) return;
		this.#stopCountdown();
		this.#send(item, 'push');
		this.#sync();
	}

	#stopCountdown() {
		this.#stopTimer?.();
		this.#stopTimer = null;
		this.state.countdownItem = null;
	}
}
