import { sveltekit } from '@sveltejs/kit/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { TEST_LIMIT_MS } from '../tests/web/limits';

const textTable = /\/src\/lib\/i18n\/(de|en|fr|it|es)\.ts$/;

// The tables of interface texts are large object literals, read at every page start. The script
// engine reads the same texts as one JSON string several times faster, so the built page carries
// each table as JSON text. The source files stay plain literals.
function textTablesAsJson(): Plugin {
	return {
		name: 'korvane-text-tables-as-json',
		apply: 'build',
		enforce: 'post',
		transform(code, id) {
			if (!textTable.test(id)) return null;
			const found = /^export const (\w+) = (\{[\s\S]*\});?\s*$/m.exec(code);
			if (!found) this.error(`${id}: expected one exported table literal`);
			const [, name, literal] = found;
			// The project's own source, evaluated at build time.
			const table: unknown = new Function(`return (${literal});`)();
			const values = Object.values(table as object);
			if (values.some((value) => typeof value !== 'string')) this.error(`${id}: a text is not a string`);
			const before = code.slice(0, found.index);
			return { code: `${before}export const ${name} = JSON.parse(${JSON.stringify(JSON.stringify(table))});\n`, map: null };
		}
	};
}

export default defineConfig(({ mode }) => ({
	plugins: [sveltekit(), textTablesAsJson()],
	// Tests that mount components need Svelte's browser build.
	resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
	test: {
		// Client tests live with the other suites, outside the app.
		dir: '../tests/web',
		include: ['**/*.test.ts'],
		environment: 'node',
		testTimeout: TEST_LIMIT_MS,
		hookTimeout: TEST_LIMIT_MS,
		// Speed checks live with the other benchmarks; `vitest bench` runs them.
		benchmark: { include: ['../../bench/web/**/*.bench.ts'] }
	},
	server: { fs: { allow: ['../tests/web', '../bench/web'] } }
}));
