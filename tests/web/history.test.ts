import { describe, expect, it } from 'vitest';
import {
	distinctStatuses,
	entryProfile,
	filterEntries,
	isDeletable,
	menuPosition,
	rowTime
} from '$lib/history';
import { badgeOf } from '$lib/status';
import type { HistoryEntry } from '$lib/types';

const entry = (id: number, fields: Partial<HistoryEntry>): HistoryEntry => ({ id, ts: 0, status: 'ok', ...fields });

const entries = [
	entry(3, { name: 'Rechnung März.pdf', slug: 'rechnung-maerz', method: 'pdf', file: '/home/a/Belege/x.pdf' }),
	entry(2, { name: 'notiz.md', slug: 'notiz', status: 'failed', method: 'claude' }),
	entry(1, { name: 'bild.png', status: 'skipped' }),
	entry(0, { name: 'alt.txt', slug: 'alt' })
];

describe('filterEntries', () => {
	it.each([
		['an empty search and every status', '', 'all', [3, 2, 1, 0]],
		['a slug, whatever its case', ' RECHNUNG ', 'all', [3]],
		['a method', 'claude', 'all', [2]],
		['a word only in the file path', 'belege', 'all', []],
		['a status alone', '', 'failed', [2]],
		['search and status together', 'notiz', 'ok', []]
	])('finds by %s', (_name, search, status, ids) => {
		expect(filterEntries(entries, search, status).map((e) => e.id)).toEqual(ids);
	});

	it('offers the statuses in the order they first appear', () => {
		expect(distinctStatuses(entries)).toEqual(['ok', 'failed', 'skipped']);
		expect(distinctStatuses([entries[0], entries[3]])).toEqual(['ok']);
	});
});

describe('isDeletable', () => {
	it.each([
		['a pushed entry with a slug', { status: 'ok', slug: 's' }, true, true],
		['without a delete callback', { status: 'ok', slug: 's' }, false, false],
		['a failed entry', { status: 'failed', slug: 's' }, true, false],
		['a pushed entry without slug', { status: 'ok', slug: '' }, true, false]
	])('%s', (_name, fields, canDelete, expected) => {
		expect(isDeletable(entry(0, fields), canDelete)).toBe(expected);
	});
});

describe('entryProfile', () => {
	it('deletes in the brain the entry was pushed to, else in the default brain', () => {
		expect(entryProfile(entry(0, { gbrain: 'team' }), 'gbrain-default')).toBe('team');
		expect(entryProfile(entry(0, { gbrain: '  ' }), 'gbrain-default')).toBe('gbrain-default');
		expect(entryProfile(entry(0, { gbrain: null }), 'privat')).toBe('privat');
	});
});

describe('rowTime', () => {
	const now = new Date(2026, 2, 10, 15, 30);
	it.each([
		['today', new Date(2026, 2, 10, 9, 5), { key: 'history.today', time: '09:05' }],
		['yesterday', new Date(2026, 2, 9, 23, 59), { key: 'history.yesterday', time: '23:59' }],
		['an older day', new Date(2026, 1, 3, 8, 0), { time: '08:00', date: '03.02.26' }]
	])('writes %s', (_name, when, expected) => {
		expect(rowTime(when.getTime(), now, 'de')).toEqual(expected);
	});

	// The formatters are kept per language: one kept for the first language must not serve the next.
	it('writes each language its own way when languages alternate', () => {
		const older = new Date(2026, 1, 3, 8, 0).getTime();
		expect(['de', 'en', 'fr', 'de'].map((locale) => rowTime(older, now, locale).date)).toEqual([
			'03.02.26',
			'02/03/26',
			'03/02/26',
			'03.02.26'
		]);
	});

	// Days begin at local midnight.
	it.each([
		['today from midnight', new Date(2026, 2, 10, 0, 0), 'history.today'],
		['yesterday from its midnight', new Date(2026, 2, 9, 0, 0), 'history.yesterday'],
		['the day before up to midnight', new Date(2026, 2, 8, 23, 59, 59, 999), undefined],
		['tomorrow (a clock set back) with its date', new Date(2026, 2, 11, 0, 0), undefined]
	])('places %s', (_name, when, key) => {
		expect(rowTime(when.getTime(), now, 'de').key).toBe(key);
	});

	it('knows yesterday across a month boundary', () => {
		expect(rowTime(new Date(2026, 1, 28, 12, 0).getTime(), new Date(2026, 2, 1, 8, 0), 'de').key).toBe(
			'history.yesterday'
		);
	});
});

describe('menuPosition', () => {
	it.each([
		['inside the window', [100, 100], { x: 100, y: 100 }],
		['at the bottom-right corner', [1000, 800], { x: 780, y: 670 }],
		['at the top-left corner', [0, 2], { x: 8, y: 8 }]
	] as const)('keeps the menu in place %s', (_name, [x, y], expected) => {
		expect(menuPosition(x, y, 1000, 800)).toEqual(expected);
	});
});

describe('badgeOf', () => {
	it.each([
		['beauftragt', 'status.queued', 'queued'],
		['extrahiert', 'status.extracting', 'busy'],
		['ok', 'status.pushed', 'ok'],
		['gepusht', 'status.pushed', 'ok'],
		['failed', 'status.failed', 'err'],
		['übersprungen', 'status.skipped', 'muted'],
		['constructor', undefined, 'muted'],
		['archiviert', undefined, 'muted']
	])('%s', (status, key, kind) => {
		expect(badgeOf(status)).toEqual(key ? { key, kind } : { kind });
	});
});
