// @vitest-environment jsdom
// The toolbar heads the main window. The window may not start a drag of itself, so nothing in
// the bar claims to be a drag region: the desktop's own title bar moves the window.
import { describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Toolbar from '../../web/src/routes/_main/Toolbar.svelte';

describe('the toolbar', () => {
	it('marks no part of itself as a window drag region', () => {
		const target = document.createElement('div');
		document.body.append(target);
		const view = mount(Toolbar, {
			target,
			props: { view: 'dashboard', queueEmpty: true, busy: false, queuedCount: 0, onShow() {}, onBrain() {}, onSettings() {} }
		});
		flushSync();
		const claims = [...target.querySelectorAll('*')].filter((element) =>
			element.getAttributeNames().some((name) => /drag-region/.test(name))
		);
		expect(claims.map((element) => element.className)).toEqual([]);
		unmount(view);
		target.remove();
	});
});
