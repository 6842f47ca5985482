import { describe, expect, it, vi } from 'vitest';
import {
	PushQueue,
	autoPushSeconds,
	currentItem,
	displayName,
	initialQueueState,
	isDone,
	queuedFiles,
	summary,
	workingItem,
	type Clock,
	type QueueCommands
} from '../../web/src/routes/_main/queue';
import type { EngineEvent, StartupFile } from '$lib/types';

/** A clock whose seconds pass only when the test says so. */
class FakeClock implements Clock {
	#timers = new Set<() => void>();
	every(_ms: number, tick: () => void) {
		this.#timers.add(tick);
		return () => this.#timers.delete(tick);
	}
	get running() {
		return this.#timers.size;
	}
	seconds(n: number) {
		for (let i = 0; i < n; i++) for (const tick of [...this.#timers]) tick();
	}
}

interface Deferred<T> {
	promise: Promise<T>;
	resolve(value: T): void;
	reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
	let resolve!: (value: T) => void;
	let reject!: (reason: unknown) => void;
	const promise = new Promise<T>((ok, fail) => {
		resolve = ok;
		reject = fail;
	});
	return { promise, resolve, reject };
}

// Lets every answered promise run its continuation.
const settle = () => new Promise((done) => setTimeout(done, 0));

/** A queue over fake commands; each start call waits until the test answers it. */
function fixture(options: { startFiles?: Array<string | StartupFile> } = {}) {
	const starts: Array<{ files: string[]; answer: Deferred<number> }> = [];
	const retries: Array<{ id: number; answer: Deferred<number> }> = [];
	const commands = {
		startSession: vi.fn((files: string[]) => {
			const answer = deferred<number>();
			starts.push({ files, answer });
			return answer.promise;
		}),
		retryPush: vi.fn((id: number) => {
			const answer = deferred<number>();
			retries.push({ id, answer });
			return answer.promise;
		}),
		confirmDecision: vi.fn(async () => null),
		cancelSession: vi.fn(async () => null),
		takeStartupFiles: vi.fn(async () => options.startFiles ?? [])
	} satisfies QueueCommands;
	const hooks = { enqueued: vi.fn(), sessionEnded: vi.fn() };
	const clock = new FakeClock();
	const queue = new PushQueue(initialQueueState(), commands, hooks, clock);
	const items = () => queue.state.items;
	const statuses = () => items().map((item) => `${item.name}:${item.status}`);
	const event = (session: number, kind: string, extra: Partial<EngineEvent> = {}) =>
		queue.applyEvent({ event: kind, session, ...extra });
	/** Answers the n-th start call with a session id. */
	const started = async (n: number, session: number) => {
		starts[n].answer.resolve(session);
		await settle();
	};
	return { queue, commands, hooks, clock, starts, retries, items, statuses, event, started };
}

describe('displayName', () => {
	it.each([
		['C:\\Users\\a\\Bericht.pdf', 'Bericht.pdf'],
		['/home/a/notes/plan.md', 'plan.md'],
		['mixed/dir\\file.txt', 'file.txt'],
		['bare.txt', 'bare.txt']
	])('%s shows as %s', (path, name) => {
		expect(displayName(path)).toBe(name);
	});
});

describe('autoPushSeconds', () => {
	it.each([
		[3, 5],
		[0, 60],
		[undefined, 60],
		[12, 12],
		[60, 60]
	])('a setting of %s counts down from %s', (setting, seconds) => {
		expect(autoPushSeconds(setting)).toBe(seconds);
	});
});

describe('push queue statuses', () => {
	it('starts one file at a time and extracts the next while a preview waits', async () => {
		const f = fixture();
		f.queue.enqueue(['/in/a.pdf', '/in/b.pdf', '/in/c.pdf']);
		expect(f.hooks.enqueued).toHaveBeenCalledOnce();
		expect(f.statuses()).toEqual(['a.pdf:extrahiert', 'b.pdf:beauftragt', 'c.pdf:beauftragt']);
		expect(f.starts.map((s) => s.files)).toEqual([['/in/a.pdf']]);

		await f.started(0, 1);
		f.event(1, 'session_started', { files: ['/in/a.pdf'] });
		expect(f.statuses()[0]).toBe('a.pdf:extrahiert');

		f.event(1, 'preview_ready', { file: '/in/a.pdf', slug: 'a', method: 'pdf', chars: 40 });
		expect(f.statuses()).toEqual(['a.pdf:vorschau', 'b.pdf:extrahiert', 'c.pdf:beauftragt']);
		expect(f.starts.map((s) => s.files)).toEqual([['/in/a.pdf'], ['/in/b.pdf']]);
		expect(currentItem(f.items())?.file).toBe('/in/a.pdf');
		expect(queuedFiles(f.items())).toEqual(['/in/c.pdf']);

		f.event(1, 'pushed', { slug: 'a-final', chars: 42 });
		expect(f.items()[0]).toMatchObject({ status: 'gepusht', slug: 'a-final', chars: 42 });
		expect(f.items()[0].preview).toBeUndefined();
		f.event(1, 'session_done');
		expect(f.hooks.sessionEnded).toHaveBeenCalledOnce();
		expect(f.statuses()[0]).toBe('a.pdf:gepusht');
	});

	it.each([
		['aborted', { aborted: true }, 'übersprungen'],
		['not aborted', {}, 'fehlgeschlagen']
	])('a session that ends %s without an outcome leaves its preview %s', async (_n, extra, status) => {
		const f = fixture();
		f.queue.enqueue(['/in/a.pdf']);
		await f.started(0, 7);
		f.event(7, 'preview_ready', { file: '/in/a.pdf' });
		f.event(7, 'session_done', extra);
		expect(f.items()[0].status).toBe(status);
		expect(f.items()[0].preview).toBeUndefined();
		expect(isDone(f.items())).toBe(true);
	});

	it('marks a refused start failed with its text and moves on to the next file', async () => {
		const f = fixture();
		f.queue.enqueue(['/in/a.pdf', '/in/b.pdf']);
		f.starts[0].answer.reject('python3 konnte nicht gestartet werden: No such file');
		await settle();
		expect(f.items()[0]).toMatchObject({
			status: 'fehlgeschlagen',
			error: 'python3 konnte nicht gestartet werden: No such file'
		});
		expect(f.statuses()[1]).toBe('b.pdf:extrahiert');
	});

	it('never changes a finished item again', async () => {
		const f = fixture();
		f.queue.enqueue(['/in/a.pdf']);
		await f.started(0, 1);
		f.event(1, 'failed', { error: 'kaputt' });
		f.event(1, 'pushed');
		f.event(1, 'session_done', { aborted: true });
		expect(f.items()[0]).toMatchObject({ status: 'fehlgeschlagen', error: 'kaputt' });
	});

	it('adds a file only once while it waits, and starts a new batch once all are done', async () => {
		const f = fixture();
		f.queue.enqueue(['/in/a.pdf', '/in/a.pdf']);
		f.queue.enqueue(['/in/a.pdf']);
		expect(f.items()).toHaveLength(1);

		await f.started(0, 1);
		f.event(1, 'skipped');
		f.event(1, 'session_done');
		expect(summary(f.items())).toEqual({ ok: 0, skipped: 1, failed: 0 });

		f.queue.enqueue(['/in/a.pdf']);
		expect(f.statuses()).toEqual(['a.pdf:extrahiert']);
	});

	it('ignores an empty list and events of sessions that are not the queue’s', async () => {
		const f = fixture();
		f.queue.enqueue([]);
		expect(f.hooks.enqueued).not.toHaveBeenCalled();
		f.event(42, 'preview_ready', { file: '/watched/x.pdf' });
		f.queue.enqueue(['/in/a.pdf']);
		await f.started(0, 1);
		expect(f.statuses()).toEqual(['a.pdf:extrahiert']);
	});

	it('skips every queued file on cancel all and cancels the running sessions', async () => {
		const f = fixture();
		f.queue.enqueue(['/in/a.pdf', '/in/b.pdf', '/in/c.pdf']);
		await f.started(0, 1);
		f.queue.cancelAll();
		expect(f.commands.cancelSession).toHaveBeenCalledOnce();
		expect(f.statuses()).toEqual(['a.pdf:extrahiert', 'b.pdf:übersprungen', 'c.pdf:übersprungen']);
		f.event(1, 'session_done', { aborted: true });
		expect(f.statuses()[0]).toBe('a.pdf:übersprungen');
		expect(f.starts).toHaveLength(1);
	});

	it('takes one queued file out without a command', async () => {
		const f = fixture();
		f.queue.enqueue(['/in/a.pdf', '/in/b.pdf']);
		f.queue.cancelQueued('/in/b.pdf');
		f.queue.cancelQueued('/in/a.pdf');
		expect(f.statuses()).toEqual(['a.pdf:extrahiert', 'b.pdf:übersprungen']);
		expect(f.commands.cancelSession).not.toHaveBeenCalled();
	});
});

describe('events that arrive before their start call has answered', () => {
	it('holds them and applies them in order once the session id is known', async () => {
		const f = fixture();
		f.queue.enqueue(['/in/memo.m4a', '/in/b.pdf']);
		f.event(5, 'failed', { error: 'Sprachmemo-Transkription fehlgeschlagen: leer' });
		f.event(5, 'session_done');
		expect(f.statuses()[0]).toBe('memo.m4a:extrahiert');

		await f.started(0, 5);
		expect(f.items()[0]).toMatchObject({
			status: 'fehlgeschlagen',
			error: 'Sprachmemo-Transkription fehlgeschlagen: leer'
		});
		expect(f.statuses()[1]).toBe('b.pdf:extrahiert');
		expect(f.hooks.sessionEnded).toHaveBeenCalledOnce();
	});

	it('drops held events that no call claims once none is pending', async () => {
		const f = fixture();
		f.queue.enqueue(['/in/a.pdf', '/in/b.pdf']);
		f.event(9, 'preview_ready', { file: '/watched/x.pdf' });
		await f.started(0, 1);
		f.event(1, 'preview_ready', { file: '/in/a.pdf' });
		// b's start answers with the id the dropped event carried; it must not be replayed.
		await f.started(1, 9);
		expect(f.statuses()).toEqual(['a.pdf:vorschau', 'b.pdf:extrahiert']);
	});
});

describe('decisions', () => {
	async function withPreview(preview: Partial<EngineEvent> = {}) {
		const f = fixture();
		f.queue.enqueue(['/in/a.pdf', '/in/b.pdf']);
		await f.started(0, 1);
		f.event(1, 'preview_ready', { file: '/in/a.pdf', content: 'Inhalt', ...preview });
		return f;
	}

	it('sends a skip with the session and the decision only', async () => {
		const f = await withPreview();
		f.queue.state.context = 'wichtig';
		f.queue.decide('skip');
		expect(f.commands.confirmDecision).toHaveBeenCalledWith(1, 'skip');
		expect(f.queue.state.context).toBe('');
	});

	it.each([
		{
			name: 'a plain note: blank context and target are left unset',
			preview: {},
			inputs: { context: '   ', target: ' ' },
			sent: [1, 'push', { context: undefined, content: undefined, pushType: 'note', entityName: undefined, priority: false, gbrainProfile: undefined }]
		},
		{
			name: 'a person with trimmed context, name and target',
			preview: { detected_type: 'person', entity_name: ' Anna Berg ', detected_priority: true },
			inputs: { context: ' Kundin ', target: ' team ' },
			sent: [1, 'push', { context: 'Kundin', content: undefined, pushType: 'person', entityName: 'Anna Berg', priority: true, gbrainProfile: 'team' }]
		},
		{
			name: 'a source keeps no entity name',
			preview: { detected_type: 'source', entity_name: 'Anna' },
			inputs: { context: '', target: '' },
			sent: [1, 'push', { context: undefined, content: undefined, pushType: 'source', entityName: undefined, priority: false, gbrainProfile: undefined }]
		}
	])('pushes $name', async ({ preview, inputs, sent }) => {
		const f = await withPreview(preview);
		const item = currentItem(f.items())!;
		f.queue.state.context = inputs.context;
		item.target = inputs.target;
		f.queue.decide('push');
		expect(f.commands.confirmDecision.mock.calls).toEqual([sent]);
	});

	it('sends a decision once: the item waits for its outcome and is no longer current', async () => {
		const f = await withPreview();
		f.queue.decide('push');
		f.queue.decide('push');
		expect(f.commands.confirmDecision).toHaveBeenCalledOnce();
		expect(currentItem(f.items())).toBeUndefined();
		expect(workingItem(f.items())?.file).toBe('/in/b.pdf');
		expect(f.items()[0].status).toBe('vorschau');
	});

	it('does nothing without a current preview', async () => {
		const f = fixture();
		f.queue.enqueue(['/in/a.pdf']);
		f.queue.decide('push');
		expect(f.commands.confirmDecision).not.toHaveBeenCalled();
	});

	it('keeps an edit with its item: the next preview neither shows nor pushes it', async () => {
		const f = await withPreview();
		await f.started(1, 2);
		currentItem(f.items())!.edited = 'Meine Fassung von a';
		// a ends without a decision, b's preview comes next.
		f.event(1, 'session_done', { aborted: true });
		f.event(2, 'preview_ready', { file: '/in/b.pdf', content: 'Inhalt b' });
		const next = currentItem(f.items())!;
		expect(next.file).toBe('/in/b.pdf');
		expect(next.edited).toBeUndefined();
		f.queue.decide('push');
		expect(f.commands.confirmDecision).toHaveBeenCalledWith(
			2, 'push', { context: undefined, content: undefined, pushType: 'note', entityName: undefined, priority: false, gbrainProfile: undefined }
		);
	});

	it('pushes the edited version of the item it belongs to', async () => {
		const f = await withPreview();
		currentItem(f.items())!.edited = 'Meine Fassung';
		f.queue.decide('push');
		expect(f.commands.confirmDecision.mock.calls[0][2]?.content).toBe('Meine Fassung');
	});
});

describe('auto-push countdown', () => {
	async function ready(settings = { enabled: true, seconds: 5 }, files: Array<string | StartupFile> = ['/in/a.pdf']) {
		const f = fixture();
		f.queue.setAutoPush(settings.enabled, settings.seconds);
		f.queue.enqueue(files);
		await f.started(0, 1);
		f.event(1, 'preview_ready', { file: '/in/a.pdf', detected_type: 'company', entity_name: 'ACME' });
		return f;
	}

	it('pushes the waiting preview when it runs out, with the panel’s choices but no context', async () => {
		const f = await ready();
		expect(f.queue.state.countdown).toBe(5);
		f.clock.seconds(4);
		expect(f.queue.state.countdown).toBe(1);
		expect(f.commands.confirmDecision).not.toHaveBeenCalled();
		f.clock.seconds(1);
		expect(f.commands.confirmDecision.mock.calls).toEqual([
			[1, 'push', { context: undefined, content: undefined, pushType: 'company', entityName: 'ACME', priority: false, gbrainProfile: undefined }]
		]);
		expect(f.clock.running).toBe(0);
	});

	it('pauses while context is typed or the content edited, and goes on from where it was', async () => {
		const f = await ready({ enabled: true, seconds: 10 });
		f.clock.seconds(3);
		f.queue.state.context = 'Warum das wichtig ist';
		f.clock.seconds(20);
		expect(f.queue.state.countdown).toBe(7);
		f.queue.state.context = '';
		f.clock.seconds(2);
		expect(f.queue.state.countdown).toBe(5);
		currentItem(f.items())!.edited = 'anders';
		f.clock.seconds(20);
		expect(f.queue.state.countdown).toBe(5);
		expect(f.commands.confirmDecision).not.toHaveBeenCalled();
	});

	it('stops after the user decided: the same item is never pushed twice', async () => {
		const f = await ready();
		f.clock.seconds(2);
		f.queue.decide('skip');
		f.clock.seconds(60);
		expect(f.commands.confirmDecision.mock.calls).toEqual([[1, 'skip']]);
		expect(f.clock.running).toBe(0);
	});

	it('starts afresh for the next preview', async () => {
		const f = fixture();
		f.queue.setAutoPush(true, 5);
		f.queue.enqueue(['/in/a.pdf', '/in/b.pdf']);
		await f.started(0, 1);
		f.event(1, 'preview_ready', { file: '/in/a.pdf' });
		await f.started(1, 2);
		f.event(2, 'preview_ready', { file: '/in/b.pdf' });
		f.clock.seconds(3);
		f.queue.decide('push');
		expect(f.queue.state.countdown).toBe(5);
		f.clock.seconds(5);
		expect(f.commands.confirmDecision.mock.calls.map((call) => call[0])).toEqual([1, 2]);
	});

	it('pushes nothing on its own when auto-push is off', async () => {
		const f = await ready({ enabled: false, seconds: 5 });
		f.clock.seconds(120);
		expect(f.commands.confirmDecision).not.toHaveBeenCalled();
		expect(f.queue.state.countdownItem).toBeNull();
	});

	it('waits for the user on a file queued by a deep link', async () => {
		const f = await ready({ enabled: true, seconds: 5 }, [{ path: '/in/a.pdf', origin: 'deep-link' }]);
		f.clock.seconds(120);
		expect(f.commands.confirmDecision).not.toHaveBeenCalled();
		expect(f.queue.state.countdownItem).toBeNull();
		f.queue.decide('push');
		expect(f.commands.confirmDecision).toHaveBeenCalledOnce();
	});

	it('restarts from the full time when the settings are set again', async () => {
		const f = await ready({ enabled: true, seconds: 10 });
		f.clock.seconds(6);
		f.queue.setAutoPush(true, 8);
		expect(f.queue.state.countdown).toBe(8);
		f.queue.setAutoPush(false, 8);
		f.clock.seconds(30);
		expect(f.commands.confirmDecision).not.toHaveBeenCalled();
	});
});

describe('start files', () => {
	it('queues what the program hands over, files of deep links marked', async () => {
		const f = fixture({ startFiles: ['/in/a.pdf', { path: '/in/b.pdf', origin: 'deep-link' }] });
		await f.queue.pollStartFiles();
		expect(f.items().map((item) => [item.file, item.byDeepLink])).toEqual([
			['/in/a.pdf', false],
			['/in/b.pdf', true]
		]);
	});

	it('says nothing when a poll fails', async () => {
		const f = fixture();
		f.commands.takeStartupFiles.mockRejectedValueOnce('Command take_startup_files not found');
		await expect(f.queue.pollStartFiles()).resolves.toBeUndefined();
		expect(f.items()).toEqual([]);
	});
});

describe('re-sending history entries', () => {
	it('follows the re-send until its session is done, and starts no second one meanwhile', async () => {
		const f = fixture();
		const retry = f.queue.retry({ id: 4, file: '/in/a.pdf', has_retry: true });
		void f.queue.retry({ id: 4, file: '/in/a.pdf', has_retry: true });
		expect(f.retries).toHaveLength(1);
		expect(f.queue.state.retrying).toEqual([4]);
		// Its events may come before the call answers.
		f.event(11, 'failed', { error: 'noch immer' });
		f.retries[0].answer.resolve(11);
		await retry;
		expect(f.queue.state.retrying).toEqual([4]);
		f.event(11, 'session_done');
		expect(f.queue.state.retrying).toEqual([]);
		expect(f.hooks.sessionEnded).toHaveBeenCalledOnce();
		expect(f.items()).toEqual([]);
	});

	it.each([
		['has no retry data', { has_retry: false }, null],
		['can no longer be re-sent', { has_retry: true }, 'retry_unavailable']
	])('queues the file anew when the entry %s', async (_n, flags, refusal) => {
		const f = fixture();
		const retry = f.queue.retry({ id: 2, file: '/in/a.pdf', ...flags });
		if (refusal) f.retries[0].answer.reject(refusal);
		await retry;
		expect(f.items().map((item) => item.file)).toEqual(['/in/a.pdf']);
		expect(f.queue.state.retrying).toEqual([]);
	});

	it.each([
		['a shared text', 'shared-text-1765843200000', 'detail'],
		['an unreadable shared text', 'shared-text-read', 'detail'],
		['a relative name', 'notiz.md', 'detail'],
		['no file at all', null, 'detail'],
		['a path from the root', '/in/a.pdf', undefined],
		['a Windows drive path', 'C:\\Users\\a.pdf', undefined]
	])('queues only an absolute path again: %s', async (_n, file, answer) => {
		const f = fixture();
		expect(await f.queue.retry({ id: 3, file, has_retry: false })).toBe(answer);
		expect(f.items().map((item) => item.file)).toEqual(answer ? [] : [file]);
		expect(f.retries).toHaveLength(0);
	});

	it('hands any other refusal back as its text', async () => {
		const f = fixture();
		const retry = f.queue.retry({ id: 2, file: '/in/a.pdf', has_retry: true });
		f.retries[0].answer.reject('Nur fehlgeschlagene Pushes koennen erneut gesendet werden');
		await expect(retry).rejects.toBe('Nur fehlgeschlagene Pushes koennen erneut gesendet werden');
		expect(f.queue.state.retrying).toEqual([]);
		expect(f.items()).toEqual([]);
	});
});
