import { describe, expect, it } from 'vitest';
import {
	SegmentCutter,
	SignalWatch,
	TARGET_RATE,
	base64,
	resample,
	toPcm16,
	wavBytes,
	type CutEvent
} from '../../web/src/routes/meeting/recorder';

const BLOCK = 1600; // 0.1 s at 16 kHz
const loud = () => new Float32Array(BLOCK).fill(0.1);
const quiet = () => new Float32Array(BLOCK);

/** Feeds blocks and returns every cut, with the block number (1-based) it came at. */
function feed(cutter: SegmentCutter, blocks: Float32Array[]): { at: number; event: CutEvent }[] {
	const cuts: { at: number; event: CutEvent }[] = [];
	blocks.forEach((block, index) => {
		const event = cutter.consume(block);
		if (event) cuts.push({ at: index + 1, event });
	});
	return cuts;
}
const repeat = (count: number, make: () => Float32Array) => Array.from({ length: count }, make);

describe('resampling', () => {
	it.each([
		[48000, 4096, 1365],
		[44100, 4096, 1486],
		[16000, 4096, 4096],
		[48000, 2, 0]
	])('%i Hz, %i samples → %i', (rate, length, expected) => {
		expect(resample(new Float32Array(length), rate).length).toBe(expected);
	});

	it('interpolates between neighbours and holds the last sample at the end', () => {
		const block = Float32Array.from([0, 1, 0, 1]);
		expect(Array.from(resample(block, 24000))).toEqual([0, 0.5]);
		expect(Array.from(resample(Float32Array.from([0.25, 0.75]), 16000))).toEqual([0.25, 0.75]);
	});
});

describe('cut rules', () => {
	it('cuts continuous speech at the first block that reaches 20 s', () => {
		const cuts = feed(new SegmentCutter(), repeat(205, loud));
		expect(cuts.map((c) => c.at)).toEqual([200]);
		expect(cuts[0].event).toMatchObject({ kind: 'segment', duration: 20 });
		expect((cuts[0].event as { samples: Float32Array }).samples.length).toBe(20 * TARGET_RATE);
	});

	it('cuts at a 0.7 s pause from 8 s on, not before', () => {
		const at8 = feed(new SegmentCutter(), [...repeat(73, loud), ...repeat(7, quiet)]);
		expect(at8.map((c) => [c.at, c.event.kind])).toEqual([[80, 'segment']]);
		const at75 = feed(new SegmentCutter(), [...repeat(68, loud), ...repeat(7, quiet)]);
		expect(at75).toEqual([]);
	});

	it('drops a segment with less than 0.5 s of speech and reports it', () => {
		const cutter = new SegmentCutter();
		feed(cutter, [...repeat(4, loud), ...repeat(20, quiet)]);
		expect(cutter.flush(false)).toEqual({ kind: 'dropped', duration: 2.4 });
		feed(cutter, [...repeat(5, loud), ...repeat(20, quiet)]);
		expect(cutter.flush(false)?.kind).toBe('segment');
	});

	it('drops a final rest under 0.8 s silently and sends a longer one', () => {
		const short = new SegmentCutter();
		feed(short, repeat(7, loud));
		expect(short.flush(true)).toBeNull();
		const long = new SegmentCutter();
		feed(long, repeat(9, loud));
		expect(long.flush(true)).toMatchObject({ kind: 'segment', duration: 0.9 });
		expect(long.flush(true)).toBeNull();
	});
});

describe('WAV segments', () => {
	it.each([
		[-1, -32768],
		[-2, -32768],
		[1, 32767],
		[5, 32767],
		[0.5, 16383],
		[-0.5, -16384],
		[0, 0]
	])('sample %f → %i', (sample, expected) => {
		expect(toPcm16(sample)).toBe(expected);
	});

	it('writes the 44-byte header', () => {
		const bytes = wavBytes(Float32Array.from([1, -1]));
		expect(Array.from(bytes.subarray(0, 44))).toEqual([
			...[0x52, 0x49, 0x46, 0x46], 40, 0, 0, 0, ...[0x57, 0x41, 0x56, 0x45],
			...[0x66, 0x6d, 0x74, 0x20], 16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,
			2, 0, 16, 0, ...[0x64, 0x61, 0x74, 0x61], 4, 0, 0, 0
		]);
		expect(Array.from(bytes.subarray(44))).toEqual([0xff, 0x7f, 0x00, 0x80]);
	});

	it('encodes a segment over 32 KiB as one Base64 text that decodes to the same bytes', () => {
		const samples = new Float32Array(3 * TARGET_RATE).map((_, i) => Math.sin(i / 7));
		const bytes = wavBytes(samples);
		expect(bytes.length).toBeGreaterThan(32768 * 2);
		const text = base64(bytes);
		expect(text.slice(0, -2)).not.toContain('=');
		expect(Buffer.from(text, 'base64').equals(Buffer.from(bytes))).toBe(true);
	});
});

describe('no-signal rule', () => {
	it('counts voiced audio, not kept segments: continuous speech is a signal', () => {
		const watch = new SignalWatch();
		const cutter = new SegmentCutter();
		// 10 s of speech: no segment has been cut yet, but the microphone clearly works.
		for (const block of repeat(100, loud)) {
			watch.level(0.1);
			expect(cutter.consume(block)).toBeNull();
		}
		expect(watch.heard).toBe(true);
		watch.reset();
		for (let i = 0; i < 100; i++) watch.level(0.011);
		expect(watch.heard).toBe(false);
	});
});
