// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { language } from '$lib/i18n.svelte';
import { platform } from '$lib/platform.svelte';
import { placeholderSettings } from '$lib/settings';
import type { Settings } from '$lib/types';
import {
	findOrCreateEndpoint,
	initialAi,
	initialBrain,
	localButtonText
} from '../../web/src/routes/_main/onboarding/onboarding';
import {
	OnboardingState,
	type Commands,
	type Dialogs,
	type Events
} from '../../web/src/routes/_main/onboarding/onboarding.svelte';
import Onboarding from '../../web/src/routes/_main/onboarding/Onboarding.svelte';
import { fakeBridge } from './fake_bridge';
import { waitFor } from './wait';

type Answers = Partial<Record<keyof Commands, (...args: unknown[]) => unknown>>;

const endpoint = (id: string, provider: string, api_key = '', base_url = '') => ({
	id,
	name: id,
	provider,
	base_url,
	api_key,
	auth_token: '',
	model: ''
});

function record(extra: Partial<Settings> = {}): Settings {
	return {
		...placeholderSettings(),
		gbrain_profiles: [{ id: 'gbrain-default', name: 'Lokal', url: 'stdio:/old/gbrain serve' }],
		default_gbrain: 'gbrain-default',
		...extra
	};
}

/** A wizard on fake commands; every call is recorded, unanswered ones fail. */
function wizardWith(answers: Answers, settings: Settings = record(), dialogs: Partial<Dialogs> = {}) {
	const calls: Array<[string, unknown[]]> = [];
	const saved: Settings[] = [];
	const layer = new Proxy({} as Commands, {
		get: (_target, name: string) => async (...args: unknown[]) => {
			calls.push([name, args]);
			if (name === 'getSettings' && !answers.getSettings) return structuredClone(settings);
			if (name === 'saveSettings' && !answers.saveSettings) {
				saved.push(structuredClone(args[0] as Settings));
				return null;
			}
			const answer = answers[name as keyof Commands];
			if (!answer) throw `Command ${name} not found`;
			return answer(...args);
		}
	});
	const handlers: Record<string, (payload: unknown) => void> = {};
	const events: Events = {
		onInstallLocalBrainProgress: async (handler) => ((handlers.brain = handler), () => {}),
		onLocalSearchProgress: async (handler) => ((handlers.search = handler), () => {}),
		onTranscribeProgress: async (handler) => ((handlers.transcribe = handler), () => {})
	};
	const outcome = { done: 0, settings: 0, pushed: [] as string[][] };
	let ids = 0;
	const wizard = new OnboardingState(
		{
			onDone: () => outcome.done++,
			onOpenSettings: () => outcome.settings++,
			onPushFiles: (paths) => outcome.pushed.push(paths)
		},
		layer,
		{ chooseFiles: async () => [], openUrl: async () => {}, ...dialogs } as Dialogs,
		events,
		() => `id-${++ids}`
	);
	const names = () => calls.map(([name]) => name);
	return { wizard, calls, names, saved, handlers, outcome };
}

beforeEach(() => language.set('de'));

describe('the choices a record opens with', () => {
	it('opens the brain step on the first remote profile, else on the local brain', () => {
		const rows: Array<[string, Settings['gbrain_profiles'], ReturnType<typeof initialBrain>]> = [
			['only stdio', [{ id: 'a', name: 'A', url: 'stdio:/x serve' }], { choice: 'local', url: '', token: '' }],
			[
				'remote after stdio and a blank one',
				[
					{ id: 'a', name: 'A', url: 'stdio:/x serve' },
					{ id: 'b', name: 'B', url: '   ' },
					{ id: 'c', name: 'C', url: 'https://brain.example/mcp', token: 'tok' }
				],
				{ choice: 'remote', url: 'https://brain.example/mcp', token: 'tok' }
			]
		];
		for (const [name, profiles, expected] of rows) {
			expect(initialBrain(record({ gbrain_profiles: profiles })), name).toEqual(expected);
		}
	});

	it('opens the AI step by the thinking binding first, then by the processing endpoint', () => {
		const endpoints = [
			endpoint('c', 'claude', 'sk-ant-1'),
			endpoint('c0', 'claude'),
			endpoint('az', 'azure', 'k'),
			endpoint('or', 'openai', 'sk-or', 'https://openrouter.ai/api/v1')
		];
		const rows: Array<[string, Partial<Settings>, Partial<ReturnType<typeof initialAi>>]> = [
			['bundled', { scope_thinking: { endpoint_id: 'bundled', model: '' } }, { choice: 'bundled' }],
			[
				'a thinking endpoint',
				{ scope_thinking: { endpoint_id: 'or', model: 'm1' }, scope_processing: { endpoint_id: 'c', model: '' } },
				{ choice: 'free', freeKey: 'sk-or', freeBaseUrl: 'https://openrouter.ai/api/v1', freeModel: 'm1' }
			],
			['azure processing', { scope_processing: { endpoint_id: 'az', model: '' } }, { choice: 'azure' }],
			['claude with a key', { scope_processing: { endpoint_id: 'c', model: '' } }, { choice: 'anthropic', anthropicKey: 'sk-ant-1' }],
			['claude without a key', { scope_processing: { endpoint_id: 'c0', model: '' } }, { choice: 'anthropic', anthropicKey: '' }],
			['nothing bound', {}, { choice: 'anthropic', anthropicKey: '' }]
		];
		for (const [name, extra, expected] of rows) {
			expect(initialAi(record({ ai_endpoints: endpoints, ...extra })), name).toMatchObject(expected);
		}
	});
});

describe('endpoints', () => {
	it('reuses an endpoint of the same provider, address and key, and never matches two empty ones', () => {
		const settings = record({ ai_endpoints: [endpoint('e1', 'openai', 'k', 'https://a'), endpoint('blank', 'claude')] });
		let n = 0;
		const next = () => `new-${++n}`;
		expect(findOrCreateEndpoint(settings, { provider: 'openai', name: 'x', base_url: 'https://a', api_key: 'k' }, next)).toBe('e1');
		expect(findOrCreateEndpoint(settings, { provider: 'claude', name: 'Claude', api_key: 'k' }, next)).toBe('new-1');
		expect(findOrCreateEndpoint(settings, { provider: 'claude', name: 'Claude', api_key: '' }, next)).toBe('new-2');
		expect(settings.ai_endpoints?.map((e) => e.id)).toEqual(['e1', 'blank', 'new-1', 'new-2']);
		expect(settings.ai_endpoints?.[2]).toEqual({
			id: 'new-1',
			name: 'Claude',
			provider: 'claude',
			base_url: '',
			api_key: 'k',
			auth_token: '',
			model: ''
		});
	});

	it('pressing the Anthropic button twice creates one endpoint and tests it each time', async () => {
		const { wizard, calls, saved } = wizardWith({ localBrainStatus: () => null, testAi: () => 'Claude antwortet' });
		await wizard.start();
		wizard.anthropicKey = '  sk-ant-xyz ';
		await wizard.saveAnthropic();
		await wizard.saveAnthropic();
		const claude = saved[1].ai_endpoints?.filter((e) => e.provider === 'claude') ?? [];
		expect(claude).toHaveLength(1);
		expect(claude[0].api_key).toBe('sk-ant-xyz');
		expect(saved[1].scope_processing).toEqual({ endpoint_id: claude[0].id, model: '' });
		const tests = calls.filter(([name]) => name === 'testAi');
		expect(tests.map(([, args]) => args[1])).toEqual([claude[0].id, claude[0].id]);
		expect(wizard.anthropicResult).toEqual({ ok: true, text: 'Claude antwortet' });
	});
});

describe('the local setup', () => {
	it('with local search: search first, then GBrain, then the stdio profile as default', async () => {
		const order: string[] = [];
		const { wizard, names, saved } = wizardWith(
			{
				localBrainStatus: () => ({ initialized: true, version: '0.9.1', stdio_url: 'stdio:/new/gbrain serve' }),
				installLocalSearch: () => (order.push('search'), 'ok'),
				installLocalBrain: () => (order.push('brain'), 'Lokales GBrain eingerichtet (0.9.1)')
			},
			record({
				gbrain_profiles: [
					{ id: 'team', name: 'Team', url: 'https://team/mcp' },
					{ id: 'mine', name: 'Lokal', url: 'stdio:/old/gbrain serve' }
				],
				default_gbrain: 'team'
			})
		);
		await wizard.start();
		wizard.brainChoice = 'local';
		await wizard.setupLocal();
		expect(order).toEqual(['search', 'brain']);
		expect(names().slice(2)).toEqual(['saveSettings', 'installLocalSearch', 'installLocalBrain', 'localBrainStatus', 'saveSettings']);
		expect(saved[0].scope_embeddings).toEqual({ endpoint_id: 'local', model: '' });
		expect(saved[0].scope_reranker).toEqual({ endpoint_id: 'local', model: '' });
		expect(saved[1].gbrain_profiles).toEqual([
			{ id: 'team', name: 'Team', url: 'https://team/mcp' },
			{ id: 'mine', name: 'Lokal', url: 'stdio:/new/gbrain serve' }
		]);
		expect(saved[1].default_gbrain).toBe('mine');
		expect(wizard.brainResult).toEqual({
			ok: true,
			text: 'Lokales GBrain eingerichtet (0.9.1) — als Standard gesetzt. Lokale Suche ist aktiv.'
		});
		expect(wizard.brainBusy).toBe(false);
	});

	it('without local search: both bindings emptied, a new local profile, no search install', async () => {
		const { wizard, names, saved } = wizardWith(
			{
				localBrainStatus: () => ({ stdio_url: 'stdio:/b serve' }),
				installLocalBrain: () => 'Lokales GBrain eingerichtet ()'
			},
			record({
				gbrain_profiles: [{ id: 'team', name: 'Team', url: 'https://team/mcp' }],
				scope_embeddings: { endpoint_id: 'oa', model: 'x' },
				scope_reranker: { endpoint_id: 'local', model: '' }
			})
		);
		await wizard.start();
		wizard.withLocalSearch = false;
		await wizard.setupLocal();
		expect(names()).not.toContain('installLocalSearch');
		expect(saved[0].scope_embeddings).toEqual({ endpoint_id: '', model: '' });
		expect(saved[0].scope_reranker).toEqual({ endpoint_id: '', model: '' });
		const local = saved[1].gbrain_profiles?.[1];
		expect(local).toMatchObject({ id: 'id-1', name: 'Lokales Brain', url: 'stdio:/b serve', token: '', auth_mode: 'api_key' });
		expect(saved[1].default_gbrain).toBe('id-1');
		expect(wizard.brainResult?.text).toBe('Lokales GBrain eingerichtet () — als Standard gesetzt.');
	});

	it('a failed installation shows its text and keeps what was saved before it', async () => {
		const { wizard, saved } = wizardWith({
			localBrainStatus: () => null,
			installLocalSearch: () => {
				throw 'llama-server herunterladen fehlgeschlagen: 404';
			}
		});
		await wizard.start();
		await wizard.setupLocal();
		expect(wizard.brainResult).toEqual({ ok: false, text: 'llama-server herunterladen fehlgeschlagen: 404' });
		expect(saved).toHaveLength(1);
		expect(saved[0].scope_embeddings?.endpoint_id).toBe('local');
		expect(wizard.brainBusy).toBe(false);
		expect(wizard.searchProgress).toBeNull();
	});

	it('follows the brain phases only while busy, and the local-search note first', async () => {
		let release: (value: unknown) => void = () => {};
		let installing: () => void = () => {};
		const started = new Promise<void>((resolve) => (installing = resolve));
		const { wizard, handlers } = wizardWith({
			localBrainStatus: () => ({ stdio_url: 'stdio:/b serve' }),
			installLocalBrain: () =>
				new Promise((resolve) => {
					release = resolve;
					installing();
				})
		});
		await wizard.start();
		handlers.brain({ phase: 'init', pct: 0, note: 'Initializing GBrain' });
		expect(wizard.brainProgress).toBeNull();
		wizard.withLocalSearch = false;
		const running = wizard.setupLocal();
		const label = () =>
			localButtonText(
				{ busy: wizard.brainBusy, initialized: wizard.initialized, brain: wizard.brainProgress, search: wizard.searchProgress, macos: false },
				(key) => ({ 'onboarding.brainInstall.bun': 'Bun-Laufzeit wird installiert', 'onboarding.brainInstall.migrate': 'Datenbank-Migrationen laufen' })[key] ?? key
			);
		await started;
		expect(label()).toBe('Bun-Laufzeit wird installiert …');
		handlers.brain({ phase: 'migrate', pct: 0, note: 'Applying migrations' });
		expect(label()).toBe('Datenbank-Migrationen laufen …');
		handlers.brain({ phase: 'done', pct: 100, note: 'Local GBrain ready' });
		expect(label()).toBe('Richte ein … (kann einige Minuten dauern)');
		handlers.search({ phase: 'model', pct: 40, note: 'Lade Modell' });
		expect(label()).toBe('Lade Modell …');
		release('Lokales GBrain eingerichtet (1)');
		await running;
		expect(label()).toBe('onboarding.step2SetupOther');
	});
});

describe('the remote setup', () => {
	it('fills the first non-stdio profile, makes it the default and tests it', async () => {
		const { wizard, calls, saved } = wizardWith(
			{ localBrainStatus: () => null, testConnection: () => 'Verbunden: 12 Seiten' },
			record({
				gbrain_profiles: [
					{ id: 'local', name: 'L', url: 'stdio:/x serve' },
					{ id: 'empty', name: 'E', url: '' }
				]
			})
		);
		await wizard.start();
		wizard.remoteUrl = ' https://brain.example/mcp ';
		wizard.remoteToken = ' tok ';
		await wizard.setupRemote();
		expect(saved[0].gbrain_profiles?.[1]).toMatchObject({ id: 'empty', url: 'https://brain.example/mcp', token: 'tok' });
		expect(saved[0].default_gbrain).toBe('empty');
		const test = calls.find(([name]) => name === 'testConnection');
		expect(test?.[1][1]).toBe('empty');
		expect(wizard.brainResult).toEqual({ ok: true, text: 'Verbunden: 12 Seiten' });
	});
});

describe('free and offline thinking', () => {
	it('the free gateway defaults to OpenRouter and applies the synthesis model only to an initialised brain', async () => {
		for (const initialized of [false, true]) {
			const { wizard, names, saved } = wizardWith({ localBrainStatus: () => ({ initialized }), setSynthesisModel: () => 'ok' });
			await wizard.start();
			wizard.freeKey = 'sk-or-1';
			await wizard.activateFree();
			const id = saved[0].scope_thinking?.endpoint_id;
			expect(saved[0].scope_thinking?.model).toBe('openrouter/free');
			expect(saved[0].ai_endpoints?.find((e) => e.id === id)).toMatchObject({
				provider: 'openai',
				name: 'Kostenloses Gateway',
				base_url: 'https://openrouter.ai/api/v1',
				api_key: 'sk-or-1'
			});
			expect(names().includes('setSynthesisModel')).toBe(initialized);
			expect(wizard.freeResult).toEqual({ ok: true, text: 'Kostenloses Denken eingerichtet.' });
		}
	});

	it('the offline setup downloads, binds thinking to the built-in model and starts it', async () => {
		const { wizard, names, saved, handlers } = wizardWith({
			localBrainStatus: () => ({ initialized: true }),
			transcribeStatus: () => ({ model: true, running: false }),
			installTranscription: () => {
				handlers.transcribe({ pct: 50, note: 'Modell' });
				return null;
			},
			startTranscription: () => null,
			setSynthesisModel: () => 'ok'
		});
		await wizard.start();
		wizard.chooseAi('bundled');
		await wizard.setupOffline();
		expect(saved[0].scope_thinking).toEqual({ endpoint_id: 'bundled', model: '' });
		expect(names()).toEqual(expect.arrayContaining(['installTranscription', 'startTranscription', 'setSynthesisModel']));
		expect(wizard.bundledResult).toEqual({ ok: true, text: 'Komplett offline eingerichtet.' });
		expect(wizard.modelPresent).toBe(true);
	});
});

describe('finishing', () => {
	beforeEach(() => platform.set('macos'));
	afterEach(() => platform.set('other'));

	it.each([
		['macos', true],
		['linux', false],
		['windows', false],
		['other', false]
	] as const)('on %s the macOS integrations are ticked and tried: %s', async (system, offered) => {
		platform.set(system);
		const answers = { localBrainStatus: () => null, installQuickAction: () => null, installTextService: () => null, installPrintService: () => null };
		const { wizard, names, saved, outcome } = wizardWith(answers);
		await wizard.start();
		expect(wizard.integrationsOffered).toBe(offered);
		expect([wizard.quickAction, wizard.textService, wizard.printService]).toEqual([offered, offered, offered]);
		// A box ticked anyway installs nothing where the service cannot exist.
		wizard.quickAction = true;
		await wizard.finish();
		const installs = offered ? ['installQuickAction', 'installTextService', 'installPrintService'] : [];
		expect(names().slice(2)).toEqual([...installs, 'saveSettings']);
		expect(saved[0].onboarding_done).toBe(true);
		expect(outcome.done).toBe(1);
	});

	it.each(['macos', 'linux'] as const)('on %s the last step shows the integration boxes in their form', async (system) => {
		platform.set(system);
		fakeBridge({ get_settings: () => record(), local_brain_status: () => null });
		const target = document.createElement('div');
		document.body.append(target);
		const view = mount(Onboarding, { target, props: { onDone: () => {}, onOpenSettings: () => {}, onPushFiles: () => {} } });
		try {
			const next = () => target.querySelector('button.next') as HTMLButtonElement | null;
			await waitFor(() => expect(next()).not.toBeNull());
			for (let step = 0; step < 3; step++) {
				next()?.click();
				flushSync();
			}
			const boxes = [...target.querySelectorAll('label[data-integration]')].map((label) => {
				const box = label.querySelector('input') as HTMLInputElement;
				return [label.getAttribute('data-integration'), box.checked, box.disabled, label.textContent?.includes('auf diesem System nicht verfügbar')];
			});
			const offered = system === 'macos';
			expect(boxes).toEqual(
				['quickAction', 'textService', 'printService'].map((key) => [key, offered, !offered, !offered])
			);
		} finally {
			unmount(view);
			target.remove();
			vi.unstubAllGlobals();
		}
	});

	it('skipping tries the ticked integrations in order, stores onboarding_done and ends', async () => {
		const { wizard, names, saved, outcome } = wizardWith({
			localBrainStatus: () => null,
			installQuickAction: () => {
				throw 'nur auf macOS';
			},
			installPrintService: () => {
				throw 'nur auf macOS';
			}
		});
		await wizard.start();
		wizard.textService = false;
		await wizard.finish();
		expect(names().slice(2)).toEqual(['installQuickAction', 'installPrintService', 'saveSettings']);
		expect(saved[0].onboarding_done).toBe(true);
		expect(outcome.done).toBe(1);
	});

	it('a failed save keeps the wizard open', async () => {
		const { wizard, outcome } = wizardWith({
			localBrainStatus: () => null,
			installQuickAction: () => null,
			installTextService: () => null,
			installPrintService: () => null,
			saveSettings: () => {
				throw 'Datenträger voll';
			}
		});
		await wizard.start();
		await wizard.finish();
		expect(outcome.done).toBe(0);
		expect(wizard.pushError).toBe('Datenträger voll');
	});

	it('the example finishes first and then hands its path on; a failed write shows its text', async () => {
		const ok = wizardWith({
			localBrainStatus: () => null,
			createExampleDocument: () => '/tmp/korvane-1000/Korvane-Beispiel.md',
			installQuickAction: () => null,
			installTextService: () => null,
			installPrintService: () => null
		});
		await ok.wizard.start();
		await ok.wizard.tryExample();
		expect(ok.names().slice(2)).toEqual([
			'createExampleDocument',
			'installQuickAction',
			'installTextService',
			'installPrintService',
			'saveSettings'
		]);
		expect(ok.outcome.pushed).toEqual([['/tmp/korvane-1000/Korvane-Beispiel.md']]);
		expect(ok.outcome.done).toBe(0);

		const failing = wizardWith({
			localBrainStatus: () => null,
			createExampleDocument: () => {
				throw 'Permission denied (os error 13)';
			}
		});
		await failing.wizard.start();
		await failing.wizard.tryExample();
		expect(failing.wizard.pushError).toBe('Permission denied (os error 13)');
		expect(failing.outcome.pushed).toEqual([]);
		expect(failing.saved).toEqual([]);
	});

	it('a cancelled file dialog does nothing; chosen files finish and are pushed', async () => {
		for (const chosen of [[], ['/a.pdf', '/b.md']]) {
			const { wizard, saved, outcome } = wizardWith(
				{ localBrainStatus: () => null, installQuickAction: () => null, installTextService: () => null, installPrintService: () => null },
				record(),
				{ chooseFiles: async () => chosen }
			);
			await wizard.start();
			await wizard.chooseOwnFiles();
			expect(saved.length).toBe(chosen.length === 0 ? 0 : 1);
			expect(outcome.pushed).toEqual(chosen.length === 0 ? [] : [chosen]);
		}
	});
});
