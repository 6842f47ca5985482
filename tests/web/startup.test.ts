import { describe, expect, it, vi } from 'vitest';
import { needsBrainSetup, offersLocalSearch } from '../../web/src/routes/_main/startup';
import type { Settings } from '$lib/types';

const local = { id: 'gbrain-default', name: 'Lokal', url: 'stdio:bun gbrain' };
const remote = { id: 'team', name: 'Team', url: 'https://brain.example.org/mcp' };

const settings = (fields: Partial<Settings>): Settings => ({
	gbrain_profiles: [local, remote],
	default_gbrain: 'gbrain-default',
	...fields
});

const answers = (value: object | 'fails') =>
	vi.fn(async () => {
		if (value === 'fails') throw 'Command local_brain_status not found';
		return value;
	});

describe('needsBrainSetup', () => {
	it.each([
		['a local brain that is ready', settings({}), { gbrain: true, initialized: true }, false],
		['a local brain not yet set up', settings({}), { gbrain: true, initialized: false }, true],
		['a program without the status command', settings({}), 'fails', true],
		['a profile without url', settings({ gbrain_profiles: [{ id: 'x', name: 'X' }], default_gbrain: 'x' }), 'fails', true]
	] as const)('is due for %s', async (_name, value, answer, expected) => {
		expect(await needsBrainSetup(value, answers(answer))).toBe(expected);
	});

	it('is never due for a remote default brain, and does not ask', async () => {
		const status = answers('fails');
		expect(await needsBrainSetup(settings({ default_gbrain: 'team' }), status)).toBe(false);
		expect(status).not.toHaveBeenCalled();
	});
});

describe('offersLocalSearch', () => {
	it.each([
		['a ready local brain', settings({}), { gbrain: true, initialized: true }, true],
		['a program without the status command', settings({}), 'fails', false],
		['a dismissed offer', settings({ local_search_offer_dismissed: true }), { gbrain: true, initialized: true }, false],
		['local embeddings already', settings({ embedding_provider: 'local' }), { gbrain: true, initialized: true }, false],
		['remote brains only', settings({ gbrain_profiles: [remote] }), { gbrain: true, initialized: true }, false]
	] as const)('for %s: %s', async (_name, value, answer, expected) => {
		expect(await offersLocalSearch(value, answers(answer))).toBe(expected);
	});
});
