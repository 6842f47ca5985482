// The graph dialog's walk through the brain: the centre, its neighbours and the way back. A
// centre changes only once its neighbours have loaded, and an answer for a centre asked
// earlier than the latest is dropped.
import { mergeRelations, type GraphPage, type Neighbour } from './graph';

export type RelationsLoader = (slug: string) => Promise<unknown>;

export class GraphWalk {
	centre = $state<GraphPage>({ slug: '', title: '' });
	shown = $state<Neighbour[]>([]);
	more = $state(0);
	loading = $state(true);
	error = $state('');
	history = $state<GraphPage[]>([]);

	#load: RelationsLoader;
	#asked = 0;

	constructor(start: GraphPage, load: RelationsLoader) {
		this.#load = load;
		// Until the first load succeeds the heading names the start page.
		this.centre = start;
	}

	start(): Promise<void> {
		return this.#show(this.centre, 'none');
	}

	/** Moves to a neighbour; the current centre goes on the history once it has loaded. */
	visit(page: GraphPage): Promise<void> {
		return this.#show(page, 'push');
	}

	back(): Promise<void> {
		const previous = this.history[this.history.length - 1];
		if (!previous) return Promise.resolve();
		return this.#show(previous, 'pop');
	}

	async #show(page: GraphPage, step: 'none' | 'push' | 'pop'): Promise<void> {
		const asked = ++this.#asked;
		this.loading = true;
		this.error = '';
		let result: unknown;
		try {
			result = await this.#load(page.slug);
		} catch (reason) {
			if (asked !== this.#asked) return;
			this.error = String(reason);
			this.loading = false;
			return;
		}
		if (asked !== this.#asked) return;
		const { shown, more } = mergeRelations(result, page.slug);
		if (step === 'push') this.history = [...this.history, this.centre];
		if (step === 'pop') this.history = this.history.slice(0, -1);
		this.centre = page;
		this.shown = shown;
		this.more = more;
		this.loading = false;
	}
}
