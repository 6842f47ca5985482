// @vitest-environment jsdom
// The brain browser's table over 10,000 pages: only the rows in sight and a few around them are
// in the page, the spacers keep the whole list's height, and the rows follow scrolling, the
// filter and the keyboard. The table's rows are handed from page to page: what a row shows and
// does must stay with the page it shows.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount } from 'svelte';
import { BrainBrowser, browserState } from '../../web/src/routes/_main/brain/browser.svelte';
import PageList from '../../web/src/routes/_main/brain/PageList.svelte';
import { fakeBridge } from './fake_bridge';
import { scrollable, viewTarget } from './view_target';
import { waitFor } from './wait';

const PAGES = 10_000;
const ROW = 26;
const BOX = 520; // 20 rows
const place = viewTarget('de');

afterEach(() => {
	vi.unstubAllGlobals();
	browserState.activeFacet = 'all';
});

// Page i is the i-th newest, so the table (newest first) shows them in order.
function pages() {
	return Array.from({ length: PAGES }, (_, i) => ({
		slug: `seite-${i}`,
		title: `${i % 2 === 0 ? 'Projekt' : 'Bericht'} ${i}`,
		type: 'note',
		tags: [],
		updated_at: new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString()
	}));
}

async function open() {
	fakeBridge({
		brain_list_pages: () => pages(),
		brain_get_page: ({ slug }) => JSON.stringify({ title: String(slug), content: 'Text' }),
		brain_relations: () => ({ links: [], backlinks: [] }),
		brain_facts: () => ({ facts: [] }),
		brain_trajectory: () => ({ points: [] })
	});
	const browser = new BrainBrowser({ storage: undefined, confirm: () => true, os: () => 'linux' });
	await browser.setProfiles([{ id: 'gbrain-default', name: 'Privat' }], 'gbrain-default');
	place.view = mount(PageList, { target: place.target, props: { browser, onOpened: () => {} } });
	flushSync();
	const box = place.target.querySelector<HTMLElement>('.bb-list')!;
	const scrollTo = scrollable(box, BOX);
	return { browser, box, scrollTo };
}

const rows = () => [...place.target.querySelectorAll<HTMLElement>('tbody tr[data-slug]')];
const indexes = () => rows().map((tr) => Number(tr.dataset.index));
const titleOf = (tr: HTMLElement) => tr.querySelector('.bb-title')!.textContent;
const spacers = () =>
	[...place.target.querySelectorAll<HTMLElement>('tr.bb-spacer')].reduce((sum, tr) => sum + parseFloat(tr.style.height), 0);
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

describe('the brain table over 10,000 pages', () => {
	it('holds the rows in sight and eight on either side; the spacers stand for the rest', async () => {
		const { scrollTo } = await open();
		expect(indexes()).toEqual(range(0, 28));
		expect(titleOf(rows()[3])).toBe('Bericht 3');
		expect(spacers() + rows().length * ROW).toBe(PAGES * ROW);

		scrollTo(5000 * ROW);
		expect(indexes()).toEqual(range(4992, 5028));
		expect(rows().map((tr) => tr.dataset.slug)).toContain('seite-5010');
		expect(spacers() + rows().length * ROW).toBe(PAGES * ROW);

		scrollTo(PAGES * ROW - BOX);
		expect(indexes().at(-1)).toBe(PAGES - 1);
	});

	it('shows the filtered rows from the top once a filter shortens the list below the scroll position', async () => {
		const { browser, box, scrollTo } = await open();
		scrollTo(9000 * ROW);
		// The box moves its scroll position back itself; its scroll event may come later.
		browser.setFilter('projekt 99');
		box.scrollTop = 0;
		flushSync();
		const matching = [...range(990, 1000), ...range(9900, 10000)].filter((i) => i % 2 === 0);
		expect(rows().map(titleOf)).toEqual(matching.slice(0, 28).map((i) => `Projekt ${i}`));
		expect(spacers() + rows().length * ROW).toBe(browser.visible.length * ROW);
	});

	it('gives a row handed to another page that page, its selection and its click', async () => {
		const { browser, scrollTo } = await open();
		const tr = rows()[0];
		scrollTo(10 * ROW);
		// The first page left the page; its row shows the first page that came in.
		expect(rows()).toContain(tr);
		const shown = tr.dataset.slug!;
		expect(shown).toBe('seite-28');
		expect(titleOf(tr)).toBe('Projekt 28');
		expect(tr.dataset.index).toBe('28');
		tr.click();
		flushSync();
		expect(browser.selected?.slug).toBe(shown);
		expect(rows().filter((row) => row.classList.contains('selected')).map((row) => row.dataset.slug)).toEqual([shown]);
	});

	it('walks past the last row in the page with the arrow key, scrolling the next one in and focusing it', async () => {
		const { browser, box } = await open();
		const last = rows().at(-1)!;
		expect(last.dataset.index).toBe('27');
		last.focus();
		last.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
		flushSync();
		expect(browser.selected?.slug).toBe('seite-28');
		expect(box.scrollTop).toBeGreaterThan(0);
		await waitFor(() => expect((document.activeElement as HTMLElement).dataset.slug).toBe('seite-28'));
	});
});
