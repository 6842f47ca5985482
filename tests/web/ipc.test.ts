import { afterEach, describe, expect, it, vi } from 'vitest';
import { emitTo, invoke, invokeEarly, listen, type KorvaneBridge } from '$lib/ipc';

function fakeBridge(overrides: Partial<KorvaneBridge> = {}): KorvaneBridge {
	return {
		invoke: vi.fn(async () => null),
		listen: vi.fn(async () => () => {}),
		emitTo: vi.fn(async () => {}),
		...overrides
	};
}

afterEach(() => {
	vi.unstubAllGlobals();
});

describe('invoke', () => {
	it('leaves unset arguments out but sends null and falsy values', async () => {
		const bridge = fakeBridge({ invoke: vi.fn(async () => 7) });
		vi.stubGlobal('korvane', bridge);

		const result = await invoke<number>('confirm_decision', {
			session: 3,
			decision: 'skip',
			context: undefined,
			content: null,
			priority: false,
			entityName: ''
		});

		expect(result).toBe(7);
		expect(bridge.invoke).toHaveBeenCalledWith('confirm_decision', {
			session: 3,
			decision: 'skip',
			content: null,
			priority: false,
			entityName: ''
		});
	});

	it.each([
		['a plain text', 'Es läuft bereits eine Anfrage'],
		['an Error', new Error('Es läuft bereits eine Anfrage')]
	])('hands a failure given as %s to the caller as its text', async (_form, reason) => {
		vi.stubGlobal('korvane', fakeBridge({ invoke: vi.fn(async () => Promise.reject(reason)) }));
		await expect(invoke('brain_think', { profile: 'p', question: 'q' })).rejects.toBe(
			'Es läuft bereits eine Anfrage'
		);
	});

	it('fails as a rejected promise, not a throw, outside the program', async () => {
		vi.stubGlobal('korvane', undefined);
		const call = invoke('get_settings');
		await expect(call).rejects.toBeTypeOf('string');
	});
});

describe('invokeEarly', () => {
	it('takes the call the document started once, then calls the program', async () => {
		const bridge = fakeBridge({ invoke: vi.fn(async () => 'now') });
		vi.stubGlobal('korvane', bridge);
		vi.stubGlobal('korvaneEarly', { get_history: Promise.resolve('early') });
		expect(await invokeEarly('get_history')).toBe('early');
		expect(bridge.invoke).not.toHaveBeenCalled();
		expect(await invokeEarly('get_history')).toBe('now');
		expect(await invokeEarly('get_settings')).toBe('now');
		expect(bridge.invoke.mock.calls).toEqual([
			['get_history', {}],
			['get_settings', {}]
		]);
	});

	it('hands an early failure to the caller as its text', async () => {
		vi.stubGlobal('korvane', fakeBridge());
		vi.stubGlobal('korvaneEarly', { get_settings: Promise.reject(new Error('Datei unlesbar')) });
		await expect(invokeEarly('get_settings')).rejects.toBe('Datei unlesbar');
	});

	it('calls the program outside the main window, where nothing started early', async () => {
		const bridge = fakeBridge({ invoke: vi.fn(async () => 'now') });
		vi.stubGlobal('korvane', bridge);
		vi.stubGlobal('korvaneEarly', undefined);
		expect(await invokeEarly('get_settings')).toBe('now');
	});
});

describe('listen and emitTo', () => {
	it('passes payloads to the handler and returns the bridge’s unlisten', async () => {
		const unlisten = vi.fn();
		let deliver: (payload: unknown) => void = () => {};
		const bridge = fakeBridge({
			listen: vi.fn(async (_event: string, handler: (payload: unknown) => void) => {
				deliver = handler;
				return unlisten;
			})
		});
		vi.stubGlobal('korvane', bridge);

		const seen: unknown[] = [];
		const stop = await listen('deep-link-ask', (payload) => seen.push(payload));
		deliver({ question: 'Wer ist Anna?' });
		stop();

		expect(bridge.listen).toHaveBeenCalledWith('deep-link-ask', expect.any(Function));
		expect(seen).toEqual([{ question: 'Wer ist Anna?' }]);
		expect(unlisten).toHaveBeenCalledOnce();
	});

	it('rejects with the text when registration fails', async () => {
		vi.stubGlobal(
			'korvane',
			fakeBridge({ listen: vi.fn(async () => Promise.reject(new Error('refused'))) })
		);
		await expect(listen('engine-event', () => {})).rejects.toBe('refused');
	});

	it('sends window-to-window events through the bridge', async () => {
		const bridge = fakeBridge();
		vi.stubGlobal('korvane', bridge);
		await emitTo('main', 'open-note', { ref: 'acme-gmbh' });
		expect(bridge.emitTo).toHaveBeenCalledWith('main', 'open-note', { ref: 'acme-gmbh' });
	});
});
