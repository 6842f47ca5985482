import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig(({ mode }) => ({
	plugins: [sveltekit()],
	// Tests that mount components need Svelte's browser build.
	resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
	test: {
		// Client tests live with the other suites, outside the app.
		dir: '../tests/web',
		include: ['**/*.test.ts'],
		environment: 'node',
		// Speed checks live with the other benchmarks; `vitest bench` runs them.
		benchmark: { include: ['../../bench/web/**/*.bench.ts'] }
	},
	server: { fs: { allow: ['../tests/web', '../bench/web'] } }
}));
