// @vitest-environment jsdom
// The sheets the main page lays over every view: Escape closes the top one and nothing beneath,
// and the entry detail offers to reveal only a file that is there.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import EntryDetail from '../../web/src/routes/_main/history/EntryDetail.svelte';
import Modal from '../../web/src/routes/_main/dashboard/Modal.svelte';
import ShortcutSheet from '../../web/src/routes/_main/ShortcutSheet.svelte';
import { language } from '$lib/i18n.svelte';
import type { HistoryEntry } from '$lib/types';
import { fakeBridge } from './fake_bridge';

const entry = (extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
	id: 3,
	ts: 0,
	name: 'Bericht.pdf',
	file: '/home/anna/Bericht.pdf',
	status: 'ok',
	...extra
});

let target: HTMLElement;
let mounted: ReturnType<typeof mount>[] = [];

beforeEach(() => {
	language.set('de');
	target = document.createElement('div');
	document.body.append(target);
});

afterEach(() => {
	mounted.splice(0).forEach((component) => unmount(component));
	target.remove();
	vi.unstubAllGlobals();
});

const sheets = {
	'the shortcut sheet': (onClose: () => void) =>
		mount(ShortcutSheet, { target, props: { view: 'brain', chipCombo: undefined, onClose } }),
	'the entry detail': (onClose: () => void) => mount(EntryDetail, { target, props: { entry: entry(), onClose } })
};

/** Escape pressed in a field of the view beneath, as the brain view's search field. */
function escapeInTheView(): KeyboardEvent {
	const field = document.createElement('input');
	target.append(field);
	const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
	field.dispatchEvent(event);
	field.remove();
	return event;
}

describe('Escape over a sheet', () => {
	it.each(Object.entries(sheets))('closes %s and reaches no handler of the view beneath', (_name, open) => {
		const view = vi.fn();
		window.addEventListener('keydown', view);
		const onClose = vi.fn();
		mounted.push(open(onClose));
		flushSync();
		const event = escapeInTheView();
		window.removeEventListener('keydown', view);
		expect(onClose).toHaveBeenCalledOnce();
		expect(view).not.toHaveBeenCalled();
		expect(event.defaultPrevented).toBe(true);
	});

	const under = {
		'an entry detail': (onClose: () => void) => sheets['the entry detail'](onClose),
		'a dashboard dialog': (onClose: () => void) =>
			mount(Modal, { target, props: { label: 'Brain einrichten', onClose, children: (() => {}) as never } })
	};

	it.each(Object.entries(under))('closes the shortcut sheet first when it stands over %s, then that one', (_name, open) => {
		const closed: string[] = [];
		mounted.push(open(() => closed.push('under')));
		flushSync();
		const sheet = sheets['the shortcut sheet'](() => {
			closed.push('sheet');
			unmount(sheet);
		});
		flushSync();
		escapeInTheView();
		flushSync();
		escapeInTheView();
		expect(closed).toEqual(['sheet', 'under']);
	});

	it('leaves other keys to the view', () => {
		const view = vi.fn();
		window.addEventListener('keydown', view);
		const onClose = vi.fn();
		mounted.push(sheets['the shortcut sheet'](onClose));
		flushSync();
		document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
		window.removeEventListener('keydown', view);
		expect(view).toHaveBeenCalledOnce();
		expect(onClose).not.toHaveBeenCalled();
	});
});

describe('revealing an entry’s file', () => {
	it.each([
		['an absolute path of a file that is there', { file_exists: true }, true],
		['a file removed since', { file_exists: false }, false],
		['a shared text', { file: 'shared-text-1712.txt', file_exists: false }, false],
		['a list entry that does not say', {}, false]
	] as const)('is offered for %s', (_name, extra, offered) => {
		const bridge = fakeBridge({ 'opener.reveal': () => null });
		mounted.push(mount(EntryDetail, { target, props: { entry: entry(extra), onClose: () => {} } }));
		flushSync();
		const button = [...target.querySelectorAll('button')].find((b) => b.textContent === 'Im Dateimanager zeigen');
		expect(button !== undefined).toBe(offered);
		button?.click();
		if (offered) expect(bridge.invoke).toHaveBeenCalledWith('opener.reveal', { paths: ['/home/anna/Bericht.pdf'] });
	});
});
