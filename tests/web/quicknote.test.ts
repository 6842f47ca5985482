import { afterEach, describe, expect, it, vi } from 'vitest';
import { QuicknotePage, quicknoteKey } from '../../web/src/routes/quicknote/quicknote.svelte';
import { language, labels, t } from '$lib/i18n.svelte';
import { platform } from '$lib/platform.svelte';
import type { KorvaneBridge } from '$lib/ipc';

type Answer = (args: Record<string, unknown>) => unknown;

// A bridge whose quick_note calls wait until the test settles them, one per call.
function fakeBridge(answers: Record<string, Answer>) {
	const pending: Array<{ resolve: (v: unknown) => void; reject: (r: unknown) => void }> = [];
	const bridge = {
		invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
			if (command === 'quick_note') {
				return new Promise((resolve, reject) => pending.push({ resolve, reject }));
			}
			const answer = answers[command];
			if (!answer) throw `Command ${command} not found`;
			return answer(args);
		}),
		listen: vi.fn(async () => () => {}),
		emitTo: vi.fn(async () => {})
	} satisfies KorvaneBridge;
	vi.stubGlobal('korvane', bridge);
	return {
		bridge,
		names: () => bridge.invoke.mock.calls.map(([name]) => name),
		calls: (command: string) =>
			bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args),
		stored: async (answer = 'note saved') => pending.shift()!.resolve(answer),
		fail: async (text: string) => pending.shift()!.reject(text)
	};
}

function fail(text: string): Answer {
	return () => {
		throw text;
	};
}

async function mounted(answers: Record<string, Answer> = {}) {
	const fake = fakeBridge({
		get_settings: () => ({ language: 'en' }),
		quicknote_take_type: () => '',
		'window.close': () => null,
		...answers
	});
	const page = new QuicknotePage();
	await page.mount();
	return { fake, page };
}

afterEach(() => {
	vi.unstubAllGlobals();
	language.set('de');
	platform.set('other');
});

describe('mounting', () => {
	it.each([
		{ name: 'person', taken: 'person', expected: 'person' },
		{ name: 'nothing waiting', taken: '', expected: 'note' },
		{ name: 'note', taken: 'note', expected: 'note' },
		{ name: 'an unknown type', taken: 'company', expected: 'note' },
		{ name: 'a value that is no text', taken: null, expected: 'note' }
	])('takes the waiting type: $name', async ({ taken, expected }) => {
		const { page } = await mounted({ quicknote_take_type: () => taken });
		expect(page.noteType).toBe(expected);
	});

	it('sets the language before it takes the type', async () => {
		const { fake } = await mounted();
		expect(language.current).toBe('en');
		expect(fake.names()).toEqual(['get_settings', 'quicknote_take_type']);
	});

	it('stays silent when the settings and the type cannot be read', async () => {
		const { fake, page } = await mounted({
			get_settings: fail('kaputt'),
			quicknote_take_type: fail('auch kaputt')
		});
		expect(fake.names()).toEqual(['get_settings', 'quicknote_take_type']);
		expect(language.current).toBe('de');
		expect(page.noteType).toBe('note');
		expect(page.error).toBeNull();
	});
});

describe('storing', () => {
	it('sends the untrimmed text with the chosen type and closes the window on success', async () => {
		const { fake, page } = await mounted({ quicknote_take_type: () => 'person' });
		page.text = '  Ada anrufen\nwegen Vortrag  ';
		const storing = page.store();
		expect(page.saving).toBe(true);
		expect(page.canStore).toBe(false);
		expect(fake.calls('window.close')).toEqual([]);
		await fake.stored();
		await storing;
		expect(fake.calls('quick_note')).toEqual([{ text: '  Ada anrufen\nwegen Vortrag  ', noteType: 'person' }]);
		expect(fake.names().at(-1)).toBe('window.close');
		expect(page.error).toBeNull();
	});

	it.each([
		{ name: 'nothing typed', text: '' },
		{ name: 'spaces and line breaks', text: '  \n\t \n ' }
	])('cannot store $name', async ({ text }) => {
		const { fake, page } = await mounted();
		page.text = text;
		expect(page.canStore).toBe(false);
		await page.store();
		expect(fake.calls('quick_note')).toEqual([]);
		expect(page.saving).toBe(false);
	});

	it('stores once when asked twice quickly', async () => {
		const { fake, page } = await mounted();
		page.text = 'Einmal';
		const first = page.store();
		await page.store();
		expect(fake.calls('quick_note')).toHaveLength(1);
		await fake.stored();
		await first;
		expect(fake.calls('window.close')).toEqual([{}]);
	});

	it('shows the backend text on failure, keeps the text and clears the error on the next try', async () => {
		const { fake, page } = await mounted();
		page.text = 'Bleibt stehen';
		const storing = page.store();
		await fake.fail('Engine-Start fehlgeschlagen: No such file or directory (os error 2)');
		await storing;
		expect(page.error).toBe('Engine-Start fehlgeschlagen: No such file or directory (os error 2)');
		expect(page.text).toBe('Bleibt stehen');
		expect(page.saving).toBe(false);
		expect(page.canStore).toBe(true);
		expect(fake.calls('window.close')).toEqual([]);

		const again = page.store();
		expect(page.error).toBeNull();
		await fake.stored();
		await again;
		expect(fake.calls('quick_note')).toHaveLength(2);
		expect(fake.calls('window.close')).toEqual([{}]);
	});

	it('shows a refused close after a stored note and does not offer the note again', async () => {
		const { fake, page } = await mounted({ 'window.close': fail('window.close is not allowed') });
		page.text = 'Schon gespeichert';
		const storing = page.store();
		await fake.stored();
		await storing;
		expect(page.error).toBe('window.close is not allowed');
		expect(page.saving).toBe(false);
		expect(page.text).toBe('');
		expect(page.canStore).toBe(false);
		expect(fake.calls('quick_note')).toHaveLength(1);
	});
});

describe('closing', () => {
	it('closes at once while a note is being stored', async () => {
		const { fake, page } = await mounted();
		page.text = 'Unterwegs';
		const storing = page.store();
		page.close();
		expect(fake.calls('window.close')).toEqual([{}]);
		await fake.stored();
		await storing;
	});

	it('swallows a refused close on Escape', async () => {
		const { page } = await mounted({ 'window.close': fail('nein') });
		page.close();
		await Promise.resolve();
		expect(page.error).toBeNull();
	});
});

describe('keys', () => {
	it.each([
		{ name: 'Escape', key: 'Escape', ctrlKey: false, metaKey: false, expected: 'close' },
		{ name: 'Escape with Ctrl', key: 'Escape', ctrlKey: true, metaKey: false, expected: 'close' },
		{ name: 'Ctrl+Enter', key: 'Enter', ctrlKey: true, metaKey: false, expected: 'store' },
		{ name: 'Cmd+Enter', key: 'Enter', ctrlKey: false, metaKey: true, expected: 'store' },
		{ name: 'Enter alone', key: 'Enter', ctrlKey: false, metaKey: false, expected: null },
		{ name: 'Ctrl+S', key: 's', ctrlKey: true, metaKey: false, expected: null }
	])('$name', ({ key, ctrlKey, metaKey, expected }) => {
		expect(quicknoteKey({ key, ctrlKey, metaKey })).toBe(expected);
	});
});

describe('the hint', () => {
	it.each([
		{ lang: 'de', where: 'windows', expected: 'Strg+Eingabe merken · esc schließen' },
		{ lang: 'en', where: 'windows', expected: 'Ctrl+Enter remember · esc close' },
		{ lang: 'en', where: 'macos', expected: '⌘⏎ remember · esc close' }
	] as const)('names the store keys in $lang on $where', ({ lang, where, expected }) => {
		language.set(lang);
		platform.set(where);
		expect(t('quicknote.hint', labels())).toBe(expected);
	});
});
