// A place in the page for the view a test mounts: made before each test in the given language;
// after it the view is unmounted, the place removed and `after` run.
import { afterEach, beforeEach } from 'vitest';
import { flushSync, unmount, type mount } from 'svelte';
import { language } from '$lib/i18n.svelte';
import type { Language } from '$lib/i18n/translate';

export interface ViewTarget {
	target: HTMLElement;
	view: ReturnType<typeof mount> | undefined;
}

export function viewTarget(lang: Language, after: () => void = () => {}): ViewTarget {
	const place: ViewTarget = { target: document.body, view: undefined };
	beforeEach(() => {
		language.set(lang);
		place.target = document.createElement('div');
		document.body.append(place.target);
	});
	afterEach(() => {
		if (place.view) unmount(place.view);
		place.view = undefined;
		place.target.remove();
		after();
	});
	return place;
}

/** Gives `box` a height and a scroll position of its own (the test page lays nothing out) and
 * answers a call that scrolls it to a position as a user would, with the page brought up to date. */
export function scrollable(box: HTMLElement, height: number, layout: (scrolled: number) => void = () => {}) {
	let scrolled = 0;
	Object.defineProperty(box, 'clientHeight', { value: height });
	Object.defineProperty(box, 'scrollTop', {
		get: () => scrolled,
		set: (top: number) => {
			scrolled = Math.max(0, top);
			layout(scrolled);
		}
	});
	layout(scrolled);
	window.dispatchEvent(new Event('resize'));
	flushSync();
	return (top: number) => {
		box.scrollTop = top;
		box.dispatchEvent(new Event('scroll'));
		flushSync();
	};
}
