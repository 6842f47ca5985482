// The one module that touches window.korvane, the bridge the program injects into its own pages
// before they run. Every other module reaches the backend through the operations exported here.
// Outside the modules, app.html's inline script uses it too: on the main window's start page it
// sends get_history_figures and get_settings before the page's script has loaded, so that both
// are read meanwhile, and leaves the pending answers in window.korvaneEarly; invokeEarly takes
// each once.

/** Arguments of a command. Keys whose value is undefined are left out of what is sent. */
export type CommandArgs = Record<string, unknown>;

/** Removes the listener that a subscription registered. */
export type Unlisten = () => void;

/** What the program injects as window.korvane. */
export interface KorvaneBridge {
	invoke(command: string, args: CommandArgs): Promise<unknown>;
	listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
	emitTo(label: string, event: string, payload: unknown): Promise<void> | void;
}

declare global {
	var korvane: KorvaneBridge | undefined;
	/** Calls the main window's document started before the page's script ran (app.html). */
	var korvaneEarly: Record<string, Promise<unknown>> | undefined;
}

const missingBridge = 'window.korvane is not available';

function bridge(): KorvaneBridge {
	const found = globalThis.korvane;
	if (!found) throw missingBridge;
	return found;
}

// Callers show a failure's plain text, whatever form the rejection took on the way.
export function errorText(reason: unknown): string {
	if (typeof reason === 'string') return reason;
	if (reason instanceof Error) return reason.message;
	return String(reason);
}

/** Calls a program command; resolves to its JSON result or rejects with its error text. */
export async function invoke<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
	const sent: CommandArgs = {};
	for (const [key, value] of Object.entries(args)) {
		if (value !== undefined) sent[key] = value;
	}
	try {
		return (await bridge().invoke(command, sent)) as T;
	} catch (reason) {
		throw errorText(reason);
	}
}

/**
 * The answer of the argument-less call `command` that the document started early, taken once;
 * the call made now when there is none (or it was taken).
 */
export async function invokeEarly<T = unknown>(command: string): Promise<T> {
	const early = globalThis.korvaneEarly?.[command];
	if (!early) return invoke<T>(command);
	delete globalThis.korvaneEarly![command];
	try {
		return (await early) as T;
	} catch (reason) {
		throw errorText(reason);
	}
}

/** Subscribes to a program event; resolves, once registered, to the operation that removes it. */
export async function listen<T = unknown>(
	event: string,
	handler: (payload: T) => void
): Promise<Unlisten> {
	try {
		return await bridge().listen(event, (payload) => handler(payload as T));
	} catch (reason) {
		throw errorText(reason);
	}
}

/** Sends an event to one window of the program. */
export async function emitTo(label: string, event: string, payload: unknown): Promise<void> {
	try {
		await bridge().emitTo(label, event, payload);
	} catch (reason) {
		throw errorText(reason);
	}
}
