import { afterEach, describe, expect, it, vi } from 'vitest';
import {
	ACTIVE_PROFILE_KEY,
	ALL,
	BrainBrowser,
	browserState,
	type BrowserServices
} from '../../web/src/routes/_main/brain/browser.svelte';
import { splitTimeline, tagsOfText } from '../../web/src/routes/_main/brain/editor.svelte';
import { BrainTools } from '../../web/src/routes/_main/brain/tools.svelte';
import { isTypeAheadKey, TypeAhead } from '../../web/src/routes/_main/brain/typeahead';
import { bucketCounts, rowKey, tagCounts } from '$lib/pages';
import { fakeBridge as sharedFakeBridge } from './fake_bridge';

type Answer = (args: Record<string, unknown>) => unknown;

function fakeBridge(answers: Record<string, Answer>) {
	const bridge = sharedFakeBridge(answers);
	const calls = (command: string) =>
		bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
	return { bridge, calls };
}

function services(stored: Record<string, string> = {}, confirmAnswer = true) {
	const items = new Map(Object.entries(stored));
	const asked: string[] = [];
	const made: BrowserServices = {
		storage: { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) },
		confirm: (text) => {
			asked.push(text);
			return confirmAnswer;
		},
		os: () => 'linux'
	};
	return { made, items, asked };
}

const profiles = [
	{ id: 'gbrain-default', name: 'Privat' },
	{ id: 'arbeit', name: 'Arbeit' }
];
const pages = (list: unknown[]) => list;
const federated = (byProfile: Record<string, unknown[]>) =>
	Object.entries(byProfile).map(([profile, list]) => ({
		profile,
		name: profiles.find((p) => p.id === profile)?.name ?? profile,
		ok: true,
		answer: JSON.stringify(list)
	}));

const basic: Record<string, Answer> = {
	brain_list_pages: () => pages([{ slug: 'anna', title: 'Anna', type: 'person', tags: ['kunde'] }]),
	brain_get_page: ({ slug }) => JSON.stringify({ title: String(slug).toUpperCase(), content: 'Text' }),
	brain_relations: () => ({ links: [], backlinks: [] }),
	brain_facts: () => ({ facts: [] }),
	brain_trajectory: () => ({ points: [] })
};

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
	vi.unstubAllGlobals();
	browserState.activeFacet = 'all';
	browserState.activeTag = null;
	browserState.activeProfile = null;
});

describe('choosing the brain', () => {
	it.each([
		{ name: 'a stored brain that still exists', stored: 'arbeit', list: profiles, expected: 'arbeit' },
		{ name: 'all brains', stored: ALL, list: profiles, expected: ALL },
		{ name: 'a removed brain gives the default', stored: 'weg', list: profiles, expected: 'gbrain-default' },
		{ name: 'one profile always gives the default', stored: 'arbeit', list: profiles.slice(1), expected: 'gbrain-default' },
		{ name: 'nothing stored', stored: null, list: profiles, expected: 'gbrain-default' }
	])('starts with $name', async ({ stored, list, expected }) => {
		const fake = fakeBridge({ ...basic, brain_list_pages_all: () => [] });
		browserState.activeProfile = stored;
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(list, 'gbrain-default');
		expect(browser.active).toBe(expected);
		expect(fake.calls(expected === ALL ? 'brain_list_pages_all' : 'brain_list_pages')).toHaveLength(1);
	});

	it('writes a chosen brain to local storage and closes the page', async () => {
		fakeBridge(basic);
		const { made, items } = services();
		const browser = new BrainBrowser(made);
		await browser.setProfiles(profiles, 'gbrain-default');
		await browser.select(browser.list[0]);
		await browser.chooseBrain('arbeit');
		expect([browser.active, browserState.activeProfile, items.get(ACTIVE_PROFILE_KEY)]).toEqual(['arbeit', 'arbeit', 'arbeit']);
		expect(browser.selected).toBeNull();
	});

	it('clears a tag filter that no page carries after a reload, and keeps one that some page has', async () => {
		let tags = ['kunde'];
		fakeBridge({ ...basic, brain_list_pages: () => [{ slug: 'anna', title: 'Anna', tags }] });
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		browser.toggleTag('kunde');
		await browser.loadList();
		expect(browserState.activeTag).toBe('kunde');
		tags = [];
		await browser.loadList();
		expect(browserState.activeTag).toBeNull();
	});

	it('shows a failed list as its error and an empty list', async () => {
		fakeBridge({ ...basic, brain_list_pages: () => { throw 'Brain nicht erreichbar'; } });
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		expect([browser.list, browser.listError, browser.listLoading]).toEqual([[], 'Brain nicht erreichbar', false]);
	});
});

describe('all brains', () => {
	it('lists one slug per brain, sends page actions to the row brain and leaves tags alone', async () => {
		const fake = fakeBridge({
			...basic,
			brain_list_pages_all: () =>
				federated({ 'gbrain-default': [{ slug: 'plan', title: 'Plan', tags: ['x'] }], arbeit: [{ slug: 'plan', title: 'Plan' }] })
		});
		browserState.activeProfile = ALL;
		browserState.activeTag = 'y';
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		expect(browser.visible.map(rowKey)).toEqual(['gbrain-default/plan', 'arbeit/plan']);
		expect(browser.filtered).toBe(false);
		await browser.select(browser.visible[1]);
		expect(fake.calls('brain_get_page')).toEqual([{ profile: 'arbeit', slug: 'plan' }]);
		expect(browser.pageBrain(null)).toBe('gbrain-default');
	});
});

describe('selecting and opening', () => {
	it('drops a page that arrives after the selection moved on', async () => {
		const waiting = new Map<string, (text: string) => void>();
		fakeBridge({
			...basic,
			brain_list_pages: () => [{ slug: 'a', title: 'A' }, { slug: 'b', title: 'B' }],
			brain_get_page: ({ slug }) => new Promise((resolve) => waiting.set(String(slug), resolve))
		});
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		const first = browser.select(browser.list[0]);
		const second = browser.select(browser.list[1]);
		waiting.get('b')?.(JSON.stringify({ content: 'Bee' }));
		await second;
		waiting.get('a')?.(JSON.stringify({ content: 'Ah' }));
		await first;
		expect([browser.selected?.slug, browser.page?.body]).toEqual(['b', 'Bee']);
	});

	it.each([
		{
			name: 'the page itself',
			answers: {},
			expected: { selected: 'anna', filter: '', content: false, error: '' }
		},
		{
			name: 'the first page a search finds',
			answers: {
				brain_get_page: ({ slug }: Record<string, unknown>) => {
					if (slug !== 'ada') throw 'Seite nicht gefunden';
					return JSON.stringify({ content: 'Ada' });
				},
				brain_list_pages: ({ query }: Record<string, unknown>) =>
					query === '' ? [] : [{ slug: 'ada', title: 'Ada Lovelace' }, { slug: 'ada-2', title: 'Ada' }]
			},
			expected: { selected: 'ada', filter: '', content: false, error: '' }
		},
		{
			name: 'a content search when nothing is found',
			answers: {
				brain_get_page: () => {
					throw 'Seite nicht gefunden';
				},
				brain_list_pages: () => []
			},
			expected: { selected: undefined, filter: 'Ada Lovelace', content: true, error: '' }
		},
		{
			name: 'the search failure in the preview',
			answers: {
				brain_get_page: () => {
					throw 'Seite nicht gefunden';
				},
				brain_list_pages: ({ query }: Record<string, unknown>) => {
					if (query !== '') throw 'Suche kaputt';
					return [];
				}
			},
			expected: { selected: 'Ada Lovelace', filter: '', content: false, error: 'Suche kaputt' }
		}
	])('opens a reference as $name', async ({ answers, expected }) => {
		const fake = fakeBridge({ ...basic, ...(answers as Record<string, Answer>) });
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		await browser.openReference(expected.selected === 'anna' ? ' anna ' : ' Ada Lovelace ');
		await flush();
		expect({
			selected: browser.selected?.slug,
			filter: browser.filterText,
			content: browser.contentMode,
			error: browser.pageError
		}).toEqual(expected);
		if (expected.content) expect(fake.calls('brain_list_pages').at(-1)).toEqual({ profile: 'gbrain-default', query: 'Ada Lovelace' });
	});

	it('handles every open request, also the same page twice, in the brain it names', async () => {
		const fake = fakeBridge(basic);
		const browser = new BrainBrowser(services().made);
		const shown = browser.setProfiles(profiles, 'gbrain-default');
		const first = browser.handleRequest({ ref: 'anna', profile: 'arbeit', seq: 1 });
		await shown;
		await first;
		expect([browser.active, browser.selected?.slug]).toEqual(['arbeit', 'anna']);
		await browser.select({ slug: 'other', title: 'Other', tags: [] });
		await browser.handleRequest({ ref: 'anna', profile: 'arbeit', seq: 1 });
		expect(browser.selected?.slug).toBe('other');
		await browser.handleRequest({ ref: 'anna', profile: 'arbeit', seq: 2 });
		expect(browser.selected?.slug).toBe('anna');
		await browser.handleRequest({ ref: 'anna', profile: 'unbekannt', seq: 3 });
		expect(browser.active).toBe('arbeit');
		expect(fake.calls('brain_get_page').map((a) => a.profile)).toEqual(['arbeit', 'arbeit', 'arbeit', 'arbeit']);
	});
});

describe('editor', () => {
	it('edits without the timeline zone and saves only the part before it', async () => {
		const body = 'Oben\n\n  \n<!-- timeline -->\n- 2026: etwas\n\n';
		const fake = fakeBridge({
			...basic,
			brain_get_page: () => JSON.stringify({ title: 'Anna', type: 'person', tags: ['a', 'b'], content: body }),
			brain_update_page: () => ({ ok: true })
		});
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		await browser.select(browser.list[0]);
		browser.editor.open();
		expect(browser.editor.state).toMatchObject({ body: 'Oben', timeline: '<!-- timeline -->\n- 2026: etwas', tags: 'a, b', type: 'person' });
		browser.editor.state!.title = '   ';
		browser.editor.state!.tags = ' a, , neu ,';
		await browser.editor.save();
		expect(fake.calls('brain_update_page')).toEqual([
			{ profile: 'gbrain-default', payload: { slug: 'anna', title: 'anna', type: 'person', tags: ['a', 'neu'], content: 'Oben' } }
		]);
		expect(browser.editor.state).toBeNull();
		expect(browser.list[0].title).toBe('anna');
	});

	it('asks before discarding a change, and only then', async () => {
		fakeBridge(basic);
		const { made, asked } = services({}, false);
		const browser = new BrainBrowser(made);
		await browser.setProfiles(profiles, 'gbrain-default');
		await browser.select(browser.list[0]);
		browser.editor.open();
		expect(browser.editor.close()).toBe(true);
		expect(asked).toEqual([]);
		browser.editor.open();
		browser.editor.state!.tags = 'kunde, neu';
		expect(browser.editor.close()).toBe(false);
		expect(asked).toEqual(['Ungespeicherte Änderungen verwerfen?']);
		expect(browser.editor.state).not.toBeNull();
	});

	it('a page asked for from elsewhere, or a link, asks before an edit is dropped; kept, nothing opens', async () => {
		const fake = fakeBridge(basic);
		for (const [name, open] of [
			['an open request in another brain', (b: BrainBrowser, seq: number) => b.handleRequest({ ref: 'plan', profile: 'arbeit', seq })],
			['a link of the page', (b: BrainBrowser) => b.openReference('plan')]
		] as const) {
			for (const discard of [false, true]) {
				browserState.activeProfile = null;
				const { made, asked } = services({}, discard);
				const browser = new BrainBrowser(made);
				await browser.setProfiles(profiles, 'gbrain-default');
				await browser.select(browser.list[0]);
				browser.editor.open();
				browser.editor.state!.body = 'Neu geschrieben';
				await open(browser, discard ? 2 : 1);
				expect(asked, name).toEqual(['Ungespeicherte Änderungen verwerfen?']);
				if (discard) {
					expect(browser.editor.state, name).toBeNull();
					expect(browser.selected?.slug, name).toBe('plan');
				} else {
					expect(browser.editor.state?.body, name).toBe('Neu geschrieben');
					expect([browser.active, browser.selected?.slug], name).toEqual(['gbrain-default', 'anna']);
				}
			}
		}
		expect(fake.calls('brain_get_page').filter((a) => a.slug === 'plan').length).toBe(2);
	});

	it('keeps the editor open with the error of a failed save', async () => {
		fakeBridge({ ...basic, brain_update_page: () => { throw 'Schreiben fehlgeschlagen'; } });
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		await browser.select(browser.list[0]);
		browser.editor.open();
		await browser.editor.save();
		expect([browser.editor.state?.error, browser.editor.state?.saving]).toEqual(['Schreiben fehlgeschlagen', false]);
	});

	it.each([
		['no marker', 'a\n\n', { editable: 'a\n\n', timeline: '' }],
		['a marker first', '<!-- timeline -->x', { editable: '', timeline: '<!-- timeline -->x' }],
		['two markers', 'a <!-- timeline --> b <!-- timeline --> c ', { editable: 'a', timeline: '<!-- timeline --> b <!-- timeline --> c' }]
	])('splits a body with %s', (_name, body, expected) => {
		expect(splitTimeline(body)).toEqual(expected);
	});

	it('reads tags from text', () => {
		expect(tagsOfText(' x,,y , z ')).toEqual(['x', 'y', 'z']);
	});
});

describe('the sidebar after a page action', () => {
	// Two pages tagged "kunde"; the action is on Anna, filtered by that tag where it says so.
	const twoPages: Record<string, Answer> = {
		...basic,
		brain_list_pages: () => [
			{ slug: 'anna', title: 'Anna', type: 'person', tags: ['kunde'] },
			{ slug: 'ben', title: 'Ben', type: 'person', tags: ['kunde'] }
		],
		brain_add_tag: () => ({ ok: true }),
		brain_remove_tag: () => ({ ok: true }),
		brain_update_page: () => ({ ok: true })
	};
	const cases: Array<{
		name: string;
		act: (browser: BrainBrowser) => Promise<void>;
		tags: Array<{ tag: string; count: number }>;
		buckets?: string[];
	}> = [
		{
			name: 'a tag added',
			act: async (browser) => {
				browser.actions.tag.input = 'neu';
				await browser.actions.addTag();
			},
			tags: [
				{ tag: 'kunde', count: 2 },
				{ tag: 'neu', count: 1 }
			]
		},
		{
			name: 'a tag removed',
			act: (browser) => browser.actions.removeTag('kunde'),
			tags: [{ tag: 'kunde', count: 1 }]
		},
		{
			name: 'type and tags saved in the editor',
			act: async (browser) => {
				browser.editor.open();
				browser.editor.state!.type = 'company';
				browser.editor.state!.tags = 'lieferant';
				await browser.editor.save();
			},
			tags: [
				{ tag: 'kunde', count: 1 },
				{ tag: 'lieferant', count: 1 }
			],
			buckets: ['person', 'company']
		}
	];

	it.each(cases)('counts $name at once', async ({ act, tags, buckets }) => {
		fakeBridge(twoPages);
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		await browser.select(browser.list[0]);
		await act(browser);
		expect(tagCounts(browser.list, browser.collator)).toEqual(tags);
		if (buckets) expect(bucketCounts(browser.list).map((b) => b.bucket)).toEqual(buckets);
	});

	it('lets go of a tag filter once no page carries the tag', async () => {
		fakeBridge({ ...twoPages, brain_list_pages: () => [{ slug: 'anna', title: 'Anna', tags: ['kunde'] }] });
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		browserState.activeTag = 'kunde';
		await browser.select(browser.list[0]);
		await browser.actions.removeTag('kunde');
		expect(browserState.activeTag).toBeNull();
		expect(browser.visible.map((r) => r.slug)).toEqual(['anna']);
	});
});

describe('page actions', () => {
	it('merges into a candidate of the same brain and drops the page from list and content results', async () => {
		const fake = fakeBridge({
			...basic,
			brain_list_pages: () => [
				{ slug: 'anna', title: 'Anna' },
				{ slug: 'anna-b', title: 'Anna B' },
				{ slug: 'ben', title: 'Ben' }
			],
			brain_merge_pages: () => ({ ok: true })
		});
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		await browser.select(browser.list[0]);
		browser.actions.merge.open = true;
		browser.actions.merge.input = ' ANNA ';
		expect(browser.actions.mergeCandidates.map((r) => r.slug)).toEqual(['anna-b']);
		await browser.actions.mergeInto(browser.actions.mergeCandidates[0]);
		expect(fake.calls('brain_merge_pages')).toEqual([{ profile: 'gbrain-default', source: 'anna', target: 'anna-b' }]);
		expect([browser.selected, browser.list.map((r) => r.slug)]).toEqual([null, ['anna-b', 'ben']]);
	});

	it('adds a tag once, reloads relations after a link change and shows failures beside them', async () => {
		let links: unknown[] = [];
		const fake = fakeBridge({
			...basic,
			brain_relations: () => ({ links, backlinks: [{ from: 'ben' }] }),
			brain_add_tag: () => ({ ok: true }),
			brain_add_link: ({ to }) => {
				if (to === 'nope') throw 'Seite nicht gefunden: nope';
				links = [{ to }];
				return { ok: true };
			},
			brain_remove_link: () => ({ ok: true })
		});
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'gbrain-default');
		await browser.select(browser.list[0]);
		await flush();
		browser.actions.tag.open = true;
		browser.actions.tag.input = ' neu ';
		await browser.actions.addTag();
		browser.actions.tag.input = 'neu';
		await browser.actions.addTag();
		expect(browser.page?.tags).toEqual(['neu']);
		browser.actions.link.input = 'nope';
		await browser.actions.addLink();
		expect(browser.actions.link.error).toBe('Seite nicht gefunden: nope');
		browser.actions.link.input = ' rust ';
		await browser.actions.addLink();
		expect([browser.actions.link.error, browser.links?.map((r) => r.slug)]).toEqual(['', ['rust']]);
		await browser.actions.removeLink(browser.backlinks![0], 'backlink');
		expect(fake.calls('brain_remove_link')).toEqual([{ profile: 'gbrain-default', from: 'ben', to: 'anna' }]);
	});
});

describe('tools', () => {
	it('restores one trash entry at a time and reloads the list', async () => {
		let release: () => void = () => {};
		const fake = fakeBridge({
			...basic,
			brain_trash: () => [{ slug: 'a', title: '', deleted_at: '2026-01-01T10:00:00Z' }, { slug: 'b', title: 'B' }],
			brain_restore_page: () => new Promise<void>((resolve) => (release = resolve))
		});
		const browser = new BrainBrowser(services().made);
		const tools = new BrainTools(browser);
		await browser.setProfiles(profiles, 'gbrain-default');
		await tools.openTrash();
		const first = tools.restore(tools.trashEntries[0]);
		await tools.restore(tools.trashEntries[1]);
		expect(fake.calls('brain_restore_page')).toHaveLength(1);
		release();
		await first;
		expect(tools.trashEntries.map((e) => e.slug)).toEqual(['b']);
		expect(fake.calls('brain_list_pages')).toHaveLength(2);
	});

	it('dry-runs and applies the title clean-up, counting 0 without a number', async () => {
		const fake = fakeBridge({
			...basic,
			backfill_titles: ({ dryRun }) => (dryRun ? { candidates: 2, samples: [{ slug: 'x', old: 'x', new: 'X' }] } : {})
		});
		const browser = new BrainBrowser(services().made);
		const tools = new BrainTools(browser);
		await browser.setProfiles(profiles, 'gbrain-default');
		await tools.backfillDryRun();
		expect(tools.backfillPanel).toEqual({ candidates: 2, samples: [{ slug: 'x', old: 'x', new: 'X' }] });
		await tools.backfillApply();
		expect([tools.backfillPanel, tools.backfillDone]).toEqual([null, 0]);
		expect(fake.calls('backfill_titles')).toEqual([
			{ profile: 'gbrain-default', dryRun: true },
			{ profile: 'gbrain-default', dryRun: false }
		]);
	});

	it('keeps one page of a pair and drops every pair of the merged page', async () => {
		const fake = fakeBridge({
			...basic,
			brain_list_pages: () => [
				{ slug: 'max-mustermann', title: 'Max Mustermann', type: 'person' },
				{ slug: 'max-mustermann-2', title: 'Max', type: 'person' },
				{ slug: 'mustermann-max', title: 'Mustermann, Max', type: 'person' },
				{ slug: 'max-mustermann-3', title: 'M.', type: 'person' }
			],
			brain_merge_pages: () => ({ ok: true })
		});
		const store = services();
		const browser = new BrainBrowser(store.made);
		const tools = new BrainTools(browser);
		await browser.setProfiles(profiles, 'gbrain-default');
		tools.openDedup();
		expect(tools.pairs.length).toBe(4);
		const pair = tools.pairs.find((p) => p.a.slug === 'max-mustermann' && p.b.slug === 'max-mustermann-2')!;
		await tools.keep(pair, pair.b);
		expect(fake.calls('brain_merge_pages')).toEqual([
			{ profile: 'gbrain-default', source: 'max-mustermann', target: 'max-mustermann-2' }
		]);
		expect(tools.pairs.map((p) => `${p.a.slug}+${p.b.slug}`)).toEqual(['max-mustermann-2+max-mustermann-3']);
		tools.dismiss(tools.pairs[0]);
		expect(store.items.get('korvane-dedup-dismissed:gbrain-default')).toBe('["max-mustermann-2::max-mustermann-3"]');
		tools.openDedup();
		expect(tools.pairs).toEqual([]);
	});
});

describe('late answers', () => {
	/** An answer held until the test gives it. */
	function held() {
		const waiting = new Map<string, (value: unknown) => void>();
		const answer = (key: string) => new Promise((resolve) => waiting.set(key, resolve));
		const give = (key: string, value: unknown) => waiting.get(key)?.(value);
		return { answer, give };
	}

	it('show the list asked for last when the one asked for before answers after it', async () => {
		const { answer, give } = held();
		let asked = 0;
		fakeBridge({ ...basic, brain_list_pages: () => answer(String((asked += 1))) });
		const browser = new BrainBrowser(services().made);
		const shown = browser.setProfiles(profiles, 'gbrain-default');
		const again = browser.loadList();
		give('2', [{ slug: 'neu', title: 'Neu' }]);
		await again;
		give('1', [{ slug: 'alt', title: 'Alt' }]);
		await shown;
		expect([browser.list.map((row) => row.slug), browser.listLoading]).toEqual([['neu'], false]);
	});

	it('make no more of a long list once the view is left, and show none of it', async () => {
		let read = 0;
		// Items that count how often they are read.
		const long = Array.from({ length: 3000 }, (_, i) => ({
			get slug() {
				read += 1;
				return `seite-${i}`;
			},
			title: `Seite ${i}`,
			tags: []
		}));
		fakeBridge({ ...basic, brain_list_pages: () => long });
		const browser = new BrainBrowser(services().made);
		const shown = browser.setProfiles(profiles.slice(0, 1), 'gbrain-default');
		browser.leave();
		await shown;
		expect([browser.list, browser.listError, read]).toEqual([[], '', 0]);
	});

	it('never open a dossier over another page, which shows its own dossier button meanwhile', async () => {
		const { answer, give } = held();
		fakeBridge({
			...basic,
			brain_list_pages: () => [{ slug: 'a', title: 'A' }, { slug: 'b', title: 'B' }],
			brain_dossier: ({ name }) => answer(String(name))
		});
		const browser = new BrainBrowser(services().made);
		const tools = new BrainTools(browser);
		await browser.setProfiles(profiles, 'gbrain-default');
		await browser.select(browser.list[0]);
		const asked = tools.runDossier();
		expect(tools.dossierRunning).toBe(true);
		await browser.select(browser.list[1]);
		expect(tools.dossierRunning).toBe(false);
		give('A', JSON.stringify({ name: 'A', answer: 'Über A' }));
		await asked;
		expect([browser.selected?.slug, tools.dossier]).toEqual(['b', null]);

		// Back on the page it was asked for, a dossier that arrives there opens.
		const again = tools.runDossier();
		await browser.select(browser.list[0]);
		await browser.select(browser.list[1]);
		give('B', JSON.stringify({ name: 'B', answer: 'Über B' }));
		await again;
		expect(tools.dossier?.answer).toBe('Über B');
	});

	it('drop a dossier failure of a page the user has left', async () => {
		const { answer, give } = held();
		fakeBridge({
			...basic,
			brain_list_pages: () => [{ slug: 'a', title: 'A' }, { slug: 'b', title: 'B' }],
			brain_dossier: () => answer('A').then((reason) => Promise.reject(reason))
		});
		const browser = new BrainBrowser(services().made);
		const tools = new BrainTools(browser);
		await browser.setProfiles(profiles, 'gbrain-default');
		await browser.select(browser.list[0]);
		const asked = tools.runDossier();
		await browser.select(browser.list[1]);
		give('A', 'Es läuft bereits eine Frage');
		await asked;
		expect(tools.dossierError).toBe('');
	});

	it.each([
		['the results', (give: (key: string, value: unknown) => void) => give('arbeit', [{ slug: 'alt', title: 'Alt' }])],
		['a failure', (give: (key: string, value: unknown) => void) => give('arbeit', Symbol.for('fail'))]
	])('drop %s of a content search in a brain the user has left', async (_name, answerIt) => {
		const { answer, give } = held();
		fakeBridge({
			...basic,
			brain_list_pages: async ({ profile, query }) => {
				if (query === '') return [{ slug: `liste-${profile}`, title: 'Vertragsliste' }];
				const value = await answer(String(profile));
				if (value === Symbol.for('fail')) throw 'Suche kaputt';
				return value;
			}
		});
		const browser = new BrainBrowser(services().made);
		await browser.setProfiles(profiles, 'arbeit');
		browser.setFilter('Vertrag');
		const searching = browser.searchContent();
		await browser.chooseBrain('gbrain-default');
		expect(browser.contentSearching).toBe(false);
		answerIt(give);
		await searching;
		expect({
			content: browser.contentMode,
			results: browser.contentResults,
			error: browser.listError,
			shown: browser.visible.map((row) => row.slug)
		}).toEqual({ content: false, results: [], error: '', shown: ['liste-gbrain-default'] });
	});
});

describe('type-ahead', () => {
	it('joins keys typed within 700 ms and starts anew after a pause', () => {
		const typed = new TypeAhead();
		expect(typed.push('A', 1000, 'de')).toBe('a');
		expect(typed.push('b', 1700, 'de')).toBe('ab');
		expect(typed.push('c', 2401, 'de')).toBe('c');
		expect(typed.push('İ', 2500, 'tr')).toBe('ci');
	});

	it.each([
		[{ key: 'a', ctrlKey: false, metaKey: false, altKey: false }, true],
		[{ key: 'ä', ctrlKey: false, metaKey: false, altKey: false }, true],
		[{ key: 'f', ctrlKey: true, metaKey: false, altKey: false }, false],
		[{ key: 'x', ctrlKey: false, metaKey: true, altKey: false }, false],
		[{ key: 'x', ctrlKey: false, metaKey: false, altKey: true }, false],
		[{ key: 'ArrowDown', ctrlKey: false, metaKey: false, altKey: false }, false],
		[{ key: ' ', ctrlKey: false, metaKey: false, altKey: false }, false]
	])('takes %j as a type-ahead key: %s', (event, expected) => {
		expect(isTypeAheadKey(event)).toBe(expected);
	});
});
