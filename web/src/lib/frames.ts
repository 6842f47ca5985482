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

// Work done in one task by `inSlices`, for all its callers together.
const SLICE_MS = 25;

// The next task, queued behind what the page has to do: a frame that is due paints first, and
// none is waited for when none is due (a frame's wait between slices leaves the page idle).
const nextTask: (task: () => void) => void = (() => {
	if (typeof MessageChannel !== 'function') return (task) => void setTimeout(task, 0);
	const channel = new MessageChannel();
	let waiting: (() => void) | undefined;
	channel.port1.onmessage = () => {
		const task = waiting;
		waiting = undefined;
		task?.();
	};
	(channel.port1 as { unref?: () => void }).unref?.();
	return (task) => {
		waiting = task;
		channel.port2.postMessage(null);
	};
})();

/** What a step of `inSlices` asks for: another step, a painted frame before the next, or no more. */
export type StepOutcome = 'more' | 'paint' | 'done';

// Steps of every caller, oldest first.
const steps: Array<() => StepOutcome> = [];
let sliceQueued = false;

function slice() {
	sliceQueued = false;
	const until = performance.now() + SLICE_MS;
	let paint = false;
	while (steps.length > 0) {
		const step = steps[0];
		let outcome: StepOutcome = 'done';
		try {
			outcome = step();
		} catch (error) {
			// A step that throws is over; the others go on, and the error is still seen.
			queueMicrotask(() => {
				throw error;
			});
		}
		if (outcome === 'done' && steps[0] === step) steps.shift();
		paint = outcome === 'paint';
		if (paint || performance.now() >= until) break;
	}
	queueSlice(paint);
}

function queueSlice(paint = false) {
	if (sliceQueued || steps.length === 0) return;
	sliceQueued = true;
	if (paint) void afterNextPaint().then(slice);
	else nextTask(slice);
}

/**
 * Runs `step` until it answers 'done', a slice of work a task, from the next task on; after
 * 'paint' the next slice waits for a painted frame. The steps of all callers share one slice:
 * several long pieces of work at once (a thread of long answers shown again) take their turns,
 * the oldest first, instead of each holding up every frame with a slice of its own. Returns the
 * operation that stops it.
 */
export function inSlices(step: () => StepOutcome): () => void {
	let stopped = false;
	const own = (): StepOutcome => (stopped ? 'done' : step());
	steps.push(own);
	queueSlice();
	return () => {
		stopped = true;
		const at = steps.indexOf(own);
		if (at >= 0) steps.splice(at, 1);
	};
}
