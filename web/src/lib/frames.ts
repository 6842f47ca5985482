// Work that waits for the page to paint: long work done in steps, each after a painted frame, so
// the page never holds a frame up for the whole of it, and work put off until a frame is shown.

// A page that does not paint (a hidden window) gets no frames: its steps go on at this pace.
const UNPAINTED_MS = 100;

/**
 * Runs `work` once the page has painted what is set now, or after a while where no frame comes:
 * a window that does not paint, or the first frames of a start, which wait for the view's
 * painting threads while this one has nothing to do. At once where nothing paints.
 */
export function afterPaint(work: () => void) {
	if (typeof requestAnimationFrame !== 'function') return work();
	void afterNextPaint().then(work);
}

/** Resolves once the page has painted the next frame, or after a while where none comes. */
export function afterNextPaint(): Promise<void> {
	return new Promise((resolve) => {
		const timer = setTimeout(resolve, UNPAINTED_MS);
		if (typeof requestAnimationFrame !== 'function') return;
		// The frame's callbacks run before it paints; a task queued from one runs after.
		requestAnimationFrame(() => {
			clearTimeout(timer);
			setTimeout(resolve, 0);
		});
	});
}
