// Type-ahead over the page table: keys typed within 700 ms of each other make one prefix.
export const TYPE_AHEAD_MS = 700;

export class TypeAhead {
	#buffer = '';
	#last = -Infinity;

	/** Adds a key typed at `now` (ms) and answers the prefix to look for. */
	push(key: string, now: number, locale: string): string {
		if (now - this.#last > TYPE_AHEAD_MS) this.#buffer = '';
		this.#last = now;
		this.#buffer += key.toLocaleLowerCase(locale);
		return this.#buffer;
	}
}

/** Whether a key event is one printable character typed without Ctrl, Cmd or Alt. */
export function isTypeAheadKey(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): boolean {
	return Array.from(event.key).length === 1 && event.key !== ' ' && !event.ctrlKey && !event.metaKey && !event.altKey;
}
