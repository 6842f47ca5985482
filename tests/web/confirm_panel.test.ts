// @vitest-environment jsdom
// The confirm panel's push button: the seconds left while the countdown runs, and a plain
// "paused" once the user is at work on the preview, never seconds that stand still.
import { describe, expect, it } from 'vitest';
import { flushSync, mount } from 'svelte';
import ConfirmPanel from '../../web/src/routes/_main/confirm/ConfirmPanel.svelte';
import type { QueueItem } from '../../web/src/routes/_main/queue';
import { viewTarget } from './view_target';

const place = viewTarget('en');

function item(edited?: string): QueueItem {
	return {
		key: 1,
		file: '/tmp/a.md',
		name: 'a.md',
		status: 'vorschau',
		session: 1,
		preview: { event: 'preview_ready', file: '/tmp/a.md', name: 'a.md', content: 'Text' },
		edited,
		pushType: 'note',
		entityName: '',
		priority: false,
		target: ''
	} as QueueItem;
}

function countdownText(current: QueueItem, context: string): string | undefined {
	place.view = mount(ConfirmPanel, {
		target: place.target,
		props: {
			items: [current],
			current,
			working: undefined,
			done: false,
			counts: { ok: 0, skipped: 0, failed: 0 },
			countdown: 50,
			profiles: [],
			defaultProfile: 'gbrain-default',
			context,
			onDecide: () => {},
			onCancelAll: () => {},
			onCancelQueued: () => {},
			onShowHistory: () => {}
		}
	});
	flushSync();
	return place.target.querySelector('footer .countdown')?.textContent?.trim();
}

describe('the countdown on the push button', () => {
	it.each([
		['untouched', item(), '', '50 s'],
		['edited', item('Mein Text'), '', 'paused'],
		['with context', item(), 'Für Anna', 'paused'],
		['with blank context only', item(), '   ', '50 s']
	])('%s', (_name, current, context, shown) => {
		expect(countdownText(current, context)).toBe(shown);
	});
});
