// The web view's local storage, which persists in the program's data folder. Reads and writes
// never throw: storage that is unavailable reads as empty and drops writes.

/** When the dashboard last showed anomalies, in milliseconds. */
export const ANOMALY_LAST_SHOWN = 'korvane-anomaly-last-shown';

export interface KeyValueStore {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
}

/** The page's local storage, or none where the page has none. */
export function localStore(): KeyValueStore | undefined {
	try {
		return typeof localStorage === 'undefined' ? undefined : localStorage;
	} catch {
		return undefined;
	}
}

export function readStored(key: string, store = localStore()): string | null {
	try {
		return store?.getItem(key) ?? null;
	} catch {
		return null;
	}
}

export function writeStored(key: string, value: string, store = localStore()): void {
	try {
		store?.setItem(key, value);
	} catch {
		// A full or refused storage keeps its old value.
	}
}
