import { describe, expect, it } from 'vitest';
import * as dialogs from '$lib/dialogs';
import { fakeCommands, noEvents } from './fake_commands';
import { placeholderSettings } from '$lib/settings';
import type { LocalBrainStatus } from '$lib/types';
import { doctorSummary, schemaSummary } from '../../web/src/routes/_main/settings/localbrain';
import { LocalBrainState } from '../../web/src/routes/_main/settings/localbrain.svelte';
import { SettingsState, type Commands } from '../../web/src/routes/_main/settings/state.svelte';

function sectionWith(answers: Partial<Record<keyof Commands, (...args: unknown[]) => unknown>>) {
	const { layer, calls } = fakeCommands(answers);
	const view = new SettingsState(() => {}, layer, dialogs, noEvents);
	view.record = { ...placeholderSettings(), default_gbrain: 'mine' };
	view.loaded = true;
	return { view, brain: new LocalBrainState(view), calls };
}

describe('the health report', () => {
	it('rounds the score, names the status and lists only the checks that are not fine', () => {
		const rows: Array<[string, unknown, ReturnType<typeof doctorSummary>]> = [
			[
				'a report with issues',
				{
					health_score: 0.87,
					status: 'warn',
					checks: [
						{ name: 'db', status: 'ok' },
						{ name: 'pass', status: 'pass' },
						{ name: 'embed', status: 'skipped' },
						{ name: 'skip', status: 'skip' },
						{ name: 'links', status: 'warn', message: '3 tote Links' },
						{ name: 'index', status: 'fail' }
					]
				},
				{
					score: 87,
					status: 'warn',
					issues: [
						{ name: 'links', message: '3 tote Links' },
						{ name: 'index', message: 'fail' }
					]
				}
			],
			['an empty object', {}, { score: 0, status: '?', issues: [] }],
			['a plain number', 42, { score: 0, status: '?', issues: [] }]
		];
		for (const [name, report, expected] of rows) expect(doctorSummary(report), name).toEqual(expected);
	});
});

describe('the schema view', () => {
	it('shows the pack, counts every warning but lists five, and tells a clean schema', () => {
		const warnings = Array.from({ length: 7 }, (_, i) => (i % 2 ? { rule: `r${i}`, message: `m${i}` } : { type: `t${i}`, message: `m${i}` }));
		const summary = schemaSummary({
			pack: { pack_name: 'korvane-basis', version: '1.2.0', page_types_count: 8, link_types_count: 5 },
			lint: { errors: [], warnings },
			orphans: { orphan_count: 0 },
			stats: { aggregate: { by_type: [{ type: 'person', count: 12 }, { type: 'project', count: 3 }] } }
		});
		expect(summary).toMatchObject({
			error: null,
			title: 'korvane-basis@1.2.0',
			types: 8,
			links: 5,
			clean: true,
			orphans: 0,
			warningCount: 7,
			chips: [
				{ type: 'person', count: 12 },
				{ type: 'project', count: 3 }
			]
		});
		expect(summary.warnings.map((w) => w.label)).toEqual(['t0', 'r1', 't2', 'r3', 't4']);

		expect(schemaSummary({ pack: { pack_name: 'p', version: '1' }, orphans: { orphan_count: 2 } })).toMatchObject({
			clean: false,
			orphans: 2,
			types: 0,
			links: 0
		});
		expect(schemaSummary({ pack: {}, lint: { errors: ['x'] } }).clean).toBe(false);
		expect(schemaSummary({ error: 'Kein Schema-Pack' }).error).toBe('Kein Schema-Pack');
		expect(schemaSummary({ pack_error: 'Pack defekt' }).error).toBe('Pack defekt');
	});
});

describe('the section’s actions', () => {
	it('the update shows its answer and reads the status again, keeping the old one when that fails', async () => {
		const before: LocalBrainStatus = { gbrain: true, version: '0.9.0' };
		const after: LocalBrainStatus = { gbrain: true, version: '0.9.1' };
		const ok = sectionWith({ updateLocalBrain: () => 'GBrain aktualisiert: 0.9.0 -> 0.9.1', localBrainStatus: () => after });
		ok.view.localBrain = before;
		await ok.brain.update();
		expect(ok.brain.updateResult).toEqual({ ok: true, text: 'GBrain aktualisiert: 0.9.0 -> 0.9.1' });
		expect(ok.view.localBrain).toEqual(after);

		const statusFails = sectionWith({ updateLocalBrain: () => 'GBrain ist aktuell (0.9.0)' });
		statusFails.view.localBrain = before;
		await statusFails.brain.update();
		expect(statusFails.view.localBrain).toEqual(before);

		const fails = sectionWith({
			updateLocalBrain: () => {
				throw 'Lokales GBrain ist nicht installiert -- zuerst einrichten.';
			}
		});
		await fails.brain.update();
		expect(fails.brain.updateResult).toEqual({ ok: false, text: 'Lokales GBrain ist nicht installiert -- zuerst einrichten.' });
		expect(fails.brain.updateBusy).toBe(false);
	});

	it('a failed check or schema read drops the last result; the schema asks for the default brain', async () => {
		let failing = false;
		const { brain, calls } = sectionWith({
			localBrainDoctor: () => {
				if (failing) throw 'Diagnose fehlgeschlagen: boom';
				return { health_score: 1 };
			},
			brainSchema: () => {
				if (failing) throw 'Schema nicht lesbar';
				return { pack: {} };
			}
		});
		await brain.doctor();
		await brain.showSchema();
		expect(brain.report).toEqual({ health_score: 1 });
		expect(calls.find(([name]) => name === 'brainSchema')?.[1]).toEqual(['mine']);
		failing = true;
		await brain.doctor();
		await brain.showSchema();
		expect(brain.report).toBeNull();
		expect(brain.doctorError).toBe('Diagnose fehlgeschlagen: boom');
		expect(brain.schema).toBeNull();
		expect(brain.schemaError).toBe('Schema nicht lesbar');
	});
});
