// @vitest-environment jsdom
// The dashboard as it is laid out: the aha card, when due, heads it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Dashboard from '../../web/src/routes/_main/dashboard/Dashboard.svelte';
import { language } from '$lib/i18n.svelte';
import { fakeBridge } from './fake_bridge';
import { liveProps } from './props.svelte';
import { waitFor } from './wait';

afterEach(() => vi.unstubAllGlobals());

describe('the aha card', () => {
	it.each([
		['an empty history', []],
		['pushes', [{ id: 1, ts: Date.now(), name: 'Bericht.pdf', status: 'ok' }]]
	])('stands at the top of the dashboard, over the quick actions, with %s', async (_name, history) => {
		language.set('de');
		fakeBridge({ aha_status: () => ({ eligible: true }) });
		const target = document.createElement('div');
		document.body.append(target);
		const view = mount(Dashboard, {
			target,
			props: {
				history,
				profiles: [{ id: 'gbrain-default', name: 'Lokal', url: 'stdio:gbrain' }],
				defaultProfile: 'gbrain-default',
				onOpenEntry: () => {},
				onShowHistory: () => {},
				onOpenNote: () => {}
			}
		});
		await waitFor(() => {
			flushSync();
			expect(target.querySelector('section.aha')).not.toBeNull();
		});
		const first = target.querySelector('.dash')?.firstElementChild;
		expect(first?.getAttribute('aria-label')).toBe('Aha-Momente');
		unmount(view);
		target.remove();
	});
});

describe('the dashboard follows the page', () => {
	it('asks a new default brain at once, and the brain again after a push', async () => {
		language.set('de');
		const bridge = fakeBridge({
			get_settings: () => ({ default_gbrain: 'lokal' }),
			brain_stats: () => ({ online: true, latency_ms: 3 })
		});
		const target = document.createElement('div');
		document.body.append(target);
		const props = liveProps({
			history: [],
			profiles: [{ id: 'lokal', name: 'Lokal', url: 'stdio:gbrain' }],
			defaultProfile: 'lokal',
			pushesEnded: 0,
			onOpenEntry: () => {},
			onShowHistory: () => {},
			onOpenNote: () => {}
		});
		const view = mount(Dashboard, { target, props });
		const stats = () => bridge.invoke.mock.calls.filter(([name]) => name === 'brain_stats').map(([, args]) => args);
		await waitFor(() => expect(stats()).toEqual([{ profile: 'lokal' }]));

		props.defaultProfile = 'team';
		flushSync();
		await waitFor(() => expect(stats()).toContainEqual({ profile: 'team' }));

		const before = stats().length;
		props.pushesEnded = 1;
		flushSync();
		await waitFor(() => expect(stats().length).toBe(before + 1));
		unmount(view);
		target.remove();
	});
});

describe('the welcome card', () => {
	it.each([
		['an empty brain', { online: true, stats: { page_count: 0 } }, true],
		['a brain that holds pages', { online: true, stats: { page_count: 7 } }, false]
	])('before the first push, with %s: welcome shown %s', async (_name, stats, welcome) => {
		language.set('de');
		fakeBridge({ brain_stats: () => stats });
		const target = document.createElement('div');
		document.body.append(target);
		const view = mount(Dashboard, {
			target,
			props: {
				history: [],
				profiles: [{ id: 'gbrain-default', name: 'Lokal', url: 'stdio:gbrain' }],
				defaultProfile: 'gbrain-default',
				onOpenEntry: () => {},
				onShowHistory: () => {},
				onOpenNote: () => {}
			}
		});
		try {
			// The brain's figure is there once its status came, whichever card stands beside it.
			await waitFor(() => {
				flushSync();
				expect(target.querySelector('.welcome') !== null).toBe(welcome);
				expect(target.querySelector('.stats') !== null).toBe(!welcome);
			});
			if (!welcome) expect(target.querySelector('.stats')?.textContent).toContain('7 Seiten');
		} finally {
			unmount(view);
			target.remove();
		}
	});
});

describe('the figures before the list is in', () => {
	it('come from the program\'s tally: the stats, the last pushes, no welcome', async () => {
		language.set('de');
		fakeBridge({ brain_stats: () => ({ online: true, stats: { page_count: 0 } }) });
		const target = document.createElement('div');
		document.body.append(target);
		const recent = [{ id: 41, ts: Date.now(), status: 'ok', name: 'Bericht.pdf' }];
		const tally = { entries: 9, ok: 7, failed: 1, chars: 0, week: [0, 0, 0, 0, 0, 0, 1], methods: [['pdf', 7]], week_names: ['Bericht.pdf'], recent };
		const props = liveProps({
			history: [] as typeof recent,
			tally: tally as typeof tally | null,
			profiles: [{ id: 'gbrain-default', name: 'Lokal', url: 'stdio:gbrain' }],
			defaultProfile: 'gbrain-default',
			onOpenEntry: () => {},
			onShowHistory: () => {},
			onOpenNote: () => {}
		});
		const view = mount(Dashboard, { target, props });
		try {
			const total = () => target.querySelector('.stats .figure:nth-child(2) .value')?.textContent;
			await waitFor(() => {
				flushSync();
				expect(target.querySelector('.stats')).not.toBeNull();
			});
			expect(target.querySelector('.welcome')).toBeNull();
			expect(total()).toBe('7');
			expect(target.querySelector('.recent')?.textContent).toContain('Bericht.pdf');
			// The list arrives: its figures from then on.
			props.history = [recent[0], { ...recent[0], id: 40 }];
			props.tally = null;
			flushSync();
			expect(total()).toBe('2');
		} finally {
			unmount(view);
			target.remove();
		}
	});
});
