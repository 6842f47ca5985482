import { describe, expect, it } from 'vitest';
import { cutLabel, edgeClass, mergeRelations, placeNeighbour } from '../../web/src/routes/_main/brain/graph';
import { GraphWalk } from '../../web/src/routes/_main/brain/graph.svelte';

const out = (slug: string, extra: Record<string, unknown> = {}) => ({ to: slug, ...extra });
const back = (slug: string) => ({ from: slug });

describe('mergeRelations', () => {
	it('puts links first, marks pages both ways once and leaves out the centre', () => {
		const { shown, more } = mergeRelations(
			{
				links: [out('rust', { to_title: 'Rust', type: 'concept' }), out('self'), out('go'), out('rust', { title: 'Rust 2' })],
				backlinks: { backlinks: [back('go'), back('anna'), back('self')] }
			},
			'self'
		);
		expect(shown).toEqual([
			{ slug: 'rust', title: 'Rust 2', dir: 'out' },
			{ slug: 'go', title: 'go', dir: 'both' },
			{ slug: 'anna', title: 'anna', dir: 'in' }
		]);
		expect(more).toBe(0);
		expect(shown.map((n) => edgeClass(n.dir))).toEqual(['edge', 'edge edge-both', 'edge edge-in']);
	});

	it.each([
		['a page that links to the centre twice', [], [back('anna'), back('anna')], 'in'],
		['a page the centre links to twice', [out('anna'), out('anna')], [], 'out'],
		['a link each way', [out('anna')], [back('anna')], 'both'],
		['a link each way, the backlink repeated', [out('anna')], [back('anna'), back('anna')], 'both']
	])('draws %s once, its direction given', (_name, links, backlinks, dir) => {
		expect(mergeRelations({ links, backlinks }, 'centre').shown).toEqual([{ slug: 'anna', title: 'anna', dir }]);
	});

	it('shows 18 of 25 neighbours and counts the rest', () => {
		const links = Array.from({ length: 25 }, (_, i) => out(`p${i}`));
		const { shown, more } = mergeRelations({ links, backlinks: [] }, 'centre');
		expect(shown.map((n) => n.slug)).toEqual(links.slice(0, 18).map((l) => l.to));
		expect(more).toBe(7);
		expect(mergeRelations(null, 'x')).toEqual({ shown: [], more: 0 });
	});
});

describe('layout', () => {
	const round = (n: number) => Math.round(n * 1000) / 1000;
	const places = (count: number) =>
		Array.from({ length: count }, (_, i) => placeNeighbour(i, count)).map((p) => [round(p.x), round(p.y), p.labelDy]);

	it('puts one neighbour straight above and four above, right, below and left', () => {
		expect(places(1)).toEqual([[380, 55, -19]]);
		expect(places(4)).toEqual([
			[380, 55, -19],
			[680, 240, -19],
			[380, 425, 30],
			[80, 240, -19]
		]);
	});

	it('goes clockwise around the ellipse for 18 and 25', () => {
		for (const count of [18, 25]) {
			const all = places(count);
			expect(all).toHaveLength(count);
			for (const [x, y] of all) expect(round(((x - 380) / 300) ** 2 + ((y - 240) / 185) ** 2)).toBe(1);
			// Clockwise from the top: the second neighbour is to the right of the first.
			expect(all[1][0]).toBeGreaterThan(380);
		}
		// Labels go below only for nodes more than 40 units below the centre.
		const p = places(18);
		expect(p.filter(([, y]) => y - 240 > 40).every(([, , dy]) => dy === 30)).toBe(true);
		expect(p.filter(([, y]) => y - 240 <= 40).every(([, , dy]) => dy === -19)).toBe(true);
	});

	it.each([
		['x'.repeat(25), 'x'.repeat(25)],
		['x'.repeat(26), 'x'.repeat(26)],
		['x'.repeat(27), `${'x'.repeat(25)}…`],
		['ä'.repeat(24) + '🦀🦀🦀', `${'ä'.repeat(24)}🦀…`]
	])('labels %s as %s', (title, label) => {
		expect(cutLabel(title)).toBe(label);
	});
});

describe('GraphWalk', () => {
	// Relation answers the test hands out by hand, in any order.
	function handLoader() {
		const waiting: Array<{ slug: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
		const load = (slug: string) => new Promise((resolve, reject) => waiting.push({ slug, resolve, reject }));
		const answer = (slug: string, links: string[]) => {
			const i = waiting.findIndex((w) => w.slug === slug);
			waiting.splice(i, 1)[0].resolve({ links: links.map((to) => ({ to })), backlinks: [] });
		};
		const fail = (slug: string, error: string) => {
			const i = waiting.findIndex((w) => w.slug === slug);
			waiting.splice(i, 1)[0].reject(error);
		};
		return { load, answer, fail, waiting };
	}
	const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

	it('walks two steps and back twice to the start, with no way back left', async () => {
		const hand = handLoader();
		const walk = new GraphWalk({ slug: 'start', title: 'Start' }, hand.load);
		const started = walk.start();
		hand.answer('start', ['a']);
		await started;
		const first = walk.visit({ slug: 'a', title: 'A' });
		hand.answer('a', ['b', 'start']);
		await first;
		const second = walk.visit({ slug: 'b', title: 'B' });
		hand.answer('b', []);
		await second;
		expect(walk.history.map((p) => p.slug)).toEqual(['start', 'a']);
		const backOnce = walk.back();
		hand.answer('a', ['b', 'start']);
		await backOnce;
		const backTwice = walk.back();
		hand.answer('start', ['a']);
		await backTwice;
		expect(walk.centre.slug).toBe('start');
		expect(walk.history).toEqual([]);
		expect(walk.shown.map((n) => n.slug)).toEqual(['a']);
	});

	it('keeps the centre and the way back when a neighbour fails to load', async () => {
		const hand = handLoader();
		const walk = new GraphWalk({ slug: 'start', title: 'Start' }, hand.load);
		const started = walk.start();
		hand.answer('start', ['a']);
		await started;
		const visit = walk.visit({ slug: 'a', title: 'A' });
		hand.fail('a', 'Seite nicht gefunden: a');
		await visit;
		expect(walk.error).toBe('Seite nicht gefunden: a');
		expect(walk.centre.slug).toBe('start');
		// Back has nothing to go to: the failed step never entered the history.
		expect(walk.history).toEqual([]);
	});

	it('names the start page when the first load fails', async () => {
		const hand = handLoader();
		const walk = new GraphWalk({ slug: 'start', title: 'Start' }, hand.load);
		const started = walk.start();
		hand.fail('start', 'kaputt');
		await started;
		expect([walk.centre.title, walk.error, walk.loading]).toEqual(['Start', 'kaputt', false]);
	});

	it('drops the answer for an older centre that arrives late', async () => {
		const hand = handLoader();
		const walk = new GraphWalk({ slug: 'start', title: 'Start' }, hand.load);
		const started = walk.start();
		hand.answer('start', ['a', 'b']);
		await started;
		void walk.visit({ slug: 'a', title: 'A' });
		void walk.visit({ slug: 'b', title: 'B' });
		hand.answer('b', ['x']);
		await flush();
		hand.answer('a', ['y']);
		await flush();
		expect(walk.centre.slug).toBe('b');
		expect(walk.shown.map((n) => n.slug)).toEqual(['x']);
		expect(walk.history.map((p) => p.slug)).toEqual(['start']);
	});
});
