import { afterEach, describe, expect, it, vi } from 'vitest';
import { MainPage } from '../../web/src/routes/_main/page.svelte';
import { MainViews } from '../../web/src/routes/_main/views.svelte';
import { fakeBridge } from './fake_bridge';
import { waitFor } from './wait';

const profiles = [
	{ id: 'gbrain-default', name: 'Lokal', url: 'stdio:bun gbrain' },
	{ id: 'team', name: 'Team', url: 'https://brain.example.org' }
];

afterEach(() => vi.unstubAllGlobals());

describe('deleting a history entry', () => {
	it.each([
		['the brain it was pushed to', 'team', 'team'],
		['the default brain when the entry names none', '', 'gbrain-default']
	])('moves the page to the trash of %s', async (_name, gbrain, profile) => {
		const bridge = fakeBridge({
			brain_delete_page: () => 'ok',
			delete_history_entry: () => null,
			get_history: () => []
		});
		const page = new MainPage();
		await page.deleteEntry({ id: 4, ts: 0, status: 'ok', slug: 'acme', gbrain });
		expect(bridge.invoke.mock.calls.map(([command, args]) => [command, args])).toEqual([
			['brain_delete_page', { profile, slug: 'acme' }],
			['delete_history_entry', { id: 4 }],
			['get_history', {}]
		]);
	});

	it('stops at a failed page deletion and hands its text on', async () => {
		const bridge = fakeBridge({
			brain_delete_page: () => {
				throw 'Seite nicht gefunden';
			}
		});
		const page = new MainPage();
		await expect(page.deleteEntry({ id: 4, ts: 0, status: 'ok', slug: 'acme' })).rejects.toBe('Seite nicht gefunden');
		expect(bridge.invoke).toHaveBeenCalledOnce();
	});
});

describe('loading the settings', () => {
	it('offers the brain setup once when the local brain cannot be asked, and says nothing', async () => {
		fakeBridge({
			get_settings: () => ({ onboarding_done: true, gbrain_profiles: profiles, default_gbrain: 'gbrain-default' })
		});
		const page = new MainPage();
		await page.loadSettings();
		expect(page.showBrainSetup).toBe(true);
		expect(page.showLocalSearchOffer).toBe(false);
		page.showBrainSetup = false;
		page.show('history');
		await page.loadSettings();
		expect(page.showBrainSetup).toBe(false);
	});

	it.each([
		['the brain setup', { gbrain: false, initialized: false }, 'showBrainSetup'],
		['the local search offer', { gbrain: true, initialized: true }, 'showLocalSearchOffer']
	] as const)('lays %s only over the dashboard, not over a view opened while it was checked', async (_name, status, flag) => {
		const shown = async (leave: boolean) => {
			let answer = () => {};
			const answered = new Promise<void>((resolve) => (answer = resolve));
			const bridge = fakeBridge({
				get_settings: () => ({ onboarding_done: true, gbrain_profiles: profiles, default_gbrain: 'gbrain-default' }),
				local_brain_status: () => answered.then(() => status)
			});
			const page = new MainPage();
			const loading = page.loadSettings();
			await waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('local_brain_status', {}));
			if (leave) page.show('settings');
			answer();
			await loading;
			return page[flag];
		};
		expect(await shown(false)).toBe(true);
		expect(await shown(true)).toBe(false);
	});

	it('fills the history at start while the local brain is still being asked', async () => {
		const history = [{ id: 0, ts: 0, status: 'ok', name: 'Bericht.pdf' }];
		fakeBridge({
			get_settings: () => ({ onboarding_done: true, gbrain_profiles: profiles, default_gbrain: 'gbrain-default' }),
			local_brain_status: () => new Promise(() => {}),
			get_history: () => history
		});
		const page = new MainPage();
		const stop = page.mount();
		await waitFor(() => expect(page.history).toEqual(history));
		stop();
	});

	it('starts with the answers its document asked for early', async () => {
		const history = [{ id: 0, ts: 0, status: 'ok', name: 'Bericht.pdf' }];
		const bridge = fakeBridge({ local_brain_status: () => new Promise(() => {}), take_startup_files: () => [] });
		vi.stubGlobal('korvaneEarly', {
			get_history: Promise.resolve(history),
			get_settings: Promise.resolve({ onboarding_done: false, gbrain_profiles: profiles })
		});
		const page = new MainPage();
		const stop = page.mount();
		await waitFor(() => expect(page.view).toBe('onboarding'));
		expect(page.history).toEqual(history);
		expect(bridge.invoke.mock.calls.map(([command]) => command)).not.toContain('get_settings');
		expect(bridge.invoke.mock.calls.map(([command]) => command)).not.toContain('get_history');
		stop();
	});

	it('shows the program\'s tally of the history until the list is in, which is asked for after it', async () => {
		const history = [{ id: 0, ts: 0, status: 'ok', name: 'Bericht.pdf' }];
		const tally = { entries: 1, ok: 1, failed: 0, chars: 0, week: [0, 0, 0, 0, 0, 0, 0], methods: [[null, 1]], week_names: [], recent: history };
		const settings = Promise.resolve({ onboarding_done: true, gbrain_profiles: profiles });
		fakeBridge({ local_brain_status: () => new Promise(() => {}), take_startup_files: () => [] });
		const start = (figures: Promise<unknown>, list: Promise<unknown>) => {
			vi.stubGlobal('korvaneEarly', { get_history_figures: figures, get_history: list, get_settings: settings });
			const page = new MainPage();
			return { page, stop: page.mount() };
		};

		let listIn = () => {};
		const first = start(Promise.resolve(tally), new Promise((resolve) => (listIn = () => resolve(history))));
		await waitFor(() => expect(first.page.historyTally).toEqual(tally));
		listIn();
		await waitFor(() => expect(first.page.history).toEqual(history));
		expect(first.page.historyTally).toBeNull();
		first.stop();

		// Without a tally the list is asked for at once, and the figures come with it.
		const failed = Promise.reject('kaputt');
		failed.catch(() => {});
		const second = start(failed, Promise.resolve(history));
		await waitFor(() => expect(second.page.history).toEqual(history));
		expect(second.page.historyTally).toBeNull();
		second.stop();
	});

	it('shows the onboarding first while it is not done', async () => {
		fakeBridge({ get_settings: () => ({ onboarding_done: false, gbrain_profiles: profiles }) });
		const page = new MainPage();
		await page.loadSettings();
		expect(page.view).toBe('onboarding');
	});

	it('keeps its state when the settings cannot be read', async () => {
		fakeBridge({});
		const page = new MainPage();
		await page.loadSettings();
		expect(page.view).toBe('dashboard');
		expect(page.defaultProfile).toBe('gbrain-default');
	});

	it('names the brain an entry lives in', async () => {
		fakeBridge({ get_settings: () => ({ onboarding_done: true, gbrain_profiles: profiles, default_gbrain: 'team' }) });
		const page = new MainPage();
		await page.loadSettings();
		expect(page.brainNameOf({ id: 1, ts: 0, status: 'ok', gbrain: '' })).toBe('Team');
		expect(page.brainNameOf({ id: 1, ts: 0, status: 'ok', gbrain: 'gone' })).toBe('gone');
	});
});

describe('leaving the onboarding', () => {
	it.each([
		['the brain setup', () => {
			throw 'Command local_brain_status not found';
		}, 'showBrainSetup'],
		['the local search offer', () => ({ gbrain: true, initialized: true }), 'showLocalSearchOffer']
	] as const)('runs the set-up checks on the settings it saved and offers %s', async (_name, status, flag) => {
		fakeBridge({
			get_settings: () => ({ onboarding_done: true, gbrain_profiles: profiles, default_gbrain: 'gbrain-default' }),
			local_brain_status: status,
			get_history: () => []
		});
		const page = new MainPage();
		page.show('onboarding');
		await page.finishOnboarding();
		expect(page.view).toBe('dashboard');
		expect(page[flag]).toBe(true);
	});

	it('queues its first push only under the settings it has just saved', async () => {
		let answer = () => {};
		const saved = new Promise<void>((resolve) => (answer = resolve));
		const seen: unknown[] = [];
		const bridge = fakeBridge({
			get_settings: () =>
				saved.then(() => ({ onboarding_done: true, gbrain_profiles: profiles, default_gbrain: 'team', language: 'en' })),
			start_session: () => {
				seen.push([page.defaultProfile, page.profiles.length]);
				return 1;
			}
		});
		const page = new MainPage();
		page.show('onboarding');
		const pushing = page.pushFromOnboarding(['/tmp/Korvane-Beispiel.md']);
		await waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('get_settings', {}));
		expect(page.items).toEqual([]);
		answer();
		await pushing;
		await waitFor(() => expect(seen).toEqual([['team', 2]]));
		expect(page.view).toBe('session');
		expect(page.items.map((item) => item.file)).toEqual(['/tmp/Korvane-Beispiel.md']);
	});
});

describe('showing a view', () => {
	it('asks for the history only once the view has painted from the list it has', async () => {
		const history = [{ id: 1, ts: 0, status: 'ok', name: 'Neu.pdf' }];
		const bridge = fakeBridge({ get_history: () => history });
		const frames: FrameRequestCallback[] = [];
		vi.stubGlobal('requestAnimationFrame', (frame: FrameRequestCallback) => frames.push(frame));
		const page = new MainPage();
		page.show('history');
		expect(page.view).toBe('history');
		expect(bridge.invoke).not.toHaveBeenCalled();
		frames.splice(0).forEach((frame) => frame(0));
		await waitFor(() => expect(page.history).toEqual(history));
		expect(bridge.invoke).toHaveBeenCalledWith('get_history', {});
	});
});

describe('dropped files', () => {
	it('go to the chat while the chat is shown, and into the queue otherwise', () => {
		const bridge = fakeBridge({ start_session: () => 1 });
		const page = new MainPage();
		page.show('chat');
		page.dragging = true;
		page.drop(['/in/a.pdf']);
		expect(page.droppedForChat).toEqual(['/in/a.pdf']);
		expect(page.items).toEqual([]);
		expect(page.dragging).toBe(false);

		page.show('history');
		page.drop(['/in/b.pdf']);
		expect(page.items.map((item) => item.file)).toEqual(['/in/b.pdf']);
		expect(page.view).toBe('session');
		expect(bridge.invoke).toHaveBeenCalledWith('start_session', { files: ['/in/b.pdf'] });
	});
});

describe('leaving a view that holds its edits', () => {
	// Every way the page switches away from the settings: the toolbar, a page opened from
	// elsewhere, files dropped onto the window.
	const switches: Array<[string, (page: MainPage) => void, string]> = [
		['the toolbar', (page) => page.show('history'), 'history'],
		['a note opened from elsewhere', (page) => page.showNote('acme', 'team'), 'brain'],
		['dropped files', (page) => page.drop(['/in/a.pdf']), 'session']
	];

	function settingsPage(unsaved: boolean | Promise<boolean>) {
		fakeBridge({ start_session: () => 1 });
		const page = new MainPage();
		page.show('settings');
		const letGo = page.leaving.hold(() => unsaved);
		return { page, letGo };
	}

	it.each(switches)('through %s waits for the answer; staying drops the switch', (_name, leave) => {
		const { page } = settingsPage(true);
		leave(page);
		expect(page.view).toBe('settings');
		expect(page.leaving.pending).not.toBeNull();
		page.leaving.stay();
		expect(page.leaving.pending).toBeNull();
		expect(page.view).toBe('settings');
	});

	it.each(switches)('through %s goes ahead once the user lets the view go', (_name, leave, target) => {
		const { page } = settingsPage(true);
		leave(page);
		page.leaving.release();
		expect(page.view).toBe(target);
		if (target === 'brain') expect(page.openReference).toMatchObject({ ref: 'acme', profile: 'team' });
		// Let go: the next switch is not held again.
		page.show('chat');
		expect(page.view).toBe('chat');
	});

	it('goes at once with nothing to lose, and after a check that answers later', async () => {
		const { page } = settingsPage(false);
		page.show('history');
		expect(page.view).toBe('history');

		let answer!: (unsaved: boolean) => void;
		const later = settingsPage(new Promise<boolean>((resolve) => (answer = resolve))).page;
		later.show('history');
		expect(later.view).toBe('settings');
		answer(false);
		await waitFor(() => expect(later.view).toBe('history'));
	});

	it('keeps only the latest switch, and none once the view has let go', async () => {
		const { page, letGo } = settingsPage(true);
		page.show('history');
		page.show('chat');
		page.leaving.release();
		expect(page.view).toBe('chat');

		const other = settingsPage(true);
		other.page.show('history');
		other.letGo();
		expect(other.page.leaving.pending).toBeNull();
		other.page.show('history');
		expect(other.page.view).toBe('history');
		letGo();
	});

	// What arrives from outside this window while the user edits: files handed over (a second
	// launch, a watched folder), a page asked for from the context chip.
	const arrivals: Array<[string, (page: MainPage) => Promise<void> | void, string]> = [
		['files handed over', (page) => page.queue.pollStartFiles(), 'session'],
		['a page asked for from another window', (page) => page.showNote('acme', 'team', 'outside'), 'brain']
	];

	function arrivingPage(unsaved: boolean | Promise<boolean>) {
		fakeBridge({ start_session: () => 1, take_startup_files: () => ['/in/a.pdf'] });
		const page = new MainPage();
		page.show('settings');
		page.leaving.hold(() => unsaved);
		return page;
	}

	it.each(arrivals)('%s while edits wait asks nothing and keeps the view', async (_name, arrive) => {
		const page = arrivingPage(Promise.resolve(true));
		await arrive(page);
		await new Promise((done) => setTimeout(done, 0));
		expect(page.view).toBe('settings');
		expect(page.leaving.pending).toBeNull();
	});

	it.each(arrivals)('%s with nothing to lose shows its view', async (_name, arrive, target) => {
		const page = arrivingPage(false);
		await arrive(page);
		await waitFor(() => expect(page.view).toBe(target));
		expect(page.leaving.pending).toBeNull();
	});

	it('files handed over while edits wait are queued all the same', async () => {
		const page = arrivingPage(true);
		await page.queue.pollStartFiles();
		expect(page.items.map((item) => item.file)).toEqual(['/in/a.pdf']);
		expect(page.view).toBe('settings');
	});

	it('a page asked for while edits wait opens when the user goes to the brain view, and only then', () => {
		const page = arrivingPage(true);
		page.showNote('acme', 'team', 'outside');
		expect(page.view).toBe('settings');
		page.showBrain();
		expect(page.view).toBe('settings');
		page.leaving.release();
		expect(page.view).toBe('brain');
		expect(page.openReference).toMatchObject({ ref: 'acme', profile: 'team' });
		// Gone to once more from the toolbar, the brain view shows its own state.
		page.show('history');
		page.showBrain();
		expect(page.openReference).toBeNull();
	});

	it('a switch to the view shown is never held', () => {
		const { page } = settingsPage(true);
		page.show('settings');
		expect(page.leaving.pending).toBeNull();
	});
});

describe('loading the views', () => {
	// Their scripts keep the page from painting while they are read: the first frame comes first.
	it('loads the start views after the first frame, and the others after the next', async () => {
		const frames: FrameRequestCallback[] = [];
		vi.stubGlobal('requestAnimationFrame', (frame: FrameRequestCallback) => frames.push(frame));
		const views = new MainViews();
		views.load();
		await new Promise((done) => setTimeout(done, 20));
		expect(views.dashboard.current).toBeNull();

		// Frames asked for by earlier tests' leftover work can be among these: the views are
		// waited for, not the frames.
		frames.splice(0).forEach((frame) => frame(0));
		await waitFor(() => {
			expect(views.dashboard.current).not.toBeNull();
			expect(views.onboarding.current).not.toBeNull();
		});
		expect(views.chat.current).toBeNull();
		expect(views.settings.current).toBeNull();

		frames.splice(0).forEach((frame) => frame(0));
		await waitFor(() => expect(views.chat.current).not.toBeNull());
		for (const view of [views.history, views.confirm, views.settings, views.brain, views.shortcutSheet]) {
			await waitFor(() => expect(view.current).not.toBeNull());
		}
	});

	// The first frames of a start can wait a long while on the view's painting threads, with this
	// thread idle: the views load meanwhile instead of after them.
	it('loads every view even when no frame comes', async () => {
		vi.stubGlobal('requestAnimationFrame', () => 0);
		const views = new MainViews();
		views.load();
		for (const view of [views.dashboard, views.onboarding, views.chat, views.brain]) {
			await waitFor(() => expect(view.current).not.toBeNull());
		}
	});
});

describe('switching views', () => {
	it('opens each view at its top, and leaves a view that stays where it is', () => {
		fakeBridge({ get_history: () => [] });
		const scrollTo = vi.fn();
		vi.stubGlobal('scrollTo', scrollTo);
		const page = new MainPage();
		page.show('settings');
		expect(page.view).toBe('settings');
		expect(scrollTo).toHaveBeenCalledExactlyOnceWith({ top: 0, left: 0, behavior: 'instant' });
		page.show('settings');
		page.showNote('anna-keller');
		expect(page.view).toBe('brain');
		expect(scrollTo).toHaveBeenCalledTimes(2);
	});
});
