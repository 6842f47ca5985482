// How long the client tests wait. A wait that succeeds returns at once, so these bound only a
// fault; they hold on a machine loaded far past its cores. vite.config.ts makes TEST_LIMIT_MS the
// limit of every test and hook.
export const WAIT_LIMIT_MS = 180_000;
export const TEST_LIMIT_MS = 2 * WAIT_LIMIT_MS;
