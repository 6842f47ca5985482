import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import * as commands from '$lib/commands';
import { chooseFiles, chooseFolder, openUrl, revealInFileManager, saveAs } from '$lib/dialogs';
import { onDeepLinkAsk, onOpenNote, sendOpenNote, watchDrop } from '$lib/events';
import type { KorvaneBridge } from '$lib/ipc';

/** A bridge that records calls, answers invokes from a function and delivers events on demand. */
function fakeBridge(answer: (command: string, args: Record<string, unknown>) => unknown = () => null) {
	const handlers = new Map<string, Set<(payload: unknown) => void>>();
	const bridge = {
		invoke: vi.fn(async (command: string, args: Record<string, unknown>) => answer(command, args)),
		listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
			const set = handlers.get(event) ?? new Set();
			set.add(handler);
			handlers.set(event, set);
			return () => set.delete(handler);
		}),
		emitTo: vi.fn(async () => {})
	} satisfies KorvaneBridge;
	const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload));
	const listening = () => [...handlers].filter(([, set]) => set.size > 0).map(([name]) => name);
	vi.stubGlobal('korvane', bridge);
	return { bridge, emit, listening };
}

afterEach(() => vi.unstubAllGlobals());

describe('command wrappers', () => {
	it.each([
		{ name: 'a skip decision', call: () => commands.confirmDecision(3, 'skip'), sent: ['confirm_decision', { session: 3, decision: 'skip' }] },
		{
			name: 'a push decision with every value',
			call: () => commands.confirmDecision(3, 'push', { context: 'k', content: 'c', pushType: 'person', entityName: 'Anna', priority: true, gbrainProfile: 'team' }),
			sent: ['confirm_decision', { session: 3, decision: 'push', context: 'k', content: 'c', pushType: 'person', entityName: 'Anna', priority: true, gbrainProfile: 'team' }]
		},
		{ name: 'cancel, always for every session', call: () => commands.cancelSession(), sent: ['cancel_session', { session: null }] },
		{ name: 'a quick note without a type', call: () => commands.quickNote('Idee'), sent: ['quick_note', { text: 'Idee', noteType: 'note' }] },
		{ name: 'an image as a list of byte values', call: () => commands.analyzeClipboardImage(new Uint8Array([0, 128, 255])), sent: ['analyze_clipboard_image', { bytes: [0, 128, 255] }] },
		{ name: 'a start with one file', call: () => commands.startSession(['/a.pdf']), sent: ['start_session', { files: ['/a.pdf'] }] },
		{ name: 'a page moved to the trash', call: () => commands.brainDeletePage('team', 'acme'), sent: ['brain_delete_page', { profile: 'team', slug: 'acme' }] },
		{ name: 'a version given back', call: () => commands.brainRevertVersion('p', 's', -4), sent: ['brain_revert_version', { profile: 'p', slug: 's', versionId: -4 }] },
		{ name: 'a quick-note window without a type', call: () => commands.openQuicknoteWindow(), sent: ['open_quicknote_window', {}] },
		{ name: 'a command without arguments', call: () => commands.localBrainStatus(), sent: ['local_brain_status', {}] },
		{ name: 'the version an update must bring', call: () => commands.armUpdateVerification('0.73.0'), sent: ['arm_update_verification', { expectedVersion: '0.73.0' }] },
		{ name: 'a framework call', call: () => commands.updaterDownloadAndInstall(), sent: ['updater.download_and_install', {}] }
	])('sends $name', async ({ call, sent }) => {
		const { bridge } = fakeBridge();
		await call();
		expect(bridge.invoke.mock.calls).toEqual([sent]);
	});

	it('hands a command’s failure to the caller as its text', async () => {
		fakeBridge(() => {
			throw 'Session nicht (mehr) aktiv';
		});
		await expect(commands.confirmDecision(1, 'push')).rejects.toBe('Session nicht (mehr) aktiv');
	});
});

describe('dialogs and the opener', () => {
	it.each([
		['several files', ['/a', '/b'], ['/a', '/b']],
		['one file', '/a', ['/a']],
		['a cancelled dialog', null, []]
	])('chooseFiles with %s', async (_name, answer, expected) => {
		const { bridge } = fakeBridge(() => answer);
		expect(await chooseFiles()).toEqual(expected);
		expect(bridge.invoke).toHaveBeenCalledWith('dialog.open', { multiple: true, directory: false });
	});

	it('gives null for a cancelled folder or save dialog', async () => {
		fakeBridge(() => null);
		expect(await chooseFolder()).toBeNull();
		expect(await saveAs('antwort.md')).toBeNull();
	});

	it('reveals one path and opens a URL', async () => {
		const { bridge } = fakeBridge();
		await revealInFileManager('/home/a/x.pdf');
		await openUrl('https://example.org');
		expect(bridge.invoke.mock.calls).toEqual([
			['opener.reveal', { paths: ['/home/a/x.pdf'] }],
			['opener.open_url', { url: 'https://example.org' }]
		]);
	});
});

describe('event subscriptions', () => {
	it('passes open-note’s slug and an absent profile', async () => {
		const { emit } = fakeBridge();
		const seen: unknown[] = [];
		await onOpenNote((ref, profile) => seen.push([ref, profile]));
		emit('open-note', { ref: 'acme-gmbh' });
		emit('open-note', { ref: 'beta', profile: 'team' });
		expect(seen).toEqual([
			['acme-gmbh', undefined],
			['beta', 'team']
		]);
	});

	it('sends open-note to the main window, without a profile when none is given', async () => {
		const { bridge } = fakeBridge();
		await sendOpenNote('acme');
		expect(bridge.emitTo).toHaveBeenCalledWith('main', 'open-note', { ref: 'acme' });
	});

	it('hands the deep-link question alone', async () => {
		const { emit } = fakeBridge();
		const seen: string[] = [];
		await onDeepLinkAsk((question) => seen.push(question));
		emit('deep-link-ask', { question: 'Wer ist Anna?' });
		expect(seen).toEqual(['Wer ist Anna?']);
	});

	it('maps a drag over the window and out again to over and leave, without a drop', async () => {
		const { emit, listening } = fakeBridge();
		const calls: string[] = [];
		const stop = await watchDrop({
			over: () => calls.push('over'),
			drop: (paths) => calls.push(`drop ${paths.join(',')}`),
			leave: () => calls.push('leave')
		});
		emit('drag-enter', {});
		emit('drag-leave', {});
		emit('drag-enter', {});
		emit('drag-drop', { paths: ['/a.pdf', 7, '/b.pdf'] });
		expect(calls).toEqual(['over', 'leave', 'over', 'drop /a.pdf,/b.pdf']);
		stop();
		expect(listening()).toEqual([]);
	});

	it('listens to the drag events the program sends, and to no other', async () => {
		const source = readFileSync(join(__dirname, '../../src/gtk/web_view.cpp'), 'utf8');
		const sent = [...new Set([...source.matchAll(/emit_to\([^,]+,\s*"(drag-[a-z]+)"/g)].map((m) => m[1]))].sort();
		expect(sent.length).toBeGreaterThan(0);
		const { listening } = fakeBridge();
		await watchDrop({ over() {}, drop() {}, leave() {} });
		expect([...listening()].sort()).toEqual(sent);
	});

	it('leaves nothing registered when one of the drag listeners is refused', async () => {
		const { bridge, listening } = fakeBridge();
		const listen = bridge.listen.getMockImplementation()!;
		bridge.listen.mockImplementation(async (event, handler) => {
			if (event === 'drag-drop') throw 'Command event.listen not allowed by ACL';
			return listen(event, handler);
		});
		await expect(watchDrop({ over() {}, drop() {}, leave() {} })).rejects.toBe(
			'Command event.listen not allowed by ACL'
		);
		expect(listening()).toEqual([]);
	});
});

describe('the bridge', () => {
	it('is touched by the client layer’s ipc module only', () => {
		const root = join(__dirname, '../../web/src');
		const touching: string[] = [];
		const walk = (dir: string) => {
			for (const name of readdirSync(dir)) {
				const path = join(dir, name);
				if (statSync(path).isDirectory()) walk(path);
				else if (/\.(ts|js|svelte)$/.test(name) && /\bkorvane\s*[.?[]|(window|globalThis)\.korvane/.test(readFileSync(path, 'utf8'))) {
					touching.push(path.slice(root.length + 1));
				}
			}
		};
		walk(root);
		expect(touching).toEqual(['lib/ipc.ts']);
	});
});
