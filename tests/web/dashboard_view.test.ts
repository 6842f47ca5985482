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
