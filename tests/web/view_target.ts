// A place in the page for the view a test mounts: made before each test in the given language;
// after it the view is unmounted, the place removed and `after` run.
import { afterEach, beforeEach } from 'vitest';
import { unmount, type mount } from 'svelte';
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
