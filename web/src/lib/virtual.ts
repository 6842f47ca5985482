// Long lists that put only the rows in sight in the page (with some around them): which rows,
// where the list stands in its scroll box, and how high its rows turn out. Plain functions over
// numbers and elements; the list component (components/VirtualRows.svelte) calls them.

/**
 * The rows a long list puts in the page: those in sight and `overscan` more on either side.
 * `top` is where the list begins, relative to the top of the viewport (negative once it is
 * scrolled past); rows are taken to be `rowHeight` high.
 */
export function visibleRange(
	total: number,
	top: number,
	viewport: number,
	rowHeight: number,
	overscan: number
): { start: number; end: number } {
	const height = rowHeight > 0 ? rowHeight : 1;
	const start = Math.min(total, Math.max(0, Math.floor(-top / height) - overscan));
	const end = Math.min(total, Math.max(start, Math.ceil((viewport - top) / height) + overscan));
	return { start, end };
}

/**
 * Where `list` begins relative to the top of what its scroll box shows, and how high that view
 * is. The box is the window, or an element that scrolls (its border is not part of its view).
 */
export function placeIn(list: Element, box: Element | Window): { top: number; viewport: number } {
	const top = list.getBoundingClientRect().top;
	if (!(box instanceof Element)) return { top, viewport: box.innerHeight || 800 };
	return { top: top - box.getBoundingClientRect().top - box.clientTop, viewport: box.clientHeight };
}

/** The rows' average height as laid out, or none while they have no height yet. */
export function measuredRowHeight(rows: ArrayLike<Element>): number | undefined {
	if (rows.length === 0) return undefined;
	const height =
		(rows[rows.length - 1].getBoundingClientRect().bottom - rows[0].getBoundingClientRect().top) / rows.length;
	return height > 0 ? height : undefined;
}

/**
 * Which row of the page shows each item in `keys` (the items the page holds now, in order),
 * given which row showed each item before. An item still in the page keeps its row, so its
 * focus and anything else it holds stay with it; an item coming in takes the row of one that
 * left, in the order those stood, so a jump across the list fills the rows it has instead of
 * building new ones. The row `held` (the one holding the focus) goes to no other item: it is
 * dropped once its own item has left.
 */
export function assignRows<K>(keys: readonly K[], before: ReadonlyMap<K, number>, held?: number): Map<K, number> {
	const staying = new Set<number>();
	for (const key of keys) {
		const row = before.get(key);
		if (row !== undefined) staying.add(row);
	}
	const free: number[] = [];
	let fresh = 0;
	for (const row of before.values()) {
		if (!staying.has(row) && row !== held) free.push(row);
		fresh = Math.max(fresh, row + 1);
	}
	if (held !== undefined) fresh = Math.max(fresh, held + 1);
	const rows = new Map<K, number>();
	let taken = 0;
	for (const key of keys) {
		const row = before.get(key) ?? (taken < free.length ? free[taken++] : fresh++);
		rows.set(key, row);
	}
	return rows;
}
