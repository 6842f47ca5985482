// @vitest-environment jsdom
// The meeting page as it is typed in: participants one per line.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import MeetingPage from '../../web/src/routes/meeting/+page.svelte';
import { language } from '$lib/i18n.svelte';
import { fakeBridge } from './fake_bridge';

afterEach(() => vi.unstubAllGlobals());

describe('the participants field', () => {
	it.each([
		['one per line', 'Anna\nBen\nCarl', 3],
		['one per line, with blank lines and a name twice', 'Anna\n\nBen\nAnna\n', 2],
		['on one line, by commas and semicolons', 'Anna, Ben;Carl', 3]
	])('takes the participants %s', (_name, typed, count) => {
		language.set('de');
		fakeBridge({});
		localStorage.clear();
		const target = document.createElement('div');
		document.body.append(target);
		const view = mount(MeetingPage, { target });
		flushSync();
		const field = target.querySelector<HTMLTextAreaElement | HTMLInputElement>('.participants');
		if (!field) throw new Error('no participants field');
		field.value = typed;
		field.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect(field.value).toBe(typed);
		expect(target.querySelector('.participants-hint')?.textContent).toBe(`${count} Teilnehmende`);
		unmount(view);
		target.remove();
	});
});
