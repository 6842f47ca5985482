import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as dialogs from '$lib/dialogs';
import { language } from '$lib/i18n.svelte';
import { placeholderSettings } from '$lib/settings';
import type { Settings } from '$lib/types';
import {
	activityAction,
	activityTime,
	applyReach,
	blacklistFromText,
	serverLine
} from '../../web/src/routes/_main/settings/mcp';
import { McpState, pollEveryMs } from '../../web/src/routes/_main/settings/mcp.svelte';
import { SettingsState, type Commands, type Events } from '../../web/src/routes/_main/settings/state.svelte';
import { waitFor } from './wait';

const noEvents: Events = {
	onDataEvent: async () => () => {},
	onTranscribeProgress: async () => () => {},
	onUpdaterProgress: async () => () => {}
};

/** A view whose commands answer from `answers` (a failing call for any other), and its MCP state. */
function setup(answers: Partial<Record<keyof Commands, (...args: unknown[]) => unknown>>, extra: Partial<Settings> = {}) {
	const calls: string[] = [];
	const layer = new Proxy({} as Commands, {
		get: (_target, name: string) => async (...args: unknown[]) => {
			calls.push(name);
			const answer = answers[name as keyof Commands];
			if (!answer) throw `Command ${name} not found`;
			return answer(...args);
		}
	});
	const view = new SettingsState(() => {}, layer, dialogs, noEvents);
	view.record = { ...placeholderSettings(), ...extra };
	view.loaded = true;
	const waits: number[] = [];
	const clipboard: string[] = [];
	const mcp = new McpState(view, {
		wait: async (ms) => void waits.push(ms),
		writeClipboard: async (text) => void clipboard.push(text)
	});
	return { view, mcp, calls, waits, clipboard };
}

beforeEach(() => language.set('de'));

describe('token protection and reach', () => {
	it('a reach beyond this device switches protection on and fills an empty token; loopback keeps it on', async () => {
		const { view, mcp } = setup({ generateMcpHttpToken: () => 'generated' }, { mcp_http_auth_enabled: false, mcp_http_token: '' });
		await mcp.setReach('all');
		expect(view.record.mcp_http_auth_enabled).toBe(true);
		expect(view.record.mcp_http_token).toBe('generated');
		await mcp.setReach('localhost');
		expect(view.record.mcp_http_bind_mode).toBe('localhost');
		expect(view.record.mcp_http_auth_enabled).toBe(true);
	});

	it('switching protection on keeps a token that is there; it cannot be switched off', async () => {
		const { view, mcp, calls } = setup({}, { mcp_http_auth_enabled: false, mcp_http_token: 'mine' });
		await mcp.setAuth(true);
		expect(view.record.mcp_http_token).toBe('mine');
		expect(calls).toEqual([]);
		await mcp.setAuth(false);
		expect(view.record.mcp_http_auth_enabled).toBe(true);
	});

	it('a failed generation leaves the old token', async () => {
		const { view, mcp } = setup({}, { mcp_http_auth_enabled: true, mcp_http_token: 'old' });
		await mcp.generate();
		expect(view.record.mcp_http_token).toBe('old');
		expect(mcp.generating).toBe(false);
	});

	it('copies the token, and nothing without one', async () => {
		const { view, mcp, clipboard } = setup({}, { mcp_http_token: '' });
		await mcp.copy();
		view.record.mcp_http_token = 'secret';
		await mcp.copy();
		expect(clipboard).toEqual(['secret']);
		expect(mcp.copied).toBe(true);
		mcp.destroy();
	});

	it('applyReach leaves protection alone for loopback', () => {
		const record = { ...placeholderSettings(), mcp_http_auth_enabled: false };
		applyReach(record, 'localhost');
		expect(record.mcp_http_auth_enabled).toBe(false);
	});
});

describe('apply and restart', () => {
	it('saves, restarts and polls until the server runs', async () => {
		const answers = [{ running: false }, { running: false }, { running: true, url: 'http://127.0.0.1:8765/mcp', enabled: true }];
		const { view, mcp, calls, waits } = setup({
			saveSettings: () => null,
			restartMcpHttp: () => ({ enabled: true, running: false, bind_error: null }),
			mcpHttpStatus: () => answers.shift()
		});
		await mcp.apply();
		expect(view.mcpHttp).toMatchObject({ running: false });
		await waitFor(() => expect(view.mcpHttp).toMatchObject({ running: true }));
		expect(calls).toEqual(['saveSettings', 'restartMcpHttp', 'getSettings', 'mcpHttpStatus', 'mcpHttpStatus', 'mcpHttpStatus']);
		expect(waits).toEqual([pollEveryMs, pollEveryMs, pollEveryMs]);
	});

	it('takes the token and protection the restart stored; an edit made meanwhile stays, and a later save keeps both', async () => {
		let onDisk: Settings | null = null;
		const sent: Settings[] = [];
		const { view, mcp } = setup({
			getSettings: () => structuredClone(onDisk ?? view.record),
			saveSettings: (settings) => {
				sent.push(settings as Settings);
				onDisk = structuredClone(settings as Settings);
			},
			restartMcpHttp: () => {
				// The server's start switches protection on, generates a token and stores both.
				onDisk = { ...onDisk!, mcp_http_auth_enabled: true, mcp_http_token: 'generiert-43' };
				// The user types a label while the restart runs.
				view.record.mcp_http_token_label = 'Laptop';
				return { enabled: true, running: true };
			}
		}, { mcp_http_enabled: true, mcp_http_auth_enabled: false, mcp_http_token: '', mcp_http_token_label: '' });
		await view.load();
		await mcp.apply();
		expect(view.record.mcp_http_auth_enabled).toBe(true);
		expect(view.record.mcp_http_token).toBe('generiert-43');
		expect(view.record.mcp_http_token_label).toBe('Laptop');
		// Only the label waits for a save, and the save keeps the program's token.
		expect(await view.unsaved()).toBe(true);
		await view.save();
		expect(sent.at(-1)).toMatchObject({ mcp_http_auth_enabled: true, mcp_http_token: 'generiert-43', mcp_http_token_label: 'Laptop' });
		expect(await view.unsaved()).toBe(false);
	});

	it('a failed read after the restart keeps the view as it is', async () => {
		const { view, mcp } = setup({ saveSettings: () => null, restartMcpHttp: () => ({ running: true }) }, { mcp_http_token: 'alt' });
		await mcp.apply();
		expect(view.record.mcp_http_token).toBe('alt');
		expect(view.footerError).toBe('');
	});

	it('stops at a bind error, skips failed polls and asks at most eight times', async () => {
		let n = 0;
		const stopping = setup({
			mcpHttpStatus: () => (++n === 2 ? { running: false, bind_error: 'address already in use' } : { running: false })
		});
		await stopping.mcp.poll();
		expect(n).toBe(2);
		expect(stopping.view.mcpHttp).toMatchObject({ bind_error: 'address already in use' });

		const failing = setup({});
		await failing.mcp.poll();
		expect(failing.calls.filter((name) => name === 'mcpHttpStatus').length).toBe(8);
		expect(failing.waits.length).toBe(8);
	});

	it('a failed save restarts nothing; a failed restart says so in the footer', async () => {
		const unsaved = setup({});
		await unsaved.mcp.apply();
		expect(unsaved.calls).toEqual(['saveSettings']);
		expect(unsaved.mcp.applying).toBe(false);

		const refused = setup({
			saveSettings: () => null,
			restartMcpHttp: () => {
				throw 'kaputt';
			}
		});
		await refused.mcp.apply();
		expect(refused.view.footerError).toBe('MCP-Server: kaputt');
		expect(refused.calls).not.toContain('mcpHttpStatus');
	});
});

describe('the access log', () => {
	it('opens loading, then shows the list, and an empty list when the call fails', async () => {
		const items = [{ id: 2, ts: 'x', tool: '', method: 'tools/list' }];
		const ok = setup({ getMcpActivity: () => items });
		const opened = ok.mcp.openLog();
		expect(ok.mcp.logOpen).toBe(true);
		expect(ok.mcp.logLoading).toBe(true);
		await opened;
		expect(ok.mcp.logLoading).toBe(false);
		expect(ok.mcp.logItems).toEqual(items);

		const failing = setup({});
		await failing.mcp.openLog();
		expect(failing.mcp.logItems).toEqual([]);
		expect(failing.mcp.logLoading).toBe(false);
	});

	it('cells: the method when the tool is empty, an unparsable time unchanged', () => {
		expect(activityAction({ tool: '', method: 'tools/list' })).toBe('tools/list');
		expect(activityAction({ tool: 'search', method: 'tools/call' })).toBe('search');
		expect(activityTime('gestern')).toBe('gestern');
		expect(activityTime('2026-12-16T08:30:00Z', 'de')).toMatch(/16\.12\.2026/);
	});
});

describe('small rules', () => {
	it('the server line', () => {
		expect(serverLine({ enabled: true, running: true, url: 'http://h/mcp' })).toEqual({ key: 'settings.mcpHttp.running', values: { url: 'http://h/mcp' } });
		expect(serverLine({ enabled: true, running: false }).key).toBe('settings.mcpHttp.stopped');
		expect(serverLine({ enabled: false, running: true }).key).toBe('settings.mcpHttp.off');
		expect(serverLine(null).key).toBe('settings.mcpHttp.off');
	});

	it('the exclusion list keeps trimmed, non-empty lines', () => {
		expect(blacklistFromText('com.a.mail\n\n  com.b.chat  \r\n')).toEqual(['com.a.mail', 'com.b.chat']);
	});
});
