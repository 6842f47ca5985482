// @vitest-environment jsdom
// The history view over a long history: only the rows in sight are in the page, for the history
// list and for the retry queue in its own scroll box, and the queue's buttons still reach every
// failed entry. The rows in the page are handed from entry to entry as the list scrolls: what a
// row holds and does must stay with the entry it shows.
import { describe, expect, it, vi } from 'vitest';
import { flushSync, mount } from 'svelte';
import { SvelteMap } from 'svelte/reactivity';
import HistoryView from '../../web/src/routes/_main/history/HistoryView.svelte';
import type { HistoryEntry } from '$lib/types';
import { scrollable, viewTarget } from './view_target';
import { waitFor } from './wait';

// 80,000 entries, every tenth failed: 8,000 in the retry queue, every fourth of them without
// retry data.
function history(): HistoryEntry[] {
	return Array.from({ length: 80_000 }, (_, id) => {
		const failed = id % 10 === 0;
		return {
			id,
			ts: 0,
			name: `datei-${id}.md`,
			status: failed ? 'failed' : 'ok',
			slug: failed ? null : `seite-${id}`,
			error: failed ? `Fehler ${id}` : null,
			has_retry: failed && id % 40 !== 0
		};
	});
}

const ROW = 34; // the queue's row height before rows are measured (jsdom lays nothing out)
const BOX = 288;

const place = viewTarget('en');

function open(
	props: {
		retrying?: number[];
		onRetry?: (entry: HistoryEntry) => Promise<void>;
		onDelete?: (entry: HistoryEntry) => Promise<void>;
	} = {}
) {
	const entries = history();
	const onRetry = vi.fn(props.onRetry ?? (async () => {}));
	place.view = mount(HistoryView, {
		target: place.target,
		props: {
			entries,
			queued: [],
			retrying: props.retrying ?? [],
			brainNameOf: () => 'gbrain-default',
			onSelect: () => {},
			onRetry,
			onDelete: props.onDelete
		}
	});
	flushSync();
	// The queue's box: 288 px high at the top of the window; its list moves up as it scrolls.
	const box = place.target.querySelector<HTMLElement>('section.retry .box')!;
	const list = box.querySelector('ul')!;
	box.getBoundingClientRect = () => ({ top: 0, bottom: BOX }) as DOMRect;
	const scrollTo = scrollable(box, BOX, (scrolled) => {
		list.getBoundingClientRect = () => ({ top: -scrolled, bottom: 8000 * ROW - scrolled }) as DOMRect;
	});
	return { entries, onRetry, box, list, scrollTo };
}

const rowsOf = (list: Element) => [...list.querySelectorAll<HTMLElement>(':scope > li:not(.spacer)')];
const names = (list: Element) => rowsOf(list).map((li) => li.querySelector('.name')!.textContent);
const spacerHeights = (list: Element) =>
	[...list.querySelectorAll<HTMLElement>(':scope > li.spacer')].reduce((sum, li) => sum + parseFloat(li.style.height), 0);

describe('the history view over 80,000 entries', () => {
	it('holds a few dozen rows of each list in the page; scrolling the queue brings later rows in', () => {
		const { list, scrollTo } = open();
		expect(place.target.querySelector('section.retry h3')!.textContent).toBe('Retry queue (8000)');
		expect(place.target.querySelectorAll('section.history > ul.rows > li.entry').length).toBeLessThan(80);

		// 288 px of rows and 20 on either side.
		expect(names(list)).toEqual(Array.from({ length: 29 }, (_, i) => `datei-${i * 10}.md`));

		scrollTo(3000 * ROW);
		const shown = names(list);
		expect(shown.length).toBeLessThan(60);
		expect(shown[0]).toBe(`datei-${2980 * 10}.md`);
		expect(shown).toContain(`datei-${3008 * 10}.md`);
		// The spacers keep the queue as high as all its rows, so the scroll bar stays true.
		expect(spacerHeights(list) + shown.length * ROW).toBe(8000 * ROW);

		scrollTo(8000 * ROW - BOX);
		expect(names(list).at(-1)).toBe('datei-79990.md');
	});

	it('keeps a focused retry button when the rows in the page move and it stays in sight', () => {
		const { list, scrollTo } = open();
		const button = rowsOf(list)[25].querySelector('button')!;
		button.focus();
		scrollTo(30 * ROW);
		expect(rowsOf(list)[0].querySelector('.name')!.textContent).toBe('datei-100.md');
		expect(document.activeElement).toBe(button);
		expect(button.closest('li')!.querySelector('.name')!.textContent).toBe('datei-250.md');
	});

	it('retries every failed entry with retry data from "Retry all", and a scrolled-to row its own entry', async () => {
		const { entries, onRetry, list, scrollTo } = open({
			onRetry: async (entry) => {
				if (entry.id === 50_000) throw 'GBrain nicht erreichbar';
			}
		});
		const all = [...place.target.querySelectorAll<HTMLButtonElement>('section.retry .head button')];
		expect(all.map((b) => b.textContent)).toEqual(['Retry all']);
		all[0].click();
		const withRetry = entries.filter((entry) => entry.status === 'failed' && entry.has_retry);
		expect(withRetry.length).toBe(6000);
		expect(onRetry.mock.calls.map(([entry]) => entry.id)).toEqual(withRetry.map((entry) => entry.id));

		onRetry.mockClear();
		scrollTo(5000 * ROW);
		const row = rowsOf(list).find((li) => li.querySelector('.name')!.textContent === 'datei-50000.md')!;
		expect(row.querySelector('.detail')!.textContent).toBe('Fehler 50000');
		row.querySelector('button')!.click();
		expect(onRetry.mock.calls.map(([entry]) => entry.id)).toEqual([50_000]);
		await waitFor(() => {
			flushSync();
			expect(row.querySelector('.detail')!.textContent).toBe('GBrain nicht erreichbar');
		});
	});

	it('shows a running re-send on its row when it is scrolled into sight', () => {
		const { list, scrollTo } = open({ retrying: [60_000] });
		scrollTo(6000 * ROW);
		const buttons = Object.fromEntries(
			rowsOf(list).map((li) => [li.querySelector('.name')!.textContent, li.querySelector('button')!])
		);
		expect([buttons['datei-60000.md'].textContent?.trim(), buttons['datei-60000.md'].disabled]).toEqual(['Retrying …', true]);
		expect([buttons['datei-60010.md'].textContent?.trim(), buttons['datei-60010.md'].disabled]).toEqual(['Retry', false]);
	});
});

describe('the history list as its rows pass from entry to entry', () => {
	const HEIGHT = 37; // the list's row height before rows are measured

	function openList() {
		// The view's props are read through the map, so a test can hand it a new list.
		const props = new SvelteMap<'entries', HistoryEntry[]>([['entries', history()]]);
		const onSelect = vi.fn();
		place.view = mount(HistoryView, {
			target: place.target,
			props: {
				get entries() {
					return props.get('entries')!;
				},
				queued: [],
				retrying: [],
				brainNameOf: () => 'gbrain-default',
				onSelect,
				onDelete: async () => {}
			}
		});
		flushSync();
		const list = place.target.querySelector<HTMLElement>('section.history > ul.entry-rows')!;
		let scrolled = 0;
		list.getBoundingClientRect = () => ({ top: -scrolled, bottom: 80_000 * HEIGHT - scrolled }) as DOMRect;
		const scrollTo = (top: number) => {
			scrolled = top;
			window.dispatchEvent(new Event('scroll'));
			flushSync();
		};
		const setEntries = (entries: HistoryEntry[]) => {
			props.set('entries', entries);
			flushSync();
		};
		return { list, onSelect, scrollTo, setEntries, entries: props.get('entries')! };
	}

	const nameIn = (el: Element) => el.closest('li')!.querySelector('.name')!.textContent;

	it('keeps the focus on its entry while the entry stays in the page, and lets it go when it leaves', () => {
		const { list, scrollTo, setEntries, entries } = openList();
		const button = rowsOf(list)[5].querySelector('button')!;
		button.focus();

		scrollTo(12 * HEIGHT);
		expect(names(list)[0]).toBe('datei-4.md');
		expect([document.activeElement, nameIn(button)]).toEqual([button, 'datei-5.md']);

		// A new push comes in front: every entry moves down one place.
		setEntries([{ id: 90_000, ts: 0, name: 'neu.md', status: 'ok', slug: 'neu' }, ...entries]);
		expect([document.activeElement, nameIn(button)]).toEqual([button, 'datei-5.md']);

		// A jump far down: the focus must not stay on a row that now shows another entry.
		scrollTo(40_000 * HEIGHT);
		expect(names(list)).toContain('datei-39999.md');
		expect(list.contains(document.activeElement)).toBe(false);
	});

	it('shows and acts on its own entry in every row after a jump', () => {
		const { list, onSelect, scrollTo, entries } = openList();
		scrollTo(50_000 * HEIGHT);
		const rows = rowsOf(list);
		expect(rows.length).toBeGreaterThan(20);
		for (const li of rows) {
			const entry = entries[Number(/\d+/.exec(li.querySelector('.name')!.textContent!)![0])];
			const button = li.querySelector('button')!;
			// Only a pushed entry's page can be deleted, so only its row says so.
			expect([entry.name, button.title]).toEqual([entry.name, entry.status === 'ok' ? 'Right-click or press Delete to delete from Gbrain' : '']);
			expect([entry.name, li.querySelector('.detail')!.textContent]).toEqual([entry.name, entry.slug ?? '–']);
			button.click();
			expect(onSelect.mock.lastCall![0]).toBe(entry);
		}

		rows[3].querySelector('button')!.dispatchEvent(
			new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 })
		);
		flushSync();
		expect(place.target.querySelector('.menu .name')!.textContent).toBe(nameIn(rows[3]));
	});
});

describe('deleting from the keyboard', () => {
	const row = (name: string) =>
		[...place.target.querySelectorAll<HTMLElement>('section.history li.entry')].find(
			(li) => li.querySelector('.name')!.textContent === name
		)!.querySelector<HTMLButtonElement>('button.row')!;
	const press = (element: EventTarget, key: string) => {
		element.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
		flushSync();
	};

	it('asks the delete question for the focused entry, and Escape closes it back to the row', () => {
		const onDelete = vi.fn(async () => {});
		open({ onDelete });
		const pushed = row('datei-1.md');
		pushed.focus();
		press(pushed, 'Delete');
		expect(place.target.ownerDocument.querySelector('.menu .question')).not.toBeNull();
		expect(place.target.ownerDocument.activeElement?.textContent?.trim()).toBe('Cancel');

		const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
		const later = vi.fn();
		window.addEventListener('keydown', later);
		document.activeElement!.dispatchEvent(escape);
		flushSync();
		window.removeEventListener('keydown', later);
		expect(place.target.ownerDocument.querySelector('.menu')).toBeNull();
		expect(later).not.toHaveBeenCalled();
		expect(document.activeElement).toBe(pushed);
		expect(onDelete).not.toHaveBeenCalled();
	});

	it('leaves an entry that cannot be deleted alone', () => {
		open({ onDelete: async () => {} });
		const failedRow = row('datei-0.md');
		failedRow.focus();
		press(failedRow, 'Delete');
		expect(place.target.ownerDocument.querySelector('.menu')).toBeNull();
	});
});
