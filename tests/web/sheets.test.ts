// @vitest-environment jsdom
// The sheets the main page lays over every view: Escape closes the top one and nothing beneath,
// the one dialog frame keeps each dialog's own closing rules, and the entry detail offers to
// reveal only a file that is there.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import EntryDetail from '../../web/src/routes/_main/history/EntryDetail.svelte';
import Dialog from '../../web/src/lib/components/Dialog.svelte';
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
			mount(Dialog, { target, props: { label: 'Brain einrichten', onClose, children: (() => {}) as never } })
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

describe('the dialog frame', () => {
	const body = (html: string) => createRawSnippet(() => ({ render: () => html }));

	function frame(props: Record<string, unknown>, html = '<p>Inhalt</p>') {
		const onClose = vi.fn();
		mounted.push(mount(Dialog, { target, props: { label: 'Dialog', onClose, children: body(html), ...props } }));
		flushSync();
		return { onClose, backdrop: target.firstElementChild as HTMLElement, sheet: target.querySelector<HTMLElement>('[aria-modal="true"]')! };
	}

	it.each([
		{ name: 'a plain dialog', props: {}, escape: true, backdrop: true, taken: true },
		{ name: 'a dialog that waits', props: { closable: false }, escape: false, backdrop: false, taken: true },
		{ name: 'a question only its buttons answer', props: { backdropCloses: false }, escape: true, backdrop: false, taken: true },
		{ name: 'a dialog the page closes', props: { escapeToPage: true }, escape: false, backdrop: true, taken: false }
	])('closes $name as it should on Escape and on the backdrop', ({ props, escape, backdrop: byBackdrop, taken }) => {
		const { onClose, backdrop, sheet } = frame(props);
		const event = escapeInTheView();
		expect(onClose).toHaveBeenCalledTimes(escape ? 1 : 0);
		expect(event.defaultPrevented).toBe(taken);
		onClose.mockClear();
		sheet.click();
		expect(onClose).not.toHaveBeenCalled();
		backdrop.click();
		expect(onClose).toHaveBeenCalledTimes(byBackdrop ? 1 : 0);
	});

	it.each([
		['the sheet', '<p>Inhalt</p>', '[aria-modal="true"]'],
		['the marked element', '<div><input><button data-autofocus>Speichern</button></div>', 'button']
	])('gives the keys to %s as it opens', (_name, html, focused) => {
		frame({}, html);
		expect(document.activeElement).toBe(target.querySelector(focused));
	});

	it('draws the heading with its ✕ when given a title, named by it', () => {
		const { onClose, sheet } = frame({ label: undefined, title: 'Papierkorb', subtitle: '30 Tage' });
		expect(sheet.getAttribute('aria-label')).toBe('Papierkorb');
		expect(sheet.querySelector('h2')?.textContent).toBe('Papierkorb');
		sheet.querySelector<HTMLButtonElement>('button[aria-label="Schließen"]')!.click();
		expect(onClose).toHaveBeenCalledOnce();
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
