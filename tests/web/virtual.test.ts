// @vitest-environment jsdom
// Where a long list stands in its scroll box and how high its rows are, as the list of rows in
// sight reads them from the page.
import { describe, expect, it } from 'vitest';
import { assignRows, measuredRowHeight, placeIn, visibleRange } from '$lib/virtual';

function laidOut(top: number, height = 0, fields: Record<string, number> = {}) {
	const el = document.createElement('div');
	el.getBoundingClientRect = () => ({ top, bottom: top + height }) as DOMRect;
	for (const [name, value] of Object.entries(fields)) Object.defineProperty(el, name, { value });
	return el;
}

describe('the place of a list in its scroll box', () => {
	it.each([
		['the window, list below the toolbar', 'window', 120, { top: 120, viewport: 768 }],
		['the window, scrolled past the list top', 'window', -5000, { top: -5000, viewport: 768 }],
		// The box sits 300 px down the window with a 1 px border; its list has been scrolled 5,000 px.
		['a box scrolled into its list', 'box', 300 + 1 - 5000, { top: -5000, viewport: 288 }],
		['a box whose list starts below a heading', 'box', 300 + 1 + 40, { top: 40, viewport: 288 }]
	] as const)('%s', (_name, within, listTop, expected) => {
		const box = within === 'window' ? window : laidOut(300, 290, { clientTop: 1, clientHeight: 288 });
		expect(placeIn(laidOut(listTop), box)).toEqual(expected);
	});

	it('puts the rows in sight of a scrolled box in the page, not those at the window height', () => {
		const box = laidOut(300, 290, { clientTop: 1, clientHeight: 288 });
		const { top, viewport } = placeIn(laidOut(301 - 34 * 1000), box);
		expect(visibleRange(8000, top, viewport, 34, 20)).toEqual({ start: 980, end: 1029 });
	});
});

describe('the measured row height', () => {
	// Rows not laid out (a hidden list) must not make every row count as one pixel high.
	it('averages rows of uneven height; rows not laid out give none', () => {
		expect(measuredRowHeight([laidOut(100, 30), laidOut(130, 40), laidOut(170, 35)])).toBe(35);
		expect(measuredRowHeight([laidOut(0), laidOut(0)])).toBeUndefined();
		expect(measuredRowHeight([])).toBeUndefined();
	});
});

describe('the rows a long history puts in the page', () => {
	it.each([
		['at the top', 100_000, 120, 740, { start: 0, end: 37 }],
		['scrolled into the middle', 100_000, -370_000, 740, { start: 9980, end: 10040 }],
		['at the very end', 100_000, -3_699_000, 740, { start: 99952, end: 100_000 }],
		['a short list', 3, 120, 740, { start: 0, end: 3 }],
		['the list below the viewport', 100, 2000, 740, { start: 0, end: 0 }],
		['no viewport measured yet', 100, 0, 0, { start: 0, end: 20 }]
	])('%s', (_name, total, top, viewport, expected) => {
		expect(visibleRange(total, top, viewport, 37, 20)).toEqual(expected);
	});
});

describe('which row of the page shows which item', () => {
	// Items are letters; the page showed a–e in rows 0–4.
	const before = new Map([...'abcde'].map((key, row) => [key, row]));
	it.each([
		['the same items', 'abcde', undefined, [0, 1, 2, 3, 4]],
		['scrolled down by two: the rows that left take the new items', 'cdefg', undefined, [2, 3, 4, 0, 1]],
		['scrolled up by one', 'zabcd', undefined, [4, 0, 1, 2, 3]],
		['a jump: every row takes a new item, in the order they stood', 'vwxyz', undefined, [0, 1, 2, 3, 4]],
		['an item in front: the others keep their rows', 'zabcd', undefined, [4, 0, 1, 2, 3]],
		['a longer page gets new rows', 'defghij', undefined, [3, 4, 0, 1, 2, 5, 6]],
		['a shorter page drops rows', 'xy', undefined, [0, 1]],
		['the focused row stays with its item', 'cdefg', 2, [2, 3, 4, 0, 1]],
		// Its item left: no other item may take it, so the focus cannot jump to another entry.
		['the focused row is not handed on', 'vwxyz', 1, [0, 2, 3, 4, 5]],
		['the focused row is not handed on, however many rows are free', 'xy', 0, [1, 2]]
	] as const)('%s', (_name, keys, held, rows) => {
		const assigned = assignRows([...keys], before, held);
		expect([...assigned.keys()].join('')).toBe(keys);
		expect([...assigned.values()]).toEqual(rows);
	});

	it('gives no two items the same row and the focused row to no other item, step after step', () => {
		let rows = new Map<number, number>();
		const steps = [[0, 30], [25, 40, 3], [1000, 38, 4], [1010, 20, 5], [0, 45, 0]] as const;
		for (const [start, length, held] of steps) {
			const next = assignRows(Array.from({ length }, (_, i) => start + i), rows, held);
			expect(new Set(next.values()).size).toBe(length);
			for (const [key, row] of next) if (row === held) expect(rows.get(key)).toBe(held);
			rows = next;
		}
	});
});
