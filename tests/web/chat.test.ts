import { afterEach, describe, expect, it, vi } from 'vitest';
import { correctionText, fileName, withAttachments, withoutExtension } from '../../web/src/routes/_main/chat/chat';
import { ChatModel, type ChatStore } from '../../web/src/routes/_main/chat/chat.svelte';
import { HeldEvents } from '../../web/src/routes/_main/held';
import { ALL_BRAINS } from '../../web/src/routes/_main/ask';
import type { KorvaneBridge } from '$lib/ipc';
import type { EngineEvent } from '$lib/types';

type Answer = (args: Record<string, unknown>) => unknown;

// A bridge whose "engine-event" listeners the test can feed.
function fakeBridge(answers: Record<string, Answer>) {
	const listeners = new Set<(payload: unknown) => void>();
	const bridge = {
		invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
			const answer = answers[command];
			if (!answer) throw `Command ${command} not found`;
			return answer(args);
		}),
		listen: vi.fn(async (_event: string, handler: (payload: unknown) => void) => {
			listeners.add(handler);
			return () => listeners.delete(handler);
		}),
		emitTo: vi.fn(async () => {})
	} satisfies KorvaneBridge;
	vi.stubGlobal('korvane', bridge);
	const emit = (event: EngineEvent) => [...listeners].forEach((listener) => listener(event));
	return { bridge, emit, listeners };
}

const calls = (bridge: KorvaneBridge & { invoke: ReturnType<typeof vi.fn> }, command: string) =>
	bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args as Record<string, unknown>);

function freshStore(): ChatStore {
	return { items: [], profile: '', seq: 0, initialized: false, dropsTaken: 0 };
}

afterEach(() => vi.unstubAllGlobals());

describe('chat texts', () => {
	it.each([
		['/home/u/Bericht.final.pdf', 'Bericht.final.pdf', 'Bericht.final'],
		['C:\\Users\\u\\memo.m4a', 'memo.m4a', 'memo'],
		['ohne-pfad', 'ohne-pfad', 'ohne-pfad'],
		['/home/u/.notizen', '.notizen', '.notizen']
	])('names %s %s, without extension %s', (path, name, bare) => {
		expect(fileName(path)).toBe(name);
		expect(withoutExtension(name)).toBe(bare);
	});

	it('names fresh attachments ahead of the prompt', () => {
		expect(withAttachments('Frage', ['a', 'b'], 'Dateien:')).toBe('Dateien: a, b\n\nFrage');
		expect(withAttachments('Frage', [], 'Dateien:')).toBe('Frage');
	});

	it('writes a correction in the quick note format', () => {
		const texts = { heading: 'Korrektur einer Antwort', question: 'Frage', answer: 'Bisherige Antwort', note: 'Korrektur' };
		expect(correctionText(texts, { question: 'Wer?', answer: 'Anna\nBerlin' }, 'Bob')).toBe(
			'# Korrektur einer Antwort\n\n**Frage:** Wer?\n\n**Bisherige Antwort:**\nAnna\nBerlin\n\n**Korrektur:**\nBob'
		);
	});
});

describe('held engine events', () => {
	it('hands a call its own events in order and drops the rest once no call is pending', () => {
		const held = new HeldEvents();
		expect(held.hold({ session: 1, event: 'failed' })).toBe(false);
		held.begin();
		held.begin();
		held.hold({ session: 7, event: 'failed' });
		held.hold({ session: 8, event: 'pushed' });
		held.hold({ session: 7, event: 'session_done' });
		expect(held.answered(7).map((event) => event.event)).toEqual(['failed', 'session_done']);
		expect(held.answered()).toEqual([]);
		held.begin();
		expect(held.answered(8)).toEqual([]);
	});
});

describe('the chat', () => {
	it('sends the last four finished turns, and names a pushed attachment once in the next question', async () => {
		let session = 40;
		const { bridge, emit } = fakeBridge({
			brain_think: ({ question }) => `Antwort auf ${String(question).slice(-8)}`,
			start_auto_session: () => ++session
		});
		const chat = new ChatModel(freshStore());
		await chat.mount('privat');
		for (let turn = 1; turn <= 6; turn++) {
			chat.input = `Frage ${turn}`;
			await chat.send();
		}
		await chat.upload(['/tmp/Vertrag.pdf']);
		emit({ session: 41, event: 'pushed', slug: 'vertrag' });
		emit({ session: 41, event: 'session_done' });
		emit({ session: 99, event: 'pushed' });
		chat.input = 'Und jetzt?';
		await chat.send();
		chat.input = 'Danach?';
		await chat.send();

		const prompts = calls(bridge, 'brain_think').map((args) => String(args.question));
		expect(prompts[0]).toBe('Frage 1');
		const seventh = prompts[6];
		expect(seventh.startsWith('Beziehe dich auf die gerade hochgeladenen Dateien: Vertrag\n\nBisheriger Gesprächsverlauf')).toBe(true);
		expect(seventh).not.toContain('[Frage] Frage 2\n');
		expect(seventh).toContain('[Frage] Frage 3\n');
		expect(seventh).toContain('[Frage] Frage 6\n');
		expect(seventh.endsWith('[Neue Frage] Und jetzt?')).toBe(true);
		expect(prompts[7].startsWith('Bisheriger')).toBe(true);
		const upload = chat.store.items.find((item) => item.kind === 'upload');
		expect(upload).toMatchObject({ name: 'Vertrag.pdf', status: 'done', slug: 'vertrag' });
	});

	it('ends an upload whose session failed before its start call answered', async () => {
		let emitEarly: (() => void) | undefined;
		const { emit } = fakeBridge({
			start_auto_session: () => {
				// The program reports the failed transcription before it answers the call.
				emitEarly?.();
				return 5;
			}
		});
		emitEarly = () => {
			emit({ session: 5, event: 'failed', error: 'Sprachmemo-Transkription fehlgeschlagen: x' });
			emit({ session: 5, event: 'session_done', aborted: false });
		};
		const chat = new ChatModel(freshStore());
		await chat.mount('privat');
		await chat.upload(['/tmp/memo.m4a']);
		expect(chat.store.items).toEqual([
			{ kind: 'upload', seq: 1, name: 'memo.m4a', status: 'failed', error: 'Sprachmemo-Transkription fehlgeschlagen: x' }
		]);
	});

	it.each([
		['aborted', true, 'failed', 'abgebrochen'],
		['done without an outcome', false, 'done', '']
	])('ends a still pushing upload at session_done %s', async (_name, aborted, status, error) => {
		const { emit } = fakeBridge({ start_auto_session: () => 3 });
		const chat = new ChatModel(freshStore());
		await chat.mount('privat');
		await chat.upload(['/tmp/a.txt']);
		emit({ session: 3, event: 'session_done', aborted });
		expect(chat.store.items[0]).toMatchObject({ status, error });
	});

	it('uploads each dropped position once, also the same file dropped twice, and not again after coming back', async () => {
		let session = 0;
		const { bridge } = fakeBridge({ start_auto_session: () => ++session });
		const store = freshStore();
		const first = new ChatModel(store);
		await first.mount('privat');
		await first.takeDrops(['/tmp/a.md', '/tmp/b.md']);
		await first.takeDrops(['/tmp/a.md', '/tmp/b.md', '/tmp/a.md']);
		first.leave();
		const again = new ChatModel(store);
		await again.mount('privat');
		await again.takeDrops(['/tmp/a.md', '/tmp/b.md', '/tmp/a.md']);
		expect(calls(bridge, 'start_auto_session').map((args) => args.files)).toEqual([['/tmp/a.md'], ['/tmp/b.md'], ['/tmp/a.md']]);
	});

	it('keeps the thread and the brain across showings, without a question that was running', async () => {
		fakeBridge({ brain_think: () => new Promise(() => {}) });
		const store = freshStore();
		const first = new ChatModel(store);
		await first.mount('privat');
		store.profile = 'arbeit';
		first.input = 'Läuft ewig';
		void first.send();
		first.leave();
		const again = new ChatModel(store);
		await again.mount('privat');
		expect([store.items, store.profile]).toEqual([[], 'arbeit']);
	});

	it('removes a failed question and keeps the names for the next try', async () => {
		let fail = true;
		const { bridge, emit } = fakeBridge({
			start_auto_session: () => 1,
			brain_think: () => {
				if (fail) throw 'Es läuft bereits eine Anfrage';
				return 'ok';
			}
		});
		const chat = new ChatModel(freshStore());
		await chat.mount('privat');
		await chat.upload(['/tmp/x.docx']);
		emit({ session: 1, event: 'pushed' });
		chat.input = 'Was steht drin?';
		await chat.send();
		expect([chat.error, chat.store.items.length, chat.fresh]).toEqual(['Es läuft bereits eine Anfrage', 1, ['x']]);
		fail = false;
		chat.input = 'Was steht drin?';
		await chat.send();
		expect(String(calls(bridge, 'brain_think')[1].question)).toContain(': x\n\nWas steht drin?');
		expect(chat.fresh).toEqual([]);
	});

	it.each([
		['a reachable brain', { online: true, stats: { page_count: 12 } }, { online: true, pages: 12, empty: false }],
		['an empty brain', { online: true, identity: { page_count: 0 } }, { online: true, pages: 0, empty: true }],
		['a failed call', undefined, { online: false, pages: undefined, empty: false }]
	])('reads the status of %s', async (_name, result, status) => {
		fakeBridge({
			brain_stats: () => {
				if (!result) throw 'offline';
				return result;
			}
		});
		const chat = new ChatModel(freshStore());
		await chat.mount('privat');
		await chat.loadStatus();
		expect(chat.status).toEqual(status);
	});

	it.each([
		['two of three answer', ['privat', 'team'], { online: 2, total: 3 }, true],
		['none answers', [], { online: 0, total: 3 }, false],
		['brains never installed are not counted', ['team'], { online: 1, total: 1 }, true]
	])('all brains: says how many answer, %s', async (name, reachable, fleet, online) => {
		fakeBridge({
			brain_stats: ({ profile }) => {
				if (name.includes('never installed') && profile !== 'team') return { installed: false, online: false };
				if (!reachable.includes(String(profile))) throw 'offline';
				return { online: true, stats: { page_count: 4 } };
			}
		});
		const chat = new ChatModel(freshStore());
		await chat.mount('privat');
		chat.store.profile = ALL_BRAINS;
		await chat.loadStatus(['privat', 'team', 'archiv'].map((id) => ({ id, name: id, url: 'https://x' })));
		expect(chat.status).toEqual({ online, empty: false, fleet });
	});

	it('stores a correction as a quick note, marks the turn and uploads its files', async () => {
		const { bridge } = fakeBridge({
			brain_think: () => 'Anna wohnt in Bonn.',
			quick_note: () => 'ok',
			start_auto_session: () => 9,
			'dialog.open': () => ['/tmp/beleg.pdf', '/tmp/beleg.pdf']
		});
		const chat = new ChatModel(freshStore());
		await chat.mount('privat');
		chat.input = 'Wo wohnt Anna?';
		await chat.send();
		const seq = chat.store.items[0].seq;
		chat.openCorrection(seq);
		expect(chat.canSubmitCorrection).toBe(false);
		await chat.addCorrectionFiles();
		chat.correction!.note = '  In Köln. ';
		await chat.submitCorrection();
		expect(calls(bridge, 'quick_note')).toEqual([
			{
				text: '# Korrektur einer Antwort\n\n**Frage:** Wo wohnt Anna?\n\n**Bisherige Antwort:**\nAnna wohnt in Bonn.\n\n**Korrektur:**\nIn Köln.',
				noteType: 'note'
			}
		]);
		expect(calls(bridge, 'start_auto_session')).toEqual([{ files: ['/tmp/beleg.pdf'] }]);
		expect(chat.store.items[0]).toMatchObject({ feedbackSent: true });
		expect(chat.correction).toBeNull();
	});

	it('stores no quick note for a correction of files only, and keeps the panel when storing fails', async () => {
		let note: Answer = () => 'ok';
		const { bridge } = fakeBridge({
			brain_think: () => 'x',
			quick_note: (args) => note(args),
			start_auto_session: () => 2,
			'dialog.open': () => ['/tmp/a.png']
		});
		const chat = new ChatModel(freshStore());
		await chat.mount('privat');
		chat.input = 'q';
		await chat.send();
		chat.openCorrection(1);
		await chat.addCorrectionFiles();
		await chat.submitCorrection();
		expect(calls(bridge, 'quick_note')).toEqual([]);
		expect(calls(bridge, 'start_auto_session')).toHaveLength(1);

		chat.input = 'r';
		await chat.send();
		note = () => {
			throw 'Engine fehlt';
		};
		chat.openCorrection(3);
		chat.correction!.note = 'falsch';
		await chat.submitCorrection();
		expect([chat.error, chat.correction?.seq, chat.correction?.sending]).toEqual(['Engine fehlt', 3, false]);
	});
});
