// @vitest-environment jsdom
// Repeated values in what the engine answers or the settings file holds: two profiles with one
// id, a tag twice, two facts or versions with one id. A keyed list throws on a repeated key and
// the whole view stays empty; every view must show such data, each entry once per occurrence.
import { describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick } from 'svelte';
import SettingsView from '../../web/src/routes/_main/settings/SettingsView.svelte';
import Dashboard from '../../web/src/routes/_main/dashboard/Dashboard.svelte';
import ChatView from '../../web/src/routes/_main/chat/ChatView.svelte';
import BrainView from '../../web/src/routes/_main/brain/BrainView.svelte';
import HistoryView from '../../web/src/routes/_main/history/HistoryView.svelte';
import Attachments from '../../web/src/routes/meeting/Attachments.svelte';
import type { MeetingPage } from '../../web/src/routes/meeting/meeting.svelte';
import { distinctKeys } from '$lib/listkeys';
import type { GbrainProfile, HistoryEntry, Settings } from '$lib/types';
import { fakeBridge } from './fake_bridge';
import { viewTarget } from './view_target';

const profile = (id: string, name: string) => ({ id, name, url: '', token: '' }) as unknown as GbrainProfile;
const twins = [profile('privat', 'Privat'), profile('privat', 'Privat (Kopie)'), profile('arbeit', 'Arbeit')];

const place = viewTarget('de', () => vi.unstubAllGlobals());

/** Lets the views' loads and their repaints run. */
async function settle() {
	for (let round = 0; round < 20; round += 1) {
		await tick();
		await new Promise((resolve) => setTimeout(resolve, 0));
	}
	flushSync();
}

const all = (selector: string) => [...place.target.querySelectorAll<HTMLElement>(selector)];
const texts = (selector: string) => all(selector).map((element) => element.textContent?.trim() ?? '');

describe('distinctKeys', () => {
	it.each([
		['unique keys stay as they are', ['a', 'b', 'c'], ['a', 'b', 'c']],
		['a repeat gets its occurrence', ['a', 'a', 'a'], ['a', 'a\u00002', 'a\u00003']],
		['a key that looks like a repeat stays apart', ['a\u00002', 'a', 'a'], ['a\u00002', 'a', 'a\u00003']],
		['missing and odd keys become texts', [undefined, undefined, 7, '7'], ['undefined', 'undefined\u00002', '7', '7\u00002']]
	])('%s', (_name, ids, keys) => {
		const found = distinctKeys(ids, (id) => id);
		expect(found).toEqual(keys);
		expect(new Set(found).size).toBe(ids.length);
	});
});

describe('the settings view with repeated entries', () => {
	const endpoint = (id: string, name: string) => ({ id, name, provider: 'openai', base_url: '', api_key: '', auth_token: '', model: '' });
	const report = (id: string, name: string) => ({ id, name, kind: 'question', question: 'Was ist neu?', enabled: false });

	function open(record: Partial<Settings>) {
		const saved: Settings[] = [];
		fakeBridge({
			get_settings: () => ({ gbrain_profiles: [], default_gbrain: '', ...record }),
			save_settings: ({ settings }) => void saved.push(settings as Settings)
		});
		place.view = mount(SettingsView, { target: place.target, props: { onSaved: () => {} } });
		return saved;
	}

	it.each([
		['two brain profiles with one id', { gbrain_profiles: twins, default_gbrain: 'privat' }, '.card.profile', 3],
		['two AI endpoints with one id', { ai_endpoints: [endpoint('e1', 'Eins'), endpoint('e1', 'Zwei')] }, '.card.endpoint', 2],
		['two reports with one id', { scheduled_reports: [report('r1', 'Montag'), report('r1', 'Freitag')] }, '.card.report', 2],
		[
			'two draft templates with one id',
			{ draft_templates: [{ id: 'd1', label: 'Angebot', body: '' }, { id: 'd1', label: 'Absage', body: '' }] },
			'.card.draft-template',
			2
		],
		[
			'two watched folders with one path',
			{ watch_folders: [{ path: '/home/u/Eingang', auto_push: false }, { path: '/home/u/Eingang', auto_push: true }] },
			'.watch-folders > li',
			2
		]
	])('shows %s, every other section too', async (_name, record, selector, count) => {
		open(record as Partial<Settings>);
		await settle();
		expect(all(selector)).toHaveLength(count);
		expect(place.target.querySelector('[data-section="watch-folders"]')).not.toBeNull();
		expect(place.target.querySelector('[data-section="profiles"]')).not.toBeNull();
		expect(place.target.querySelector('.settings-footer')).not.toBeNull();
	});

	it.each([
		['.card.report', 'scheduled_reports', { scheduled_reports: [report('r1', 'Montag'), report('r1', 'Freitag')] }, 'name', 'Montag'],
		[
			'.card.draft-template',
			'draft_templates',
			{ draft_templates: [{ id: 'd1', label: 'Angebot', body: '' }, { id: 'd1', label: 'Absage', body: '' }] },
			'label',
			'Angebot'
		]
	])('removes only the %s it is asked to when two share an id', async (selector, field, record, name, kept) => {
		const saved = open(record as Partial<Settings>);
		await settle();
		all(selector)[1].querySelector<HTMLButtonElement>('button.remove')!.click();
		flushSync();
		expect(all(selector)).toHaveLength(1);
		// The footer's save writes what the view shows.
		place.target.querySelector<HTMLButtonElement>('.settings-footer button.save')!.click();
		await settle();
		const stored = saved.at(-1) as unknown as Record<string, Array<Record<string, string>>>;
		expect(stored[field].map((entry) => entry[name])).toEqual([kept]);
	});
});

describe('the dashboard and the chat with repeated ids', () => {
	it('lists two follow-ups with one id and both brains of one id in the ask panel', async () => {
		fakeBridge({
			get_settings: () => ({ default_gbrain: 'privat', gbrain_profiles: twins }),
			followups_list: () => [
				{ id: 'f1', due: '', text: 'Angebot nachfassen' },
				{ id: 'f1', due: '', text: 'Rechnung prüfen' }
			]
		});
		place.view = mount(Dashboard, {
			target: place.target,
			props: { history: [{ id: 0, ts: Date.now(), status: 'ok', name: 'a.md' }], profiles: twins, defaultProfile: 'privat', onOpenEntry: () => {}, onShowHistory: () => {}, onOpenNote: () => {} }
		});
		await settle();
		expect(texts('.card.followups .text')).toEqual(['Angebot nachfassen', 'Rechnung prüfen']);
		expect(texts('.card.ask select option').slice(1)).toEqual(['Privat', 'Privat (Kopie)', 'Arbeit']);
	});

	it('offers both brains of one id in the chat', async () => {
		fakeBridge({ get_settings: () => ({ default_gbrain: 'privat', gbrain_profiles: twins }) });
		place.view = mount(ChatView, { target: place.target, props: { profiles: twins, defaultProfile: 'privat', dropped: [], onOpenNote: () => {} } });
		await settle();
		expect(texts('select option').slice(1)).toEqual(['Privat', 'Privat (Kopie)', 'Arbeit']);
	});
});

describe('the brain view with repeated values', () => {
	const pageText = JSON.stringify({ title: 'Kunde A', type: 'company', tags: ['kunde', 'kunde', 'b2b'], content: 'Der **Kunde** A.' });

	function open(answers: Record<string, (args: Record<string, unknown>) => unknown>, profiles = twins.slice(0, 1)) {
		const bridge = fakeBridge({
			brain_list_pages: () => ({ pages: [{ slug: 'kunde-a', title: 'Kunde A', type: 'company', tags: ['kunde', 'kunde'] }] }),
			brain_get_page: () => pageText,
			brain_relations: () => ({ links: [], backlinks: [] }),
			brain_facts: () => ({ facts: [] }),
			brain_trajectory: () => ({ points: [] }),
			...answers
		});
		place.view = mount(BrainView, {
			target: place.target,
			props: { profiles, defaultGbrain: 'privat', request: { ref: 'kunde-a', seq: 1 }, os: 'linux' }
		});
		return bridge;
	}

	it('previews a page whose tags repeat, one chip per tag, with its body', async () => {
		open({});
		await settle();
		expect(all('[data-testid="page-tags"] .bb-chip[data-tag]').map((chip) => chip.dataset.tag)).toEqual(['kunde', 'b2b']);
		expect(place.target.querySelector('[data-testid="page-body"]')?.textContent).toContain('Kunde');
		// The sidebar counts pages, not repeats within one.
		expect(texts('.bb-tags button')).toEqual(['#kunde1']);
	});

	it('shows two facts with one id, each line', async () => {
		open({ brain_facts: () => ({ facts: [{ id: 4, fact: 'Sitz in Graz' }, { id: 4, fact: 'Gegründet 1998' }] }) });
		await settle();
		expect(texts('[data-testid="facts"] li span')).toEqual(['Sitz in Graz', 'Gegründet 1998']);
		expect(place.target.querySelector('[data-testid="page-body"]')).not.toBeNull();
	});

	it('lists two versions with one id in the versions dialog', async () => {
		open({
			brain_versions: () => ({
				versions: [
					{ id: 9, snapshot_at: '2026-03-01T10:00:00Z', compiled_truth: 'Erste Fassung' },
					{ id: 9, snapshot_at: '2026-03-02T10:00:00Z', compiled_truth: 'Zweite Fassung' }
				]
			})
		});
		await settle();
		place.target.querySelector<HTMLButtonElement>('[data-action="versions"]')!.click();
		await settle();
		expect(texts('[data-version] .bb-excerpt')).toEqual(['Erste Fassung', 'Zweite Fassung']);
	});

	it('lists two brains of one id in the sidebar, and their pages once', async () => {
		const answer = JSON.stringify({ pages: [{ slug: 'kunde-a', title: 'Kunde A' }] });
		open(
			{
				brain_list_pages_all: () => [
					{ profile: 'privat', name: 'Privat', ok: true, answer },
					{ profile: 'privat', name: 'Privat (Kopie)', ok: true, answer }
				]
			},
			[...twins, profile('__all__', 'Alle?')]
		);
		await settle();
		expect(all('.bb-sidebar button[data-brain]').map((button) => button.textContent?.trim())).toEqual([
			'Alle Brains',
			'Privat',
			'Privat (Kopie)',
			'Arbeit',
			'Alle?'
		]);
		all('.bb-sidebar button[data-brain]')[0].click();
		await settle();
		// Both answers come from one brain: its page is listed once.
		expect(all('.bb-list tbody tr[data-slug]').map((row) => row.dataset.slug)).toEqual(['kunde-a']);
	});
});

describe('other lists fed with repeats', () => {
	it('shows the history filter when an entry has the status "all"', () => {
		const entries: HistoryEntry[] = [
			{ id: 0, ts: 0, status: 'all', name: 'a.md' },
			{ id: 1, ts: 0, status: 'ok', name: 'b.md' }
		];
		place.view = mount(HistoryView, {
			target: place.target,
			props: { entries, queued: [], retrying: [], brainNameOf: () => 'Privat', onSelect: () => {}, onRetry: async () => {} }
		});
		flushSync();
		expect(all('[role="group"] button')).toHaveLength(3);
	});

	it('lists two attachments of a restored draft that share an id', () => {
		const page = {
			attachments: [
				{ id: 3, name: 'a.pdf', path: '/t/a.pdf', status: 'ok', slug: 'a' },
				{ id: 3, name: 'b.pdf', path: '/t/b.pdf', status: 'ok', slug: 'b' }
			],
			chooseAttachments: () => {},
			removeAttachment: () => {}
		} as unknown as MeetingPage;
		place.view = mount(Attachments, { target: place.target, props: { page } });
		flushSync();
		expect(texts('li .name')).toEqual(['a.pdf', 'b.pdf']);
	});
});
