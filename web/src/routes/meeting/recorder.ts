// The meeting recorder: the microphone as short speech segments. Blocks are brought to
// 16 kHz mono, cut at a pause once a segment is long enough or at its maximum length, segments
// with too little speech are dropped, and each kept one becomes a WAV file in Base64. Nothing of
// the audio outlives its segment.

export const TARGET_RATE = 16000;
export const MAX_SEGMENT_S = 20;
export const MIN_SEGMENT_BEFORE_PAUSE_S = 8;
export const PAUSE_S = 0.7;
export const VOICE_LEVEL = 0.012;
export const MIN_SPEECH_S = 0.5;
export const MIN_FINAL_SEGMENT_S = 0.8;
export const CAPTURE_BLOCK = 4096;
export const NO_SIGNAL_MS = 10_000;

/** A block at the device's rate brought to 16 kHz by linear interpolation. */
export function resample(block: Float32Array, rate: number): Float32Array {
	if (rate === TARGET_RATE) return new Float32Array(block);
	const ratio = rate / TARGET_RATE;
	const length = Math.floor(block.length / ratio);
	const out = new Float32Array(length);
	for (let i = 0; i < length; i++) {
		const position = i * ratio;
		const index = Math.floor(position);
		const fraction = position - index;
		const a = block[index];
		const b = index + 1 < block.length ? block[index + 1] : block[block.length - 1];
		out[i] = a + (b - a) * fraction;
	}
	return out;
}

/** The root mean square of a block (0 for an empty one). */
export function rms(block: Float32Array): number {
	let sum = 0;
	for (const sample of block) sum += sample * sample;
	return Math.sqrt(sum / Math.max(1, block.length));
}

/** A sample in −1 … 1 as a signed 16-bit integer, cut toward zero. */
export function toPcm16(sample: number): number {
	const clamped = Math.max(-1, Math.min(1, sample));
	return Math.trunc(clamped < 0 ? clamped * 32768 : clamped * 32767);
}

/** A 16 kHz mono 16-bit PCM WAV file of the samples. */
export function wavBytes(samples: Float32Array): Uint8Array {
	const dataBytes = samples.length * 2;
	const bytes = new Uint8Array(44 + dataBytes);
	const view = new DataView(bytes.buffer);
	const ascii = (offset: number, text: string) => {
		for (let i = 0; i < text.length; i++) bytes[offset + i] = text.charCodeAt(i);
	};
	ascii(0, 'RIFF');
	view.setUint32(4, 36 + dataBytes, true);
	ascii(8, 'WAVE');
	ascii(12, 'fmt ');
	view.setUint32(16, 16, true);
	view.setUint16(20, 1, true);
	view.setUint16(22, 1, true);
	view.setUint32(24, TARGET_RATE, true);
	view.setUint32(28, TARGET_RATE * 2, true);
	view.setUint16(32, 2, true);
	view.setUint16(34, 16, true);
	ascii(36, 'data');
	view.setUint32(40, dataBytes, true);
	for (let i = 0; i < samples.length; i++) view.setInt16(44 + i * 2, toPcm16(samples[i]), true);
	return bytes;
}

/** Standard Base64 of the whole byte string. The binary string is built in slices (a call's
 *  argument list has a limit), but encoded once: encoding slice by slice would put padding in
 *  the middle of the text. */
export function base64(bytes: Uint8Array): string {
	const SLICE = 32768;
	let binary = '';
	for (let start = 0; start < bytes.length; start += SLICE) {
		binary += String.fromCharCode(...bytes.subarray(start, start + SLICE));
	}
	return btoa(binary);
}

/** What the cutter hands on. */
export type CutEvent =
	| { kind: 'segment'; samples: Float32Array; duration: number }
	| { kind: 'dropped'; duration: number };

/** The cut rules over blocks that are already at 16 kHz. */
export class SegmentCutter {
	#blocks: Float32Array[] = [];
	#samples = 0;
	#voiced = 0;
	#pause = 0;

	/** Adds a block; the cut it causes, if any. */
	consume(block: Float32Array, level = rms(block)): CutEvent | null {
		this.#blocks.push(block);
		this.#samples += block.length;
		if (level >= VOICE_LEVEL) {
			this.#voiced += block.length;
			this.#pause = 0;
		} else {
			this.#pause += block.length;
		}
		const duration = this.#samples / TARGET_RATE;
		const pause = this.#pause / TARGET_RATE;
		if (duration >= MAX_SEGMENT_S || (duration >= MIN_SEGMENT_BEFORE_PAUSE_S && pause >= PAUSE_S)) {
			return this.flush(false);
		}
		return null;
	}

	/** Ends the current segment; at the final flush a short rest is dropped silently. */
	flush(final: boolean): CutEvent | null {
		if (this.#samples === 0) return null;
		const duration = this.#samples / TARGET_RATE;
		const voiced = this.#voiced / TARGET_RATE;
		const blocks = this.#blocks;
		const total = this.#samples;
		this.#blocks = [];
		this.#samples = 0;
		this.#voiced = 0;
		this.#pause = 0;
		if (voiced < MIN_SPEECH_S) return { kind: 'dropped', duration };
		if (final && duration < MIN_FINAL_SEGMENT_S) return null;
		const samples = new Float32Array(total);
		let offset = 0;
		for (const block of blocks) {
			samples.set(block, offset);
			offset += block.length;
		}
		return { kind: 'segment', samples, duration };
	}
}

/** Whether audio at the voice level has reached the recorder since the recording started. */
export class SignalWatch {
	#heard = false;
	reset(): void {
		this.#heard = false;
	}
	level(value: number): void {
		if (value >= VOICE_LEVEL) this.#heard = true;
	}
	get heard(): boolean {
		return this.#heard;
	}
}

export interface RecorderCallbacks {
	segment(wavB64: string, duration: number): void;
	level(value: number): void;
	dropped(duration: number): void;
}

/** The microphone through the web view's audio graph. */
export class MeetingRecorder {
	#cutter = new SegmentCutter();
	#stream: MediaStream | null = null;
	#context: AudioContext | null = null;
	#node: ScriptProcessorNode | null = null;
	#callbacks: RecorderCallbacks;

	constructor(callbacks: RecorderCallbacks) {
		this.#callbacks = callbacks;
	}

	async start(): Promise<void> {
		const stream = await navigator.mediaDevices.getUserMedia({
			audio: { echoCancellation: true, noiseSuppression: true }
		});
		try {
			const context = new AudioContext();
			const source = context.createMediaStreamSource(stream);
			const node = context.createScriptProcessor(CAPTURE_BLOCK, 1, 1);
			const mute = context.createGain();
			mute.gain.value = 0;
			node.onaudioprocess = (event) => this.consume(event.inputBuffer.getChannelData(0), context);
			source.connect(node);
			node.connect(mute);
			mute.connect(context.destination);
			this.#stream = stream;
			this.#context = context;
			this.#node = node;
		} catch (reason) {
			stream.getTracks().forEach((track) => track.stop());
			throw reason;
		}
	}

	stop(): void {
		this.#emit(this.#cutter.flush(true));
		this.#node?.disconnect();
		this.#stream?.getTracks().forEach((track) => track.stop());
		this.#context?.close().catch(() => {});
		this.#node = null;
		this.#stream = null;
		this.#context = null;
	}

	consume(block: Float32Array, context: AudioContext): void {
		if (this.#context !== context) return;
		const samples = resample(block, context.sampleRate);
		if (samples.length === 0) return;
		const level = rms(samples);
		this.#callbacks.level(level);
		this.#emit(this.#cutter.consume(samples, level));
	}

	#emit(event: CutEvent | null): void {
		if (event === null) return;
		if (event.kind === 'dropped') this.#callbacks.dropped(event.duration);
		else this.#callbacks.segment(base64(wavBytes(event.samples)), event.duration);
	}
}
