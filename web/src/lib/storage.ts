// The web view's local storage, which the program keeps in its data folder across restarts.
// Reading or writing it can throw (storage switched off, quota): callers get a store whose
// failures they ignore, or none at all.

/** The part of local storage the views use; tests hand in a map of their own. */
export interface KeyValueStore {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
	removeItem?(key: string): void;
}

/** The page's local storage, or undefined where there is none. */
export function localStore(): KeyValueStore | undefined {
	try {
		return typeof localStorage === 'undefined' ? undefined : localStorage;
	} catch {
		return undefined;
	}
}

/** A value of the store, or null when it is missing or cannot be read. */
export function readItem(store: KeyValueStore | undefined, key: string): string | null {
	try {
		return store?.getItem(key) ?? null;
	} catch {
		return null;
	}
}

/** Writes a value; a failing write is ignored. */
export function writeItem(store: KeyValueStore | undefined, key: string, value: string): void {
	try {
		store?.setItem(key, value);
	} catch {
		// The value lives on in the page until it closes.
	}
}

/** When the dashboard last showed anomalies, in milliseconds. */
export const ANOMALY_LAST_SHOWN = 'korvane-anomaly-last-shown';

/** Removes a value; a failing removal is ignored. */
export function removeItem(store: KeyValueStore | undefined, key: string): void {
	try {
		store?.removeItem?.(key);
	} catch {
		// Nothing more to do: the next write replaces it.
	}
}

/** The meeting window's draft. */
export const MEETING_DRAFT = 'korvane-meeting-draft';
