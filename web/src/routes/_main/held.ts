// Engine events that arrive before the call which started their session has answered: the
// program may report a session's end (a voice memo that cannot be transcribed) before it hands
// out the session id. While such a call is pending, events nobody claims are held; the call's
// answer takes those of its session, and once no call is pending the rest are dropped.
import type { EngineEvent } from '$lib/types';

export class HeldEvents {
	#pending = 0;
	#held: EngineEvent[] = [];

	/** A starting call was sent and has not answered yet. */
	begin() {
		this.#pending++;
	}

	/** Keeps an event nobody claims while a call is pending; answers whether it was kept. */
	hold(event: EngineEvent): boolean {
		if (this.#pending === 0) return false;
		this.#held.push(event);
		return true;
	}

	/**
	 * A starting call answered, with its session id or (failed) none. Hands back the events held
	 * for that session, in arrival order.
	 */
	answered(session?: number): EngineEvent[] {
		const mine = session === undefined ? [] : this.#held.filter((event) => event.session === session);
		this.#held = this.#held.filter((event) => event.session !== session);
		this.#pending = Math.max(0, this.#pending - 1);
		if (this.#pending === 0) this.#held = [];
		return mine;
	}
}
