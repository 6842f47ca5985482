// The script the program injects into its pages (src/gtk/bridge_script.cpp), run against a small
// model of the program's side of long answers: values sent in parts, built on the value the page
// keeps, and parsed in runs.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import { waitFor } from './wait';

const source = readFileSync(fileURLToPath(new URL('../../src/gtk/bridge_script.cpp', import.meta.url)), 'utf8');
const script = /R"JS\(([\s\S]*?)\)JS"/.exec(source)![1];

interface Bridge {
	invoke(command: string, args?: unknown): Promise<unknown>;
}

// The program's side: each value of `get_list` goes as a header and parts of `partChars`; once
// the page keeps a value, the next one sends only what lies between the start and the end they
// share, when that saves at least a part. With `holdLast`, the last part of each value waits
// until `release` lets it go, or fails it.
function start(partChars: number, { holdLast = false } = {}) {
	let value = '[]';
	let nextId = 1;
	let kept: { id: number; text: string } | null = null;
	const held = new Map<number, string[]>();
	const sent: Array<{ whole: boolean; chars: number }> = [];
	let release: (fail: boolean) => void = () => {};
	const gate = () =>
		new Promise<void>((resolve, reject) => (release = (fail) => (fail ? reject('no such part') : resolve())));

	function header(text: string): string {
		const id = nextId++;
		let head = 0;
		let tail = 0;
		if (kept) {
			const old = kept.text;
			const most = Math.min(old.length, text.length);
			while (head < most && old[head] === text[head]) head++;
			while (tail < most - head && old[old.length - 1 - tail] === text[text.length - 1 - tail]) tail++;
		}
		const built = kept !== null && head + tail >= partChars;
		const middle = built ? text.slice(head, text.length - tail) : text;
		const parts: string[] = [];
		for (let at = 0; at < middle.length; at += partChars) parts.push(middle.slice(at, at + partChars));
		held.set(id, parts);
		sent.push({ whole: !built, chars: middle.length });
		const base = built ? { base: kept!.id, keep: [head, tail] } : {};
		kept = { id, text };
		return JSON.stringify({ parts: { id, count: parts.length, value: true, ...base } });
	}

	function answer(message: string): string {
		const { command, args } = JSON.parse(message);
		if (command === 'get_list') return header(value);
		if (command === 'answer.part') {
			const parts = held.get(args.id)!;
			if (holdLast && args.index === parts.length - 1) return gate().then(() => parts[args.index]);
			return parts[args.index];
		}
		if (command === 'answer.forget') {
			kept = null;
			return '{"ok":null}';
		}
		return JSON.stringify({ error: `Command ${command} not found` });
	}

	const page: Record<string, unknown> = {
		webkit: {
			messageHandlers: {
				korvane: { postMessage: (message: string) => Promise.resolve().then(() => answer(message)) }
			}
		}
	};
	const frame = (step: () => void) => setTimeout(step, 0);
	new Function('window', 'requestAnimationFrame', 'cancelAnimationFrame', script)(page, frame, clearTimeout);
	return {
		bridge: page.korvane as Bridge,
		sent,
		release: (fail = false) => release(fail),
		set(list: unknown[]) {
			value = JSON.stringify(list);
		}
	};
}

// Long enough to be parsed in runs (runs of 2^18 characters, at least four of them).
const entry = (i: number, name = `Bericht ${i} über Ärger 😀`) => ({
	ts: 1_700_000_000_000 + i,
	name,
	status: i % 10 === 0 ? 'failed' : 'ok',
	slug: `bericht-${i}`,
	file: `/home/anna/Dokumente/Bericht ${i}.pdf`
});
const entries = (count: number) => Array.from({ length: count }, (_, i) => entry(count - i));

describe('long values over the bridge', () => {
	// Part lengths that put part boundaries at every place of the "},{" a run is cut before.
	it.each([4096, 4097, 4098, 65_537, 1 << 20])('arrive whole and are built on the kept one (parts of %i)', async (partChars) => {
		const program = start(partChars);
		let list = entries(9000);
		program.set(list);
		const first = (await program.bridge.invoke('get_list')) as unknown[];
		expect(first).toEqual(list);

		const changes: Array<[string, (list: ReturnType<typeof entries>) => ReturnType<typeof entries>]> = [
			['unchanged', (l) => l],
			['a newest entry more', (l) => [entry(9001), ...l]],
			['an oldest entry more', (l) => [...l, entry(0)]],
			['one renamed in the middle', (l) => l.map((e, i) => (i === 4500 ? { ...e, name: 'umbenannt ö漢' } : e))],
			['one gone', (l) => l.filter((_, i) => i !== 3000)]
		];
		let before = first;
		for (const [what, change] of changes) {
			list = change(list);
			program.set(list);
			const got = (await program.bridge.invoke('get_list')) as unknown[];
			expect(got, what).toEqual(list);
			expect(program.sent.at(-1)!.whole, what).toBe(false);
			// An entry far from the change is the object handed out before.
			const far = (l: unknown[]) => l.find((e) => (e as { slug: string }).slug === 'bericht-2500');
			expect(far(got), what).toBe(far(before));
			before = got;
		}
	});

	it('stay whole over many lists built one on the other', async () => {
		const program = start(1 << 20);
		let list = entries(9000);
		program.set(list);
		await program.bridge.invoke('get_list');
		for (let i = 0; i < 60; i++) {
			list = [entry(9001 + i), ...list];
			if (i % 7 === 3) list = list.map((e, j) => (j === 10 * i ? { ...e, status: 'ok' } : e));
			program.set(list);
			expect(await program.bridge.invoke('get_list')).toEqual(list);
		}
		expect(program.sent.filter((sent) => sent.whole)).toHaveLength(1);
	});

	it('parse whole when a text holds "},{" inside a string, also built on the kept one', async () => {
		const program = start(4097);
		let list = entries(9000).map((e) => ({ ...e, name: `${e.name} },{"status":"x"}` }));
		program.set(list);
		expect(await program.bridge.invoke('get_list')).toEqual(list);
		list = [entry(9001, 'neu },{'), ...list];
		program.set(list);
		expect(await program.bridge.invoke('get_list')).toEqual(list);
	});

	it.each([
		['arrives', false],
		['fails', true]
	])('parse the parts that came while the last one is on its way, which then %s', async (_, fail) => {
		const program = start(1 << 16, { holdLast: true });
		const list = entries(9000);
		program.set(list);
		const parse = vi.spyOn(JSON, 'parse');
		try {
			const got = program.bridge.invoke('get_list');
			got.catch(() => {});
			const itemsParsed = () =>
				parse.mock.results.reduce((sum, { value }) => sum + (Array.isArray(value) ? value.length : 0), 0);
			await waitFor(() => expect(itemsParsed()).toBeGreaterThan(list.length / 2));
			program.release(fail);
			if (fail) await expect(got).rejects.toBe('no such part');
			else expect(await got).toEqual(list);
		} finally {
			parse.mockRestore();
		}
	});

	it('come whole again after the page forgot what it kept', async () => {
		const program = start(4096);
		const list = entries(9000);
		program.set(list);
		await program.bridge.invoke('get_list');
		await program.bridge.invoke('answer.forget');
		expect(await program.bridge.invoke('get_list')).toEqual(list);
		expect(program.sent.map((sent) => sent.whole)).toEqual([true, true]);
	});
});
