import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as commands from '$lib/commands';
import * as dialogs from '$lib/dialogs';
import { fakeCommands, noEvents } from './fake_commands';
import { language, t } from '$lib/i18n.svelte';
import { platform } from '$lib/platform.svelte';
import { isLocalProfile, removeProfile, shownAuthMode } from '$lib/profiles';
import { placeholderSettings } from '$lib/settings';
import type { Settings } from '$lib/types';
import {
	boundByAssignment,
	deleteEndpoint,
	embeddingFields,
	newRule,
	offeredEndpoints,
	offeredProviders
} from '../../web/src/routes/_main/settings/ai';
import { AiState } from '../../web/src/routes/_main/settings/ai.svelte';
import { doneResult, progressText } from '../../web/src/routes/_main/settings/data';
import {
	canTestReport,
	deliveryLine,
	newReport,
	readDeliveries,
	reportRunResult,
	type ScheduledReport
} from '../../web/src/routes/_main/settings/insights';
import { InsightsState } from '../../web/src/routes/_main/settings/insights.svelte';
import { ProfilesState } from '../../web/src/routes/_main/settings/profiles.svelte';
import { SettingsState, type Commands, type Dialogs, type Events } from '../../web/src/routes/_main/settings/state.svelte';
import { DownloadProgress, verificationWarning } from '../../web/src/routes/_main/settings/updates';
import { addWatchFolder } from '../../web/src/routes/_main/settings/watch';
import { waitFor } from './wait';

const endpoint = (id: string, provider: string, model = '') => ({
	id,
	name: id.toUpperCase(),
	provider,
	base_url: '',
	api_key: '',
	auth_token: '',
	model
});

function record(extra: Partial<Settings> = {}): Settings {
	return {
		...placeholderSettings(),
		gbrain_profiles: [
			{ id: 'gbrain-default', name: 'Lokal', url: 'stdio:gbrain serve' },
			{ id: 'team', name: 'Team', url: 'https://team.example/mcp' }
		],
		default_gbrain: 'gbrain-default',
		ai_endpoints: [
			endpoint('claude1', 'claude', 'sonnet'),
			endpoint('azure1', 'azure', 'gpt-4o'),
			endpoint('oa', 'openai', 'text-embedding-3-small'),
			endpoint('ol', 'ollama'),
			endpoint('ze', 'zeroentropy'),
			endpoint('vo', 'voyage')
		],
		...extra
	};
}

function viewWith(
	answers: Partial<Record<keyof Commands, (...args: unknown[]) => unknown>>,
	settings: Settings = record(),
	dialogLayer: Partial<Dialogs> = {}
) {
	const fake = fakeCommands(answers);
	const saved: Settings[] = [];
	const view = new SettingsState((s) => saved.push(s), fake.layer, { ...dialogs, ...dialogLayer }, { ...noEvents });
	view.record = settings;
	view.loaded = true;
	return { view, fake, saved };
}

beforeEach(() => language.set('de'));
afterEach(() => vi.useRealTimers());

describe('the one save path', () => {
	it('sends a plain copy, hands it on, and shows "saved" for two seconds', async () => {
		vi.useFakeTimers();
		const { view, fake, saved } = viewWith({ saveSettings: () => null });
		view.record.language = 'en';
		expect(await view.save()).toBe(true);
		const sent = fake.calls[0][1][0] as Settings;
		expect(sent.language).toBe('en');
		view.record.language = 'fr';
		expect(sent.language).toBe('en');
		expect(saved).toEqual([sent]);
		expect(view.saveStatus).toBe('saved');
		vi.advanceTimersByTime(1999);
		expect(view.saveStatus).toBe('saved');
		vi.advanceTimersByTime(1);
		expect(view.saveStatus).toBe('idle');
	});

	it('shows the reader’s error for an emptied number field and hands nothing on', async () => {
		const error = 'invalid args `settings` for command `save_settings`: invalid type: null, expected u32';
		const { view, saved } = viewWith({
			saveSettings: () => {
				throw error;
			}
		});
		view.record.claude_timeout = null;
		expect(await view.save()).toBe(false);
		expect(view.saveStatus).toBe('idle');
		expect(view.footerError).toBe('Speichern fehlgeschlagen: ' + error);
		expect(saved).toEqual([]);
	});
});

describe('edits not stored', () => {
	function loaded(answers: Partial<Record<keyof Commands, (...args: unknown[]) => unknown>> = {}) {
		const fake = fakeCommands({ getSettings: () => record({ language: 'de' }), saveSettings: () => null, ...answers });
		const view = new SettingsState(() => {}, fake.layer, dialogs, noEvents);
		return { view, fake };
	}

	// Every list of the settings adds and deletes its rows the same way: in the view, until a
	// save. An added knowledge-base profile is the exception, stored at once (its own test).
	const rowEdits: Array<[string, (view: SettingsState) => void | Promise<void>]> = [
		['a knowledge-base profile deleted', (view) => new ProfilesState(view).remove('team')],
		['an AI endpoint added', (view) => new AiState(view).addEndpoint()],
		['an AI endpoint deleted', (view) => new AiState(view).removeEndpoint('ze')],
		['a watched folder removed', (view) => view.removeFolder(0)],
		['a language tried', (view) => view.setLanguage('fr')]
	];

	it.each(rowEdits)('%s waits for the save, and leaving asks until it is stored', async (_name, edit) => {
		const { view, fake } = loaded({ getSettings: () => record({ language: 'de', watch_folders: [{ path: '/in', auto_push: false }] }) });
		await view.load();
		expect(await view.unsaved()).toBe(false);
		await edit(view);
		expect(fake.names()).not.toContain('saveSettings');
		expect(await view.unsaved()).toBe(true);
		expect(await view.save()).toBe(true);
		expect(await view.unsaved()).toBe(false);
	});

	it('a save that fails leaves the edit unsaved; one on its way is waited for', async () => {
		let fail = true;
		let answer!: () => void;
		const { view } = loaded({
			saveSettings: () => {
				if (fail) throw 'Datenträger voll';
				return new Promise<null>((resolve) => (answer = () => resolve(null)));
			}
		});
		await view.load();
		view.record.claude_timeout = 120;
		expect(await view.save()).toBe(false);
		expect(await view.unsaved()).toBe(true);

		fail = false;
		const saving = view.save();
		const asked = view.unsaved();
		let told: boolean | undefined;
		void asked.then((unsaved) => (told = unsaved));
		await Promise.resolve();
		expect(told).toBeUndefined();
		answer();
		expect(await saving).toBe(true);
		expect(await asked).toBe(false);
	});

	it('an edit made while a save is on its way stays unsaved', async () => {
		let answer!: () => void;
		const { view } = loaded({ saveSettings: () => new Promise<null>((resolve) => (answer = () => resolve(null))) });
		await view.load();
		view.record.claude_timeout = 120;
		const saving = view.save();
		view.record.claude_timeout = 180;
		answer();
		await saving;
		expect(await view.unsaved()).toBe(true);
	});

	it('a language tried and not stored goes back when the view ends; a stored one stays', async () => {
		const first = loaded();
		await first.view.load();
		language.set('de');
		first.view.setLanguage('en');
		expect(language.current).toBe('en');
		first.view.destroy();
		expect(language.current).toBe('de');

		const second = loaded();
		await second.view.load();
		second.view.setLanguage('en');
		await second.view.save();
		second.view.destroy();
		expect(language.current).toBe('en');
	});
});

describe('the MCP port', () => {
	it.each([
		['the lowest port above the privileged ones', 1024, true],
		['the highest port', 65535, true],
		['the stored default', 0, true],
		['a privileged port', 80, false],
		['one below the range', 1023, false],
		['one above the range', 65536, false],
		['a fraction', 8765.5, false],
		['a negative number', -8765, false]
	])('%s (%s) is saved: %s', async (_name, port, saves) => {
		const { view, fake, saved } = viewWith({ saveSettings: () => null });
		view.record.mcp_http_port = port;
		expect(await view.save()).toBe(saves);
		expect(fake.calls.length).toBe(saves ? 1 : 0);
		expect(saved.length).toBe(saves ? 1 : 0);
		expect(view.footerError).toBe(saves ? '' : 'Der Port muss eine ganze Zahl von 1024 bis 65535 sein.');
	});

	it('stops an action that saves first', async () => {
		const { view, fake } = viewWith({ saveSettings: () => null, restartMcpHttp: () => ({}) });
		view.record.mcp_http_port = 70000;
		const action = vi.fn(async () => {});
		expect(await view.saveFirst(action)).toBe(false);
		expect(action).not.toHaveBeenCalled();
		expect(fake.calls).toEqual([]);
	});
});

describe('the load', () => {
	it('fills the record first; statuses that fail stay empty and the view still shows', async () => {
		const fake = fakeCommands({
			getSettings: () => record({ scope_thinking: undefined }),
			appVersion: () => '0.72.3',
			settingsFolder: () => '/home/anna/.config/Korvane',
			consumeUpdateVerification: () => ({ outcome: 'versionMismatch', expected: '0.73.0', actual: '0.72.3' })
		});
		const subscribed: string[] = [];
		const events: Events = {
			onDataEvent: async () => (subscribed.push('data-event'), () => {}),
			onTranscribeProgress: async () => (subscribed.push('transcribe-progress'), () => {}),
			onUpdaterProgress: async () => () => {}
		};
		const view = new SettingsState(() => {}, fake.layer, dialogs, events);
		await view.load();
		await waitFor(() => expect(view.verification).not.toBeNull());
		expect(view.loaded).toBe(true);
		expect(view.record.scope_thinking).toEqual({ endpoint_id: '', model: '' });
		expect([view.localBrain, view.mcpHttp, view.dreamLastRun, view.digestLastRun, view.iphone]).toEqual([null, null, null, null, null]);
		expect(view.version).toBe('0.72.3');
		// The footer names the real folder, not a variable's name.
		expect(view.settingsFolder).toBe('/home/anna/.config/Korvane');
		expect(subscribed).toEqual(['data-event']);
		expect(fake.names().slice(0, 3)).toEqual(['getSettings', 'localBrainStatus', 'mcpHttpStatus']);
	});

	it('a failing get_settings leaves the view empty and asks for nothing else', async () => {
		const fake = fakeCommands({});
		const view = new SettingsState(() => {}, fake.layer, dialogs, noEvents);
		await view.load();
		expect(view.loaded).toBe(false);
		expect(fake.names()).toEqual(['getSettings']);
	});
});

describe('actions that save first', () => {
	const initialized = { localBrainStatus: () => ({ initialized: true }) };
	const actions: Array<{ name: string; apply: keyof Commands; run: (ai: AiState) => Promise<void> }> = [
		{ name: 'thinking', apply: 'setSynthesisModel', run: (ai) => ai.applyThinking() },
		{ name: 'embeddings', apply: 'embeddingPlan', run: (ai) => ai.applyEmbeddings() },
		{ name: 'reranker', apply: 'setReranker', run: (ai) => ai.applyReranker() }
	];

	it.each(actions)('$name: a failed save stops before the apply command', async ({ apply, run }) => {
		const { view, fake } = viewWith({
			...initialized,
			saveSettings: () => {
				throw 'Datenträger voll';
			},
			[apply]: () => 'angewendet'
		});
		const ai = new AiState(view);
		await run(ai);
		expect(fake.names()).toEqual(['saveSettings']);
		expect(view.footerError).toBe('Speichern fehlgeschlagen: Datenträger voll');
		expect([ai.thinkingResult, ai.embeddingsResult, ai.rerankerResult]).toEqual([null, null, null]);
	});

	it.each(actions)('$name: after a save the apply command runs on what was saved', async ({ apply, run }) => {
		const { view, fake } = viewWith({ saveSettings: () => null, [apply]: () => ({ mode: 'noop' }) });
		await run(new AiState(view));
		expect(fake.names()).toEqual(['saveSettings', apply]);
	});

	it('an embedding plan that changes nothing says so and asks nothing', async () => {
		const { view } = viewWith({ saveSettings: () => null, embeddingPlan: () => ({ mode: 'noop' }) });
		const ai = new AiState(view);
		await ai.applyEmbeddings();
		expect(ai.plan).toBeNull();
		expect(ai.embeddingsResult).toEqual({ ok: true, text: 'Dieses Embedding-Modell ist bereits aktiv.' });
	});
});

describe('the embeddings switch', () => {
	it.each([
		{ name: 'voyage 512 then openai', from: 'vo', dims: 512, to: 'oa', expected: 1536 },
		{ name: 'zeroentropy keeps a choice of its own', from: 'vo', dims: 1280, to: 'ze', expected: 1280 },
		{ name: 'voyage drops a zeroentropy width', from: 'ze', dims: 1280, to: 'vo', expected: 1024 },
		{ name: 'local', from: 'vo', dims: 512, to: 'local', expected: 0 },
		{ name: 'ollama', from: 'vo', dims: 512, to: 'ol', expected: 0 },
		{ name: 'off', from: 'vo', dims: 512, to: '', expected: 0 }
	])('$name stores $expected', ({ from, dims, to, expected }) => {
		const { view } = viewWith({ ollamaStatus: () => ({ installed: true, model_present: true }) });
		view.record.scope_embeddings = { endpoint_id: from, model: '' };
		view.record.embedding_dimensions = dims;
		new AiState(view).setEmbeddings(to);
		expect(view.record.scope_embeddings?.endpoint_id).toBe(to);
		expect(view.record.embedding_dimensions).toBe(expected);
	});

	it.each([
		{ provider: 'azure', model: 'my-deployment', deployment: true, dimensions: null },
		{ provider: 'azure', model: 'text-embedding-3-large', deployment: true, dimensions: [1536, 1024, 512] },
		{ provider: 'openai', model: 'nomic', deployment: false, dimensions: null },
		{ provider: 'voyage', model: 'voyage-3.5', deployment: false, dimensions: [256, 512, 1024, 2048] },
		{ provider: 'local', model: 'bge-m3', deployment: false, dimensions: null }
	])('$provider with $model: deployment $deployment, dimensions $dimensions', ({ provider, model, deployment, dimensions }) => {
		const fields = embeddingFields(provider, model);
		expect(fields.deployment).toBe(deployment);
		expect(fields.dimensions).toEqual(dimensions);
	});

	it('typing a model for the built-in thinking choice changes the synthesis model too', () => {
		const { view } = viewWith({});
		const ai = new AiState(view);
		view.record.scope_thinking = { endpoint_id: 'azure1', model: '' };
		ai.setThinkingModel('gpt-4o-mini');
		expect(view.record.synthesis_model).toBeUndefined();
		view.record.scope_thinking.endpoint_id = 'bundled';
		ai.setThinkingModel('voxtral-mini-3b');
		expect([view.record.scope_thinking.model, view.record.synthesis_model]).toEqual(['voxtral-mini-3b', 'voxtral-mini-3b']);
	});
});

describe('the offered-list rule', () => {
	const endpoints = record().ai_endpoints;
	it.each([
		{ name: 'processing', offered: offeredProviders.processing, current: '', ids: ['claude1', 'azure1'] },
		{ name: 'thinking', offered: offeredProviders.thinking, current: '', ids: ['azure1', 'oa'] },
		{ name: 'thinking bound to a Claude endpoint keeps it', offered: offeredProviders.thinking, current: 'claude1', ids: ['claude1', 'azure1', 'oa'] },
		{ name: 'embeddings', offered: offeredProviders.embeddings, current: 'local', ids: ['azure1', 'oa', 'ol', 'ze', 'vo'] },
		{ name: 'reranker', offered: offeredProviders.reranker, current: '', ids: ['ze'] },
		{ name: 'a binding to a deleted endpoint adds nothing', offered: offeredProviders.reranker, current: 'gone', ids: ['ze'] }
	])('$name', ({ offered, current, ids }) => {
		expect(offeredEndpoints(endpoints, offered, current).map((e) => e.id)).toEqual(ids);
	});
});

describe('deleting an endpoint', () => {
	it('is refused while an assignment uses it, then removes it and its rules', () => {
		const { view } = viewWith({});
		const ai = new AiState(view);
		view.record.scope_thinking = { endpoint_id: 'azure1', model: '' };
		view.record.filetype_rules = [
			{ suffixes: '.pdf', profile: 'azure1' },
			{ suffixes: '.png', profile: 'claude1' }
		];
		ai.openEndpoint = 'azure1';
		ai.removeEndpoint('azure1');
		expect(ai.refusedDelete).toBe('azure1');
		expect(view.record.ai_endpoints).toHaveLength(6);
		expect(view.record.filetype_rules).toHaveLength(2);

		ai.setThinking('');
		ai.removeEndpoint('azure1');
		expect(ai.refusedDelete).toBeNull();
		expect(ai.openEndpoint).toBeNull();
		expect(view.record.ai_endpoints?.map((e) => e.id)).not.toContain('azure1');
		expect(view.record.filetype_rules).toEqual([{ suffixes: '.png', profile: 'claude1' }]);
	});

	it.each(['scope_processing', 'scope_embeddings', 'scope_reranker', 'scope_transcription'] as const)(
		'counts %s as a use',
		(key) => {
			const settings = record({ [key]: { endpoint_id: 'ze', model: '' } });
			expect(boundByAssignment(settings, 'ze')).toBe(true);
			expect(deleteEndpoint(settings, 'ze')).toBe(false);
		}
	);

	it('a new rule goes to the processing endpoint, else the first Claude or Azure one, else nowhere', () => {
		expect(newRule(record({ scope_processing: { endpoint_id: 'azure1', model: '' } })).profile).toBe('azure1');
		expect(newRule(record()).profile).toBe('claude1');
		expect(newRule(record({ ai_endpoints: [endpoint('vo', 'voyage')] })).profile).toBe('');
	});
});

describe('data-event texts', () => {
	it.each([
		{ event: { event: 'progress', phase: 'liste', done: 0, total: 12 }, text: 'Seitenliste: 0 / 12' },
		{ event: { event: 'progress', phase: 'export', done: 3, total: 12, current: 'ada' }, text: 'Exportiere: 3 / 12 — ada' },
		{ event: { event: 'progress', phase: 'import', done: 5 }, text: 'Importiere: 5' },
		{ event: { event: 'progress', phase: 'x', total: 0, current: '' }, text: 'Importiere: 0' }
	])('progress: $text', ({ event, text }) => {
		expect(progressText(event)).toBe(text);
	});

	it.each([
		{ event: { event: 'done', aborted: true, ok: 4 }, result: { ok: false, text: 'Abgebrochen.' } },
		{ event: { event: 'done', ok: 3, failed: 1, empty: 2, target: '/t/x.zip' }, result: { ok: false, text: 'Fertig: 3 ok, 1 fehlgeschlagen, 2 leer übersprungen → /t/x.zip' } },
		{ event: { event: 'done', ok: 7, failed: 0 }, result: { ok: true, text: 'Fertig: 7 ok' } },
		{ event: { event: 'done' }, result: { ok: true, text: 'Fertig: 0 ok' } }
	])('done: $result.text', ({ event, result }) => {
		expect(doneResult(event)).toEqual(result);
	});

	it('a job ends with its done event, and a failed start ends it at once', async () => {
		const { view } = viewWith(
			{ dataExport: () => null, dataImport: () => { throw 'Ein Datenjob läuft bereits.'; } },
			record(),
			{ saveAs: async () => '/tmp/x.zip', chooseFolder: async () => '/tmp/in' }
		);
		await view.exportZip();
		expect(view.job).toBe('export');
		view.dataEvent({ event: 'progress', phase: 'export', done: 1, total: 2 });
		expect(view.progress).toBe('Exportiere: 1 / 2');
		view.dataEvent({ event: 'done', ok: 2, target: '/tmp/x.zip' });
		expect([view.job, view.progress, view.dataResult]).toEqual([null, '', { ok: true, text: 'Fertig: 2 ok → /tmp/x.zip' }]);

		await view.importFolder();
		expect([view.job, view.dataResult]).toEqual([null, { ok: false, text: 'Ein Datenjob läuft bereits.' }]);
	});
});

describe('the Notes import', () => {
	afterEach(() => platform.set('other'));

	it.each([
		['macos', true],
		['linux', false],
		['windows', false]
	] as const)('on %s lists and imports the notes: %s', async (system, available) => {
		platform.set(system);
		const { view, fake } = viewWith({ appleNotesFolders: () => ['Privat'], importAppleNotes: () => 2 });
		expect(view.notesAvailable).toBe(available);
		await view.loadNotesFolders();
		await view.importNotes();
		expect(fake.names()).toEqual(available ? ['appleNotesFolders', 'importAppleNotes'] : []);
		expect([view.notesFolders, view.notesError, view.job]).toEqual([available ? ['Privat'] : [], '', available ? 'import' : null]);
	});
});

describe('software updates', () => {
	it.each([
		{ name: 'a known length', steps: [['Started', 1000], ['Progress', 250], ['Progress', 254]], shown: [0, 25, 50] },
		{ name: 'no length', steps: [['Started', null], ['Progress', 500], ['Progress', 500]], shown: [0, 0, 0] },
		{ name: 'more than announced', steps: [['Started', 100], ['Progress', 150]], shown: [0, 100] }
	])('the percentage with $name, and 100 at Finished', ({ steps, shown }) => {
		const progress = new DownloadProgress();
		const seen = steps.map(([event, n]) =>
			progress.apply(event === 'Started' ? { event, data: { contentLength: n as number | null } } : { event: String(event), data: { chunkLength: n as number } })
		);
		expect(seen).toEqual(shown);
		expect(progress.apply({ event: 'Finished' })).toBe(100);
	});

	it.each([
		{ outcome: null, keys: [] },
		{ outcome: { outcome: 'success' }, keys: [] },
		{ outcome: { outcome: 'versionMismatch', expected: '0.73.0', actual: '0.72.3' }, keys: ['settings.updateVerifyFailed', 'settings.updateVerifyMismatch'] },
		{ outcome: { outcome: 'bundlePathMismatch', expected: '/opt/a' }, keys: ['settings.updateVerifyFailed', 'settings.updateVerifyBundleMismatch'] }
	])('the verification warning for $outcome', ({ outcome, keys }) => {
		const lines = verificationWarning(outcome);
		expect(lines.map((line) => line.key)).toEqual(keys);
		if (outcome?.outcome === 'bundlePathMismatch') expect(lines[1].values).toEqual({ expected: '/opt/a', actual: '?' });
	});

	it('an install shows the percentage of the download, and a failure clears it', async () => {
		let deliver: (step: { event: string; data?: Record<string, number> }) => void = () => {};
		const seen: Array<number | null> = [];
		const { view } = viewWith({
			ensureUpdaterTempDir: () => null,
			armUpdateVerification: () => null,
			updaterDownloadAndInstall: () => {
				deliver({ event: 'Started', data: { contentLength: 200 } });
				seen.push(view.updatePercent);
				deliver({ event: 'Progress', data: { chunkLength: 101 } });
				seen.push(view.updatePercent);
				throw 'Signatur ungültig';
			}
		});
		(view.events as Events).onUpdaterProgress = async (handler) => {
			deliver = handler as typeof deliver;
			return () => {};
		};
		view.update = { version: '0.73.0' };
		await view.installUpdate();
		expect(seen).toEqual([0, 51]);
		expect([view.updatePercent, view.updateBusy]).toEqual([null, false]);
		expect(view.updateResult).toEqual({ ok: false, text: 'Update konnte nicht installiert werden', detail: 'Signatur ungültig' });
	});

	// The updater writes English; the section says it in the interface's language, and says it
	// plainly where updates are simply not offered for this program.
	it.each([
		{
			name: 'a build folder',
			error: 'updates are not available: the program does not run from an installed program folder',
			result: { ok: false, notice: true, text: 'Dieses Korvane läuft aus einem Build-Ordner: Updates gibt es für ein installiertes Korvane.' }
		},
		{
			name: 'a package install',
			error: 'updates are not available: the package system installed this program; update the korvane package with it',
			result: { ok: false, notice: true, text: 'Korvane wurde mit der Paketverwaltung installiert: aktualisiere dort das Paket korvane.' }
		},
		{
			name: 'a foreign file',
			error: "updates are not available: the program folder /opt/k holds notes.txt, which is not the program's; an update would remove it",
			result: { ok: false, notice: true, text: 'Im Programmordner liegt notes.txt, das nicht zu Korvane gehört; ein Update würde es entfernen, deshalb wird keins angeboten.' }
		},
		{
			name: 'an unknown reason',
			error: 'updates are not available: app_data_dir not available: no home folder is known',
			result: { ok: false, notice: true, text: 'Für dieses Korvane werden keine Updates angeboten.', detail: 'app_data_dir not available: no home folder is known' }
		},
		{
			name: 'a server that did not answer',
			error: 'update check failed: the server sent no answer',
			result: { ok: false, text: 'Suche nach Updates fehlgeschlagen', detail: 'Der Update-Server hat nicht geantwortet.' }
		},
		{
			name: 'a tool’s own text',
			error: 'update check failed: curl: (6) Could not resolve host: updates.example',
			result: { ok: false, text: 'Suche nach Updates fehlgeschlagen', detail: 'curl: (6) Could not resolve host: updates.example' }
		},
		{
			name: 'an error without a step',
			error: 'Command updater.check not allowed by ACL',
			result: { ok: false, text: 'Suche nach Updates fehlgeschlagen', detail: 'Command updater.check not allowed by ACL' }
		}
	])('a failed check with $name', async ({ error, result }) => {
		const { view } = viewWith({
			ensureUpdaterTempDir: () => null,
			updaterCheck: () => {
				throw error;
			}
		});
		await view.checkUpdate();
		expect(view.updateResult).toEqual(result);
		expect(view.updateBusy).toBe(false);
	});

	it.each([
		['de', 'update signature check failed: the signature does not match the package', 'Die Signatur des Updates stimmt nicht — es wurde nichts installiert.', undefined],
		['en', 'update signature check failed: the signature does not match the package', 'The update’s signature does not match — nothing was installed.', undefined],
		['de', 'update download failed: curl: (28) Operation timed out', 'Das Update konnte nicht geladen werden', 'curl: (28) Operation timed out'],
		['en', 'update install failed: the program folder could not be replaced: Permission denied', 'Update could not be installed', 'The program folder could not be replaced: Permission denied']
	] as const)('a failed install in %s: %s', async (lang, error, text, detail) => {
		language.set(lang);
		try {
			const { view } = viewWith({
				ensureUpdaterTempDir: () => null,
				armUpdateVerification: () => null,
				updaterDownloadAndInstall: () => {
					throw error;
				}
			});
			view.update = { version: '0.73.0' };
			await view.installUpdate();
			expect(view.updateResult).toEqual(detail === undefined ? { ok: false, text } : { ok: false, text, detail });
		} finally {
			language.set('de');
		}
	});
});

describe('knowledge-base profiles', () => {
	it.each([
		{ url: ' stdio:gbrain serve', local: true },
		{ url: 'stdio:', local: true },
		{ url: 'https://x/stdio:', local: false },
		{ url: undefined, local: false }
	])('"$url" is local: $local', ({ url, local }) => {
		expect(isLocalProfile({ id: 'p', name: 'P', url })).toBe(local);
	});

	it.each([
		{ mode: 'oauth_client', shown: 'oauth_client' },
		{ mode: '', shown: 'api_key' },
		{ mode: 'OAuth_client', shown: 'api_key' },
		{ mode: undefined, shown: 'api_key' }
	])('auth mode $mode shows as $shown', ({ mode, shown }) => {
		expect(shownAuthMode({ id: 'p', name: 'P', auth_mode: mode })).toBe(shown);
	});

	it('the only profile stays; a deleted default hands over to the first remaining one', () => {
		const settings = record({
			gbrain_profiles: [
				{ id: 'a', name: 'A' },
				{ id: 'b', name: 'B' },
				{ id: 'c', name: 'C' }
			],
			default_gbrain: 'b'
		});
		expect(removeProfile(settings, 'b')).toBe(true);
		expect(settings.default_gbrain).toBe('a');
		expect(removeProfile(settings, 'c')).toBe(true);
		expect(removeProfile(settings, 'a')).toBe(false);
		expect(settings.gbrain_profiles?.map((p) => p.id)).toEqual(['a']);
	});

	it('a team connection that fails adds nothing; one that passes adds a non-default "Team-Brain"', async () => {
		let fails = true;
		const { view, fake } = viewWith({
			saveSettings: () => null,
			testConnection: (settings, id) => {
				const tried = (settings as Settings).gbrain_profiles?.find((p) => p.id === id);
				if (fails) throw `nicht erreichbar: ${tried?.url}`;
				return 'connected';
			}
		});
		const profiles = new ProfilesState(view);
		profiles.teamUrl = ' https://team2.example/mcp ';
		profiles.teamToken = ' geheim ';
		await profiles.connectTeam();
		expect(profiles.teamError).toBe('nicht erreichbar: https://team2.example/mcp');
		expect(view.record.gbrain_profiles).toHaveLength(2);
		expect(fake.names()).toEqual(['testConnection']);

		fails = false;
		await profiles.connectTeam();
		const added = view.record.gbrain_profiles?.[2];
		expect(added).toMatchObject({ name: 'Team-Brain', url: 'https://team2.example/mcp', token: 'geheim', auth_mode: 'api_key' });
		expect(view.record.default_gbrain).toBe('gbrain-default');
		expect(profiles.teamSuccess).toBe('✓ „Team-Brain“ ist verbunden.');
		expect([profiles.teamUrl, profiles.teamToken, profiles.teamName]).toEqual(['', '', '']);
		// Said to be connected, so stored at once: a quit must not lose it.
		expect(fake.names()).toEqual(['testConnection', 'testConnection', 'saveSettings']);
		const sent = fake.calls[2][1][0] as Settings;
		expect(sent.gbrain_profiles?.map((p) => p.name)).toEqual(['Lokal', 'Team', 'Team-Brain']);
	});

	it('a team brain whose save fails says why, not that it is connected, and is added once', async () => {
		const { view, fake } = viewWith({
			testConnection: () => 'connected',
			saveSettings: () => {
				throw 'Datenträger voll';
			}
		});
		const profiles = new ProfilesState(view);
		profiles.teamUrl = 'https://team2.example/mcp';
		await profiles.connectTeam();
		expect(profiles.teamSuccess).toBe('');
		expect(profiles.teamError).toBe('Speichern fehlgeschlagen: Datenträger voll');
		expect(view.record.gbrain_profiles).toHaveLength(3);
		// Pressed again with the emptied field: nothing more is added.
		await profiles.connectTeam();
		expect(view.record.gbrain_profiles).toHaveLength(3);
		expect(fake.names()).toEqual(['testConnection', 'saveSettings']);
	});

	it('a profile added is stored at once, as the default when none was set', async () => {
		const { view, fake } = viewWith({ saveSettings: () => null }, record({ default_gbrain: '' }));
		const profiles = new ProfilesState(view);
		profiles.add();
		await waitFor(() => expect(fake.names()).toEqual(['saveSettings']));
		const sent = fake.calls[0][1][0] as Settings;
		const added = sent.gbrain_profiles?.[2];
		expect(added).toMatchObject({ name: 'Gbrain', url: '' });
		expect(sent.default_gbrain).toBe(added?.id);
		expect(profiles.openProfile).toBe(added?.id);
		expect(await view.unsaved()).toBe(false);
	});

	it('a local brain reads "nicht installiert" once the status says its program is missing, and only then', () => {
		const { view } = viewWith({});
		const profiles = new ProfilesState(view);
		const [local, team] = view.record.gbrain_profiles!;
		expect(profiles.notInstalled(local)).toBe(false);
		view.localBrain = { gbrain: false, initialized: false };
		expect([profiles.notInstalled(local), profiles.notInstalled(team)]).toEqual([true, false]);
		view.localBrain = { gbrain: true, initialized: true };
		expect(profiles.notInstalled(local)).toBe(false);
	});

	it('a declined self-signed prompt saves nothing', () => {
		const { view, fake } = viewWith({ saveSettings: () => null });
		const profiles = new ProfilesState(view);
		const team = view.record.gbrain_profiles![1];
		expect(profiles.setSelfSigned(team, true, () => false)).toBe(false);
		expect(team.allow_self_signed).toBeUndefined();
		expect(fake.names()).toEqual([]);
		expect(profiles.setSelfSigned(team, true, () => true)).toBe(true);
		expect(team.allow_self_signed).toBe(true);
		expect(fake.names()).toEqual(['saveSettings']);
	});
});

describe('watched folders', () => {
	it('a folder chosen twice, or a cancelled picker, changes nothing', async () => {
		const chosen: Array<string | null> = ['/home/u/Scans', '/home/u/Scans', null];
		const { view } = viewWith({}, record({ watch_folders: [] }), { chooseFolder: async () => chosen.shift() ?? null });
		for (let i = 0; i < 3; i++) await view.addFolder();
		expect(view.record.watch_folders).toEqual([{ path: '/home/u/Scans', auto_push: false, gbrain_profile: '' }]);
		expect(addWatchFolder(view.record, '/home/u/Scans')).toBe(false);
	});
});

describe('the insight sections', () => {
	const report = (extra: Partial<ScheduledReport> = {}): ScheduledReport => ({ ...newReport('r1'), ...extra });

	it('tests a report with its unsaved values, reveals the file and re-reads the deliveries', async () => {
		const revealed: string[] = [];
		let deliveries: () => unknown = () => ({ r1: { when: 1765000000, ok: false, detail: 'HTTP 404' } });
		const { view, fake } = viewWith(
			{
				runReportNow: () => ({ path: '/h/Downloads/korvane-bericht-Bericht-1.md', webhook_ok: false, webhook_detail: 'HTTP 404' }),
				reportDeliveryStatus: () => deliveries()
			},
			record({ default_gbrain: 'team' }),
			{ revealInFileManager: async (path: string) => void revealed.push(path) }
		);
		const insights = new InsightsState(view);
		const knowledge = report({ label: '  ', question: '', kind: 'knowledge', frequency: 'daily', webhook_url: ' http://h/x ' });
		expect(canTestReport(knowledge)).toBe(true);
		expect(canTestReport(report({ question: '  ' }))).toBe(false);
		await insights.testReport(knowledge);
		expect(fake.calls[0]).toEqual(['runReportNow', ['team', 'r1', 'Bericht', '', 'http://h/x', 'knowledge', 'daily']]);
		expect(insights.reportResults.r1).toEqual({
			ok: false,
			text: '/h/Downloads/korvane-bericht-Bericht-1.md · Webhook-Fehler: HTTP 404'
		});
		expect(revealed).toEqual(['/h/Downloads/korvane-bericht-Bericht-1.md']);
		expect(deliveryLine(knowledge, readDeliveries(view.reportDelivery), 'de', t)?.text).toMatch(
			/^Webhook: Zustellung fehlgeschlagen \(.+\) — HTTP 404$/
		);
		expect(deliveryLine(report(), readDeliveries(view.reportDelivery), 'de', t)).toBeNull();
		expect(insights.reportRunning).toBeNull();

		deliveries = () => {
			throw 'kaputt';
		};
		await insights.testReport(knowledge);
		expect(view.reportDelivery).toEqual({});
	});

	it.each([
		[{ path: '/p.md', webhook_ok: null, webhook_detail: '' }, { ok: true, text: '/p.md' }],
		[{ path: '/p.md', webhook_ok: true, webhook_detail: '' }, { ok: true, text: '/p.md · Webhook zugestellt' }]
	])('shows a run answer %j as its line', (answer, line) => {
		const { path: _path, ...shown } = reportRunResult(answer, t);
		expect(shown).toEqual(line);
	});

	it('shows a failed report run and runs one report at a time', async () => {
		let finish: (value: unknown) => void = () => {};
		const { view, fake } = viewWith({
			runReportNow: () => new Promise((_resolve, reject) => (finish = reject))
		});
		const insights = new InsightsState(view);
		const running = insights.testReport(report({ question: 'q' }));
		await insights.testReport(report({ id: 'r2', question: 'q' }));
		finish('think fehlgeschlagen');
		await running;
		expect(fake.names()).toEqual(['runReportNow']);
		expect(insights.reportResults).toEqual({ r1: { ok: false, text: 'think fehlgeschlagen' } });
	});

	it('saves before it shows the digest; a failed save runs nothing', async () => {
		let saveFails = true;
		const { view, fake } = viewWith({
			saveSettings: () => {
				if (saveFails) throw 'Platte voll';
				return null;
			},
			runDigestNow: () => ''
		});
		const insights = new InsightsState(view);
		await insights.showDigest();
		expect(fake.names()).toEqual(['saveSettings']);
		expect(insights.digestResult).toBeNull();
		saveFails = false;
		await insights.showDigest();
		expect(fake.names()).toEqual(['saveSettings', 'saveSettings', 'runDigestNow']);
		expect(insights.digestResult).toEqual({ ok: true, text: '✓' });
		expect(view.digestLastRun).not.toBeNull();
	});

	it('a real dream run sets the last run, a dry run does not; a failure shows its text', async () => {
		const answers: unknown[] = ['a\nb', ''];
		const { view } = viewWith({
			runDream: () => {
				if (answers.length === 0) throw 'Kein lokales GBrain gefunden.';
				return answers.shift();
			}
		});
		const insights = new InsightsState(view);
		await insights.runDream(true);
		expect([insights.dreamResult, view.dreamLastRun]).toEqual([{ ok: true, text: 'a\nb' }, null]);
		await insights.runDream(false);
		expect(insights.dreamResult).toEqual({ ok: true, text: '✓' });
		expect(typeof view.dreamLastRun).toBe('number');
		await insights.runDream(false);
		expect(insights.dreamResult).toEqual({ ok: false, text: 'Kein lokales GBrain gefunden.' });
	});
});
