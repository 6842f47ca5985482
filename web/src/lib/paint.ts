/** Runs `work` once the page has painted what is set now; at once where nothing paints. */
export function afterPaint(work: () => void) {
	if (typeof requestAnimationFrame !== 'function') return work();
	requestAnimationFrame(() => setTimeout(work, 0));
}
