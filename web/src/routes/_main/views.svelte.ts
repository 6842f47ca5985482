// The main page's views and sheets, loaded once the page has started instead of before it: their
// script is most of the page's, and the page's first calls to the program need none of it. Each
// is at hand as soon as its module has loaded; the page shows nothing in its place until then.
import type { Component } from 'svelte';
import { afterPaint } from '$lib/frames';

class Lazy<T extends Component<any>> {
	current = $state.raw<T | null>(null);
	readonly #load: () => Promise<{ default: T }>;

	constructor(load: () => Promise<{ default: T }>) {
		this.#load = load;
	}

	load(): Promise<void> {
		return this.#load().then(
			(module) => {
				this.current = module.default;
			},
			(reason) => console.error(reason)
		);
	}
}

export class MainViews {
	readonly dashboard = new Lazy(() => import('./dashboard/Dashboard.svelte'));
	readonly history = new Lazy(() => import('./history/HistoryView.svelte'));
	readonly confirm = new Lazy(() => import('./confirm/ConfirmPanel.svelte'));
	readonly onboarding = new Lazy(() => import('./onboarding/Onboarding.svelte'));
	readonly brain = new Lazy(() => import('./brain/BrainView.svelte'));
	readonly chat = new Lazy(() => import('./chat/ChatView.svelte'));
	readonly settings = new Lazy(() => import('./settings/SettingsView.svelte'));
	readonly entryDetail = new Lazy(() => import('./history/EntryDetail.svelte'));
	readonly brainSetup = new Lazy(() => import('./setup/BrainSetupDialog.svelte'));
	readonly localSearchOffer = new Lazy(() => import('./setup/LocalSearchOffer.svelte'));
	readonly shortcutSheet = new Lazy(() => import('./ShortcutSheet.svelte'));

	/**
	 * Loads every view, so that switching views later waits for none. Their scripts take the
	 * page's thread for a while: the views the page starts with come once it has painted its
	 * frame, the others once those have painted too.
	 */
	load() {
		const start = [this.dashboard, this.onboarding];
		const rest = [
			this.history,
			this.confirm,
			this.brainSetup,
			this.localSearchOffer,
			this.entryDetail,
			this.shortcutSheet,
			this.settings,
			this.brain,
			this.chat
		];
		afterPaint(() => {
			void Promise.all(start.map((view) => view.load())).then(() =>
				afterPaint(() => rest.forEach((view) => void view.load()))
			);
		});
	}
}
