// The dashboard's figures over a long history, as the main page holds it, against one plain loop
// that only sums the characters of the same entries. The figures are recomputed whenever the
// history changes; they should stay within about three times that loop.
import { bench, describe } from 'vitest';
import { computeFigures, figuresOf, tallyOf } from '../../web/src/routes/_main/dashboard/figures';
import { MainPage } from '../../web/src/routes/_main/page.svelte';
import type { HistoryEntry } from '$lib/types';

const COUNT = 100_000;
const NOW = Date.UTC(2026, 2, 10, 12);
const methods = ['claude-sonnet (via PDF)', 'claude-sonnet, via PDF', 'gpt-4o, Bildbeschreibung', 'azure-gpt', null];
const statuses = ['ok', 'ok', 'ok', 'failed', 'skipped'];

// Parsed from JSON text, as get_history's answer arrives: every entry has strings of its own.
const entries: HistoryEntry[] = JSON.parse(
	JSON.stringify(
		Array.from({ length: COUNT }, (_, id) => ({
			id,
			ts: NOW - id * 60_000,
			status: statuses[id % statuses.length],
			chars: id % 7 === 0 ? null : 1000 + (id % 500),
			method: methods[id % methods.length],
			name: `datei-${id}.pdf`,
			slug: `datei-${id}`
		}))
	)
);
const plain: HistoryEntry[] = JSON.parse(JSON.stringify(entries));

const page = new MainPage();
page.history = entries;

describe('dashboard figures over 100,000 history entries', () => {
	bench('all figures from the page\'s history', () => {
		computeFigures(page.history, NOW);
	});

	// At the start, from the program's tally of the same history, before the list is in.
	const tally = tallyOf(page.history, NOW);
	bench('the first figures from the program\'s tally', () => {
		figuresOf(tally);
	});

	bench('one loop summing chars over a plain array', () => {
		let sum = 0;
		for (let i = 0; i < plain.length; i++) {
			const chars = plain[i].chars;
			if (typeof chars === 'number') sum += chars;
		}
		if (sum < 0) throw new Error('unreachable');
	});
});
