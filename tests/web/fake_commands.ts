// A settings-view command layer for the tests: the calls a test names answer, every other one
// fails as the program's dispatcher does, and every call is recorded.
import type { Commands, Events } from '../../web/src/routes/_main/settings/state.svelte';

export function fakeCommands(answers: Partial<Record<keyof Commands, (...args: unknown[]) => unknown>>) {
	const calls: Array<[string, unknown[]]> = [];
	const layer = new Proxy({} as Commands, {
		get: (_target, name: string) => async (...args: unknown[]) => {
			calls.push([name, args]);
			const answer = answers[name as keyof Commands];
			if (!answer) throw `Command ${name} not found`;
			return answer(...args);
		}
	});
	return { layer, calls, names: () => calls.map(([name]) => name) };
}

/** Event subscriptions that never deliver. */
export const noEvents: Events = {
	onDataEvent: async () => () => {},
	onTranscribeProgress: async () => () => {},
	onUpdaterProgress: async () => () => {}
};
