// vi.waitFor with the suite's wait limit instead of its one second.
import { vi } from 'vitest';
import { WAIT_LIMIT_MS } from './limits';

export function waitFor<T>(check: () => T | Promise<T>): Promise<T> {
	return vi.waitFor(check, { timeout: WAIT_LIMIT_MS });
}
