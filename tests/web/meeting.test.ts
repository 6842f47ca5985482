import { afterEach, describe, expect, it, vi } from 'vitest';
import { MeetingPage } from '../../web/src/routes/meeting/meeting.svelte';
import { fakeBridge } from './fake_bridge';
import {
	TranscriptionQueue,
	buildPayload,
	canFinish,
	fileName,
	parseDraft,
	replacePlaceholder,
	splitParticipants
} from '../../web/src/routes/meeting/meeting';

describe('participants', () => {
	it.each([
		['Anna, Ben;Anna\nCarl', ['Anna', 'Ben', 'Carl']],
		[' ;,\n\n ', []],
		['Anna\r\nBen', ['Anna', 'Ben']],
		['Anna ,, Anna', ['Anna']]
	])('%j → %j', (text, expected) => {
		expect(splitParticipants(text)).toEqual(expected);
	});
});

describe('draft', () => {
	const ok = { id: 3, name: 'a.pdf', path: '/x/a.pdf', status: 'ok', slug: 'a' };
	it.each([
		['missing', null, {}],
		['not JSON', '{', {}],
		['a list', '[]', {}],
		['wrong types are left empty', '{"title":5,"notes":"N","attachments":"x"}', { notes: 'N' }],
		[
			'a broken attachment item is dropped alone',
			JSON.stringify({ attachments: [ok, { id: 'x' }, null, { ...ok, id: 4, status: 'odd' }, { ...ok, id: 5, slug: 1 }] }),
			{ attachments: [ok] }
		]
	])('%s', (_name, text, expected) => {
		expect(parseDraft(text)).toEqual({
			title: '',
			participantsText: '',
			notes: '',
			attachments: [],
			startedAt: '',
			transcript: '',
			...expected
		});
	});
});

describe('finishing', () => {
	const base = { notes: '', transcript: '', attachments: [], participants: [], analyzing: 0 };
	const pushing = { id: 1, name: 'a', path: 'a', status: 'pushing' as const };
	const stored = { id: 2, name: 'b', path: 'b', status: 'ok' as const, slug: 'b' };
	it.each([
		['nothing typed', base, false],
		['only blanks', { ...base, notes: '  \n', transcript: ' ' }, false],
		['only participants', { ...base, participants: ['Anna'] }, true],
		['a stored attachment', { ...base, attachments: [stored] }, true],
		['a screenshot being analysed', { ...base, notes: 'x', analyzing: 1 }, false],
		['an attachment still pushing', { ...base, notes: 'x', attachments: [stored, pushing] }, false]
	])('%s', (_name, input, expected) => {
		expect(canFinish(input)).toBe(expected);
	});

	it('builds the payload from the trimmed fields and the stored attachments', () => {
		const payload = buildPayload(
			{
				title: '  ',
				participantsText: 'Anna, Ben;Anna\nCarl',
				notes: ' Notizen \n',
				attachments: [
					{ id: 1, name: 'a', path: '/a', status: 'error', error: 'x' },
					{ id: 2, name: 'Plan.pdf', path: '/p', status: 'ok', slug: 'plan' }
				],
				startedAt: '2026-12-16T09:00:00.000Z',
				transcript: ' Hallo '
			},
			'Termin am 16.12.2026',
			new Date('2026-12-16T10:00:00.000Z')
		);
		expect(payload).toEqual({
			title: 'Termin am 16.12.2026',
			body: 'Notizen',
			transcript: 'Hallo',
			attachments: [{ slug: 'plan', name: 'Plan.pdf' }],
			participants: ['Anna', 'Ben', 'Carl'],
			started_at: '2026-12-16T09:00:00.000Z',
			ended_at: '2026-12-16T10:00:00.000Z'
		});
	});
});

describe('screenshots and attachments', () => {
	it('replaces only the first occurrence of its own placeholder', () => {
		const notes = 'a ⟦#1⟧ b ⟦#2⟧ c ⟦#1⟧';
		expect(replacePlaceholder(notes, '⟦#2⟧', 'ZWEI')).toBe('a ⟦#1⟧ b ZWEI c ⟦#1⟧');
		expect(replacePlaceholder(notes, '⟦#1⟧', 'EINS')).toBe('a EINS b ⟦#2⟧ c ⟦#1⟧');
		expect(replacePlaceholder('edited away', '⟦#1⟧', 'x')).toBe('edited away');
	});

	it.each([
		['/home/a/Plan.pdf', 'Plan.pdf'],
		['C:\\Users\\a\\Plan.pdf', 'Plan.pdf'],
		['Plan.pdf', 'Plan.pdf']
	])('name of %s', (path, expected) => {
		expect(fileName(path)).toBe(expected);
	});
});

describe('transcription queue', () => {
	it('runs one at a time in order, and a failure does not stop it', async () => {
		const queue = new TranscriptionQueue();
		const log: string[] = [];
		let release: () => void = () => {};
		const gate = new Promise<void>((resolve) => (release = resolve));
		queue.add(async () => {
			log.push('1 start');
			await gate;
			log.push('1 end');
		});
		queue.add(async () => {
			log.push('2');
			throw new Error('kaputt');
		});
		queue.add(async () => {
			log.push('3');
		});
		await Promise.resolve();
		expect(log).toEqual(['1 start']);
		release();
		await queue.idle();
		expect(log).toEqual(['1 start', '1 end', '2', '3']);
	});
});

describe('the recorder stops with the meeting', () => {
	afterEach(() => vi.unstubAllGlobals());

	const later = <T>() => {
		let resolve!: (value: T) => void;
		const promise = new Promise<T>((done) => (resolve = done));
		return { promise, resolve };
	};
	const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

	/** A page with the stand-in engine and microphone; each start step waits until released. */
	function recorderPage() {
		const speechServer = later<null>();
		const microphone = later<void>();
		const track = { stop: vi.fn() };
		const stream = { getTracks: () => [track] };
		const closed = vi.fn(async () => {});
		const bridge = fakeBridge({
			start_transcription: () => speechServer.promise,
			stop_transcription: () => null,
			transcribe_status: () => ({ binary: true, model: true, running: false }),
			finalize_meeting: () => 'termin-2026-03-10'
		});
		const getUserMedia = vi.fn(async () => {
			await microphone.promise;
			return stream;
		});
		vi.stubGlobal('navigator', { mediaDevices: { getUserMedia } });
		vi.stubGlobal(
			'AudioContext',
			class {
				sampleRate = 48000;
				destination = {};
				createMediaStreamSource = () => ({ connect: () => {} });
				createScriptProcessor = () => ({ connect: () => {}, disconnect: () => {} });
				createGain = () => ({ gain: { value: 1 }, connect: () => {} });
				close = closed;
			}
		);
		const page = new MeetingPage({ getItem: () => null, setItem: () => {}, removeItem: () => {} });
		page.notes = 'Budget besprochen';
		const finalized = () => bridge.invoke.mock.calls.filter(([name]) => name === 'finalize_meeting').length;
		return { page, speechServer, microphone, track, closed, getUserMedia, finalized };
	}

	const actions: Array<[string, (page: MeetingPage) => Promise<unknown> | void]> = [
		['finishing', (page) => page.finish()],
		['"Neuer Termin"', (page) => page.newMeeting(() => {})],
		['closing', (page) => page.close(() => {})],
		['leaving the page', (page) => page.mount(() => {})()]
	];

	it.each(actions)('%s while the speech server starts never opens the microphone', async (_name, act) => {
		const { page, speechServer, microphone, getUserMedia } = recorderPage();
		const starting = page.toggleRecording();
		expect(page.recState).toBe('starting');
		await act(page);
		speechServer.resolve(null);
		microphone.resolve();
		await starting;
		await settle();
		expect(getUserMedia).not.toHaveBeenCalled();
		expect(page.recState).toBe('idle');
	});

	it.each(actions)('%s while the microphone opens releases it once it is open', async (_name, act) => {
		const { page, speechServer, microphone, track, closed, getUserMedia } = recorderPage();
		const starting = page.toggleRecording();
		speechServer.resolve(null);
		await settle();
		expect(getUserMedia).toHaveBeenCalledTimes(1);
		expect(page.recState).toBe('starting');
		await act(page);
		microphone.resolve();
		await starting;
		await settle();
		expect(track.stop).toHaveBeenCalled();
		expect(closed).toHaveBeenCalled();
		expect(page.recState).toBe('idle');
	});

	it('stores the meeting once, however often finishing is asked for', async () => {
		const { page, finalized } = recorderPage();
		await Promise.all([page.finish(), page.finish()]);
		expect(page.result).toBe('termin-2026-03-10');
		// Ctrl+Enter on the success view: the notes are still there, the meeting is stored.
		await page.finish();
		expect(finalized()).toBe(1);
		page.newMeeting(() => {});
		page.notes = 'Nächster Termin';
		await page.finish();
		expect(finalized()).toBe(2);
	});
});
