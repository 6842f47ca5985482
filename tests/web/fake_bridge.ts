// A bridge stand-in for the page's modules: each command answers through its entry of `answers`,
// an unknown one fails as the program's dispatcher does.
import { vi } from 'vitest';
import type { KorvaneBridge } from '$lib/ipc';

export function fakeBridge(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
	const bridge = {
		invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
			const answer = answers[command];
			if (!answer) throw `Command ${command} not found`;
			return answer(args);
		}),
		listen: vi.fn(async () => () => {}),
		emitTo: vi.fn(async () => {})
	} satisfies KorvaneBridge;
	vi.stubGlobal('korvane', bridge);
	return bridge;
}
