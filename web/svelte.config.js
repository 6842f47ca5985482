import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The program's build passes KORVANE_WEB_OUT so the built files land in its own build folder.
const out = process.env.KORVANE_WEB_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// "/" and "/context" have no page file of their own: the asset store answers them with
		// the fallback shell, and the client router picks the route from the address.
		adapter: adapter({ pages: out, assets: out, fallback: 'index.html' })
	}
};

export default config;
