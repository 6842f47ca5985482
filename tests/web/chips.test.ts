// @vitest-environment jsdom
// The chips of a page's tags and links with the field that adds one: Enter adds, Escape drops the
// field and its text without reaching the page's keys, and a field left empty closes.
import { describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount } from 'svelte';
import ChipEditor from '../../web/src/routes/_main/brain/ChipEditor.svelte';
import { liveProps } from './props.svelte';
import { viewTarget } from './view_target';

const place = viewTarget('de');

function open(extra: Record<string, unknown> = {}) {
	const props = liveProps({
		items: ['kunde', 'vip'],
		key: (tag: string) => tag,
		keyAttribute: 'data-tag' as const,
		chip: createRawSnippet((tag: () => string) => ({ render: () => `<b>#${tag()}</b>` })),
		removeLabel: 'Tag entfernen',
		busy: false,
		onRemove: vi.fn(),
		class: 'bb-tags-line',
		testid: 'page-tags',
		adding: false,
		value: '',
		addLabel: 'Tag',
		fieldTestid: 'tag-field',
		addTestid: 'add-tag',
		onAdd: vi.fn(),
		...extra
	});
	place.view = mount(ChipEditor<string>, { target: place.target, props });
	flushSync();
	return props;
}

const field = () => place.target.querySelector<HTMLInputElement>('[data-testid="tag-field"]');
const press = (key: string) => {
	const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
	field()!.dispatchEvent(event);
	flushSync();
	return event;
};

describe('the chip editor', () => {
	it('shows each chip with its key and removes the one whose × is pressed', () => {
		const props = open();
		const chips = [...place.target.querySelectorAll<HTMLElement>('.bb-chip[data-tag]')];
		expect(chips.map((chip) => chip.getAttribute('data-tag'))).toEqual(['kunde', 'vip']);
		expect(chips[1].textContent).toContain('#vip');
		chips[1].querySelector<HTMLButtonElement>('button[aria-label="Tag entfernen"]')!.click();
		expect(props.onRemove).toHaveBeenCalledWith('vip');
	});

	it('opens the field focused, adds on Enter and drops field and text on Escape', () => {
		const props = open();
		place.target.querySelector<HTMLButtonElement>('[data-testid="add-tag"]')!.click();
		flushSync();
		expect(document.activeElement).toBe(field());
		props.value = 'neu';
		flushSync();
		press('Enter');
		expect(props.onAdd).toHaveBeenCalledOnce();
		const page = vi.fn();
		window.addEventListener('keydown', page);
		const escape = press('Escape');
		window.removeEventListener('keydown', page);
		expect(escape.defaultPrevented).toBe(true);
		expect(page).not.toHaveBeenCalled();
		expect([props.adding, props.value, field()]).toEqual([false, '', null]);
	});

	it.each([
		['empty', '  ', false],
		['with text', 'neu', true]
	])('keeps the field left %s open: %s', (_name, value, stays) => {
		const props = open({ adding: true, value });
		field()!.dispatchEvent(new FocusEvent('blur'));
		flushSync();
		expect(props.adding).toBe(stays);
	});

	it('offers no field without a way to add', () => {
		open({ onAdd: undefined });
		expect(place.target.querySelector('[data-testid="add-tag"]')).toBeNull();
	});
});
