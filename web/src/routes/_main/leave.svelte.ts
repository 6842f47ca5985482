// Leaving the shown view. A view with edits not yet stored holds a switch away from it until the
// user has answered whether to keep them; every switch of the main page's view comes through here.
// A switch that comes from outside this window never asks: it waits for a view with nothing to lose.

/** Answers whether the shown view has something the user would lose by leaving now. */
export type Hold = () => boolean | Promise<boolean>;

export class LeaveGuard {
	/** The switch waiting for the user's answer; null while none waits. */
	pending = $state.raw<(() => void) | null>(null);
	#hold: Hold | null = null;
	#asked = 0;

	/** The shown view holds its leaving while `check` answers true; the returned operation lets go. */
	hold(check: Hold): () => void {
		this.#hold = check;
		return () => {
			if (this.#hold !== check) return;
			this.#hold = null;
			this.pending = null;
		};
	}

	/** Runs `go` at once, or keeps it for the user's answer. A later switch replaces a kept one. */
	request(go: () => void) {
		const check = this.#hold;
		if (!check) return go();
		const asked = ++this.#asked;
		const decide = (held: boolean) => {
			if (asked !== this.#asked || this.#hold !== check) return;
			if (held) this.pending = go;
			else go();
		};
		let held: boolean | Promise<boolean>;
		try {
			held = check();
		} catch {
			held = true; // unsure what would be lost: ask
		}
		if (typeof held === 'boolean') decide(held);
		else held.then(decide, () => decide(true));
	}

	/**
	 * A switch the user did not ask for in this window (files handed over, a page asked for from
	 * another window): it runs only while the shown view has nothing to lose. Otherwise nothing
	 * is asked and the view stays with its edits; `stayed` runs instead.
	 */
	unasked(go: () => void, stayed: () => void = () => {}) {
		const check = this.#hold;
		if (!check) return go();
		const decide = (held: boolean) => {
			if (held || this.pending !== null) stayed();
			else if (this.#hold === check) go();
			else this.unasked(go, stayed);
		};
		let held: boolean | Promise<boolean>;
		try {
			held = check();
		} catch {
			held = true;
		}
		if (typeof held === 'boolean') decide(held);
		else held.then(decide, () => decide(true));
	}

	/** The user lets the view go: the kept switch runs, and nothing holds it any more. */
	release() {
		const go = this.pending;
		this.pending = null;
		this.#hold = null;
		go?.();
	}

	/** The user stays: the kept switch is dropped. */
	stay() {
		this.pending = null;
	}
}
