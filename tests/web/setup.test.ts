import { describe, expect, it, vi } from 'vitest';
import { BrainSetup, LocalSearchOffer } from '../../web/src/routes/_main/setup/dialogs.svelte';
import { readProgress, withLocalDefault, withLocalSearch } from '../../web/src/routes/_main/setup/setup';
import type { Settings } from '$lib/types';

const remote = { id: 'team', name: 'Team', url: 'https://brain.example.org/mcp' };
const local = { id: 'mine', name: 'Mein Brain', url: ' stdio:bun gbrain serve' };

function brainCommands(settings: Settings, install: () => Promise<unknown> = async () => '0.9.1') {
	const saved: Settings[] = [];
	return {
		saved,
		commands: {
			installLocalBrain: vi.fn(install),
			localBrainStatus: vi.fn(async () => ({ gbrain: true, initialized: true, stdio_url: 'stdio:new' })),
			getSettings: vi.fn(async () => structuredClone(settings)),
			saveSettings: vi.fn(async (s: Settings) => {
				saved.push(s);
				return null;
			})
		}
	};
}

describe('brain setup', () => {
	it('reuses the first local profile, unchanged, and makes it the default', async () => {
		const { saved, commands } = brainCommands({ gbrain_profiles: [remote, local], default_gbrain: 'team' });
		const setup = new BrainSetup(commands as never, () => 'unused');
		expect(await setup.install()).toBe(true);
		expect(saved).toHaveLength(1);
		expect(saved[0].gbrain_profiles).toEqual([remote, local]);
		expect(saved[0].default_gbrain).toBe('mine');
	});

	it('adds one local profile on the status URL when there is none', () => {
		const next = withLocalDefault({ gbrain_profiles: [remote] }, { stdio_url: 'stdio:new' }, () => 'id-1');
		expect(next.gbrain_profiles).toHaveLength(2);
		expect(next.gbrain_profiles?.[1]).toMatchObject({
			id: 'id-1',
			name: 'Lokales Brain',
			url: 'stdio:new',
			token: '',
			auth_mode: 'api_key',
			allow_self_signed: false
		});
		expect(next.default_gbrain).toBe('id-1');
	});

	it('shows a failed install, saves nothing and can be tried again', async () => {
		const { saved, commands } = brainCommands({ gbrain_profiles: [] }, async () => {
			throw 'Bun-Installation fehlgeschlagen: offline';
		});
		const setup = new BrainSetup(commands as never);
		expect(await setup.install()).toBe(false);
		expect(setup.error).toBe('Bun-Installation fehlgeschlagen: offline');
		expect(setup.busy).toBe(false);
		expect(saved).toEqual([]);
	});

	it('takes progress events only while it installs', async () => {
		let finish = () => {};
		const { commands } = brainCommands({}, () => new Promise((resolve) => (finish = () => resolve('1'))));
		const setup = new BrainSetup(commands as never);
		setup.onProgress({ phase: 'gbrain', pct: 50, note: '' });
		expect(setup.progress.phase).toBe('bun');
		const running = setup.install();
		setup.onProgress({ phase: 'gbrain', pct: 40, note: '' });
		setup.onProgress('garbage');
		expect(setup.progress).toEqual({ phase: 'gbrain', pct: 40, note: '' });
		finish();
		await running;
	});
});

function searchCommands(settings: Settings, failAt?: string) {
	const calls: string[] = [];
	const saved: Settings[] = [];
	const step = (name: string, value: unknown = null) =>
		vi.fn(async (...args: unknown[]) => {
			calls.push(name);
			if (name === failAt) throw `${name} kaputt`;
			if (name === 'saveSettings') saved.push(args[0] as Settings);
			return typeof value === 'function' ? value() : value;
		});
	return {
		calls,
		saved,
		commands: {
			installLocalSearch: step('installLocalSearch'),
			getSettings: step('getSettings', () => structuredClone(settings)),
			saveSettings: step('saveSettings'),
			setEmbeddingModel: step('setEmbeddingModel'),
			setReranker: step('setReranker')
		}
	};
}

describe('local search offer', () => {
	const stored: Settings = { reranker_url: 'https://rerank.example.org/v1', embedding_provider: 'openai' };

	it('installs with the reranker, switches both assignments to local and applies them', async () => {
		const { calls, saved, commands } = searchCommands(stored);
		const offer = new LocalSearchOffer(commands as never);
		expect(await offer.setUp()).toBe(true);
		expect(commands.installLocalSearch).toHaveBeenCalledWith(true);
		expect(calls).toEqual(['installLocalSearch', 'getSettings', 'saveSettings', 'setEmbeddingModel', 'setReranker']);
		expect(saved[0]).toMatchObject({
			scope_embeddings: { endpoint_id: 'local', model: '' },
			scope_reranker: { endpoint_id: 'local', model: '' },
			reranker_url: 'http://127.0.0.1:8767/v1',
			local_search_offer_dismissed: true,
			embedding_provider: 'openai'
		});
	});

	it.each([
		['installLocalSearch', []],
		['setEmbeddingModel', [true]]
	] as const)('a failure in %s shows its text; what was saved stays saved', async (failAt, savedDismissed) => {
		const { saved, commands } = searchCommands(stored, failAt);
		const offer = new LocalSearchOffer(commands as never);
		expect(await offer.setUp()).toBe(false);
		expect(offer.error).toBe(`${failAt} kaputt`);
		expect(offer.busy).toBe(false);
		expect(saved.map((s) => s.local_search_offer_dismissed)).toEqual(savedDismissed);
	});

	it('"later" stores the dismissal and nothing else; a failing save is dropped', async () => {
		const { saved, commands } = searchCommands(stored);
		await new LocalSearchOffer(commands as never).dismiss();
		expect(saved).toEqual([{ ...stored, local_search_offer_dismissed: true }]);
		const failing = searchCommands(stored, 'saveSettings');
		await expect(new LocalSearchOffer(failing.commands as never).dismiss()).resolves.toBeUndefined();
	});

	it('reads only well-formed progress payloads', () => {
		expect(readProgress({ phase: 'embed', pct: 12, note: 'x' })).toEqual({ phase: 'embed', pct: 12, note: 'x' });
		expect(readProgress({ phase: 'embed' })).toBeUndefined();
		expect(readProgress(null)).toBeUndefined();
		expect(withLocalSearch({}).reranker_url).toBe('http://127.0.0.1:8767/v1');
	});
});
