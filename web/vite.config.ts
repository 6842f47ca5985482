import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	test: {
		// Client tests live with the other suites, outside the app.
		dir: '../tests/web',
		include: ['**/*.test.ts'],
		environment: 'node'
	},
	server: { fs: { allow: ['../tests/web', '../bench/web'] } }
});
