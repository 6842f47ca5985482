// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { language } from '$lib/i18n.svelte';
import { platform } from '$lib/platform.svelte';
import IntegrationsSection from '../../web/src/routes/_main/settings/IntegrationsSection.svelte';
import { clientStatus, installStatus, rowStatuses } from '../../web/src/routes/_main/settings/integrations';
import { IntegrationsState, type IntegrationCommands } from '../../web/src/routes/_main/settings/integrations.svelte';
import { UninstallState, type UninstallCommands } from '../../web/src/routes/_main/settings/uninstall.svelte';
import { waitFor } from './wait';

type Answers = Record<string, (...args: unknown[]) => unknown>;

/** A command layer answering from `answers`; any other command fails. */
function layer<T extends object>(answers: Answers, calls: Array<[string, unknown[]]> = []): T {
	return new Proxy({} as T, {
		get: (_target, name: string) => async (...args: unknown[]) => {
			calls.push([name, args]);
			const answer = answers[name];
			if (!answer) throw `Command ${name} not found`;
			return answer(...args);
		}
	});
}

const statusAnswers = (extra: Answers = {}): Answers => ({
	quickActionStatus: () => ({ installed: true, current: true }),
	textServiceStatus: () => ({ installed: true, current: false }),
	printServiceStatus: () => ({ installed: false, current: false }),
	skillStatus: () => ({ claude_installed: true, claude_current: false }),
	mcpStatus: () => ({ desktop_available: false, desktop_configured: false, codex_available: true, codex_configured: true }),
	...extra
});

function integrations(answers: Answers) {
	const calls: Array<[string, unknown[]]> = [];
	const clipboard: string[] = [];
	const revealed: string[] = [];
	const state = new IntegrationsState(layer<IntegrationCommands>(answers, calls), {
		writeClipboard: async (text) => void clipboard.push(text),
		reveal: async (path) => void revealed.push(path)
	});
	return { state, calls, clipboard, revealed };
}

beforeEach(() => {
	language.set('de');
	platform.set('macos');
});
afterEach(() => platform.set('other'));

describe('integration row statuses', () => {
	it('derive ok, outdated, missing and unavailable from the answers', () => {
		const rows: Array<[unknown, unknown, string]> = [
			[true, true, 'ok'],
			[true, false, 'outdated'],
			[false, true, 'missing'],
			[undefined, undefined, 'missing']
		];
		for (const [installed, current, expected] of rows) expect(installStatus(installed, current)).toBe(expected);
		expect(clientStatus(null, 'desktop')).toBe('missing');
		expect(clientStatus({ desktop_available: false, desktop_configured: true }, 'desktop')).toBe('unavailable');
		expect(clientStatus({ codex_available: true, codex_configured: false }, 'codex')).toBe('missing');
		expect(clientStatus({ codex_available: true, codex_configured: true }, 'codex')).toBe('ok');
		expect(rowStatuses({ quickAction: null, textService: 'x', printService: [], skill: null, mcp: null } as never, 'macos')).toEqual({
			quickAction: 'missing',
			textService: 'missing',
			shareSheet: null,
			printService: 'missing',
			claudeCode: 'missing',
			claudeDesktop: 'missing',
			codex: 'missing'
		});
	});
});

describe('the macOS services off macOS', () => {
	// Answers that would read "aktiv" everywhere: off macOS the rows must not believe them.
	const active = statusAnswers({
		textServiceStatus: () => ({ installed: true, current: true }),
		printServiceStatus: () => ({ installed: true, current: true }),
		shareShortcutCommand: () => "'py' --push-shared"
	});
	const macRows = ['quickAction', 'textService', 'shareSheet', 'printService'];

	it.each([
		['macos', { quickAction: 'ok', textService: 'ok', shareSheet: null, printService: 'ok' }],
		['linux', { quickAction: 'unsupported', textService: 'unsupported', shareSheet: 'unsupported', printService: 'unsupported' }],
		['windows', { quickAction: 'unsupported', textService: 'unsupported', shareSheet: 'unsupported', printService: 'unsupported' }],
		['other', { quickAction: 'unsupported', textService: 'unsupported', shareSheet: 'unsupported', printService: 'unsupported' }]
	] as const)('on %s the rows read %o; the assistants keep their own statuses', async (system, expected) => {
		platform.set(system);
		const { state } = integrations(active);
		await state.load();
		expect(Object.fromEntries(macRows.map((key) => [key, state.rows[key as keyof typeof state.rows]]))).toEqual(expected);
		expect([state.rows.claudeCode, state.rows.codex]).toEqual(['outdated', 'ok']);
	});

	it.each(['macos', 'linux'] as const)('on %s the panel shows each macOS row in its form', async (system) => {
		platform.set(system);
		const { state, calls } = integrations(active);
		const target = document.createElement('div');
		document.body.append(target);
		const view = mount(IntegrationsSection, { target, props: { state } });
		try {
			await state.load();
			flushSync();
			const row = (key: string) => target.querySelector(`li[data-row="${key}"]`) as HTMLElement;
			for (const key of macRows) {
				const status = row(key).querySelector('.status')?.textContent ?? null;
				const button = row(key).querySelector('button') as HTMLButtonElement;
				if (system === 'macos') {
					expect(status).toBe(key === 'shareSheet' ? null : 'aktiv');
					expect(button.disabled).toBe(false);
				} else {
					expect(status).toBe('auf diesem System nicht verfügbar');
					expect(button.disabled).toBe(true);
				}
			}
			// The name and its status stand apart; the hint names the way of this system.
			expect(row('quickAction').querySelector('.name')?.textContent).toBe(
				system === 'macos' ? 'Finder-Schnellaktion · aktiv' : 'Dateimanager-Kontextmenü · auf diesem System nicht verfügbar'
			);
			expect(row('quickAction').querySelector('small.hint')?.textContent).toBe(
				system === 'macos'
					? 'Rechtsklick auf Dateien im Finder → Korvane'
					: 'Schnellaktionen gibt es nur unter macOS. Hier: Rechtsklick auf eine Datei → „Mit Korvane öffnen“'
			);
			expect(row('textService').querySelector('small.hint')?.textContent?.startsWith('Das Dienste-Menü gibt es nur unter macOS.')).toBe(
				system !== 'macos'
			);
			// The assistants' rows are the same on every system.
			expect(row('codex').querySelector('.status')?.textContent).toBe('aktiv');
			// The guide opens by its button where it exists, and not even when asked directly elsewhere.
			if (system === 'macos') (row('shareSheet').querySelector('button') as HTMLButtonElement).click();
			else await state.toggleGuide();
			await waitFor(() => expect(state.shareCommand).toBe(system === 'macos' ? "'py' --push-shared" : ''));
			flushSync();
			const asked = calls.filter(([name]) => name === 'shareShortcutCommand').length;
			expect(asked).toBe(system === 'macos' ? 1 : 0);
			expect(target.querySelector('li[data-row="shareGuide"]') === null).toBe(system !== 'macos');
		} finally {
			unmount(view);
			target.remove();
		}
	});
});

describe('integrations panel', () => {
	it('reads the quick action from its own status command; a failed load keeps the old statuses', async () => {
		const answers = statusAnswers();
		const { state, calls } = integrations(answers);
		await state.load();
		expect(calls.map(([name]) => name)).toContain('quickActionStatus');
		expect(calls.map(([name]) => name)).not.toContain('checkEnvironment');
		expect(state.rows).toEqual({
			quickAction: 'ok',
			textService: 'outdated',
			shareSheet: null,
			printService: 'missing',
			claudeCode: 'outdated',
			claudeDesktop: 'unavailable',
			codex: 'ok'
		});
		answers.mcpStatus = () => {
			throw 'kaputt';
		};
		await state.load();
		expect(state.result).toEqual({ ok: false, text: 'kaputt' });
		expect(state.rows.codex).toBe('ok');
		expect(state.loading).toBe(false);
	});

	it('runs one action at a time, shows its text or the done text, and reloads after it', async () => {
		let finish: (value: unknown) => void = () => {};
		const { state, calls } = integrations(
			statusAnswers({
				installTextService: () => new Promise((done) => (finish = done)),
				installQuickAction: () => null,
				installCodexMcp: () => 'Codex eingetragen'
			})
		);
		const first = state.run('textService', state.commands.installTextService);
		await state.run('quickAction', state.commands.installQuickAction);
		expect(state.running).toBe('textService');
		expect(calls.map(([name]) => name)).not.toContain('installQuickAction');
		finish('');
		await first;
		expect(state.result).toEqual({ ok: true, text: '✓ Erledigt' });
		expect(calls.map(([name]) => name)).toContain('skillStatus');
		await state.run('codex', state.commands.installCodexMcp);
		expect(state.result).toEqual({ ok: true, text: 'Codex eingetragen' });
		await state.run('printService', state.commands.installPrintService);
		expect(state.result).toEqual({ ok: false, text: 'Command installPrintService not found' });
		expect(state.running).toBe(null);
	});

	it('reveals an exported file and passes the skill target', async () => {
		const { state, calls, revealed } = integrations(
			statusAnswers({ exportSkill: () => '/home/a/SKILL.md', installSkill: () => null })
		);
		await state.runAndReveal('skillExport', state.commands.exportSkill);
		expect(revealed).toEqual(['/home/a/SKILL.md']);
		await state.run('claudeCode', () => state.commands.installSkill('claude'));
		expect(calls).toContainEqual(['installSkill', ['claude']]);
	});

	it('says an export worked when only showing its file failed', async () => {
		const { state } = integrations(statusAnswers({ exportDesktopExtension: () => '/home/a/Downloads/Korvane.mcpb' }));
		state.services.reveal = async () => {
			throw 'Kein Dateimanager';
		};
		language.set('de');
		await state.runAndReveal('mcpbExport', state.commands.exportDesktopExtension);
		expect(state.result).toEqual({
			ok: true,
			text: 'Exportiert: /home/a/Downloads/Korvane.mcpb — nur das Anzeigen ist fehlgeschlagen: Kein Dateimanager'
		});
	});

	it('fetches the share command once when the guide first opens, and copies it', async () => {
		const { state, calls, clipboard } = integrations({ shareShortcutCommand: () => 'export PATH=…\n\'py\' --push-shared' });
		await state.copy();
		expect(clipboard).toEqual([]);
		await state.toggleGuide();
		await state.toggleGuide();
		await state.toggleGuide();
		expect(calls.filter(([name]) => name === 'shareShortcutCommand')).toHaveLength(1);
		await state.copy();
		expect(clipboard).toEqual(["export PATH=…\n'py' --push-shared"]);
		expect(state.copied).toBe(true);
		state.destroy();

		const failing = integrations({});
		await failing.state.toggleGuide();
		expect(failing.state.result?.ok).toBe(false);
		expect(failing.state.shareCommand).toBe('');
	});
});

describe('uninstall panel', () => {
	const item = (key: string, present: boolean, optional = false) => ({ key, detail: `/d/${key}`, present, optional });

	it('lists the present items, offers the brain as an opt-in that each planning resets', async () => {
		const calls: Array<[string, unknown[]]> = [];
		const state = new UninstallState(
			layer<UninstallCommands>(
				{
					uninstallPlan: () => [item('app', false), item('skillClaude', true), item('brainData', true, true)],
					uninstallPerform: () => ({ removed: ['skillClaude'], failed: ['logs: Permission denied'] })
				},
				calls
			)
		);
		await state.plan();
		expect(state.phase).toBe('confirm');
		expect(state.listed.map((i) => i.key)).toEqual(['skillClaude']);
		expect(state.optionalItem?.key).toBe('brainData');
		state.includeBrainData = true;
		state.cancel();
		await state.plan();
		expect(state.includeBrainData).toBe(false);
		state.includeBrainData = true;
		await state.perform();
		expect(calls).toContainEqual(['uninstallPerform', [true]]);
		expect(state.phase).toBe('done');
		expect(state.failed).toEqual(['logs: Permission denied']);
	});

	it('without the brain present removes with false; failures of plan and removal show their text', async () => {
		const calls: Array<[string, unknown[]]> = [];
		let performFails = true;
		const state = new UninstallState(
			layer<UninstallCommands>(
				{
					uninstallPlan: () => [item('skillClaude', true), item('brainData', false, true)],
					uninstallPerform: () => {
						if (performFails) throw 'Argumentfehler';
						return { removed: [], failed: [] };
					},
					quitApp: () => null
				},
				calls
			)
		);
		await state.plan();
		state.includeBrainData = true;
		await state.perform();
		expect(state.phase).toBe('confirm');
		expect(state.error).toBe('Argumentfehler');
		performFails = false;
		await state.perform();
		expect(calls.filter(([name]) => name === 'uninstallPerform').map(([, args]) => args)).toEqual([[false], [false]]);
		expect(state.phase).toBe('done');
		await state.quit();
		expect(calls.map(([name]) => name)).toContain('quitApp');

		const broken = new UninstallState(layer<UninstallCommands>({}));
		await broken.plan();
		expect(broken.phase).toBe('idle');
		expect(broken.error).toBe('Command uninstallPlan not found');
	});
});
