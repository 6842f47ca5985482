import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The program's build passes KORVANE_WEB_OUT so the built files land in its own build folder.
const out = process.env.KORVANE_WEB_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// "/context" has no page file of its own: the asset store answers it with the fallback
		// shell, and the client router picks the route from the address. The main page has one
		// (index.html), which names its scripts, so they are asked for with the page.
		adapter: adapter({ pages: out, assets: out, fallback: 'fallback.html' }),
		// The style sheets come inside the page, so its first paint waits for no further request.
		inlineStyleThreshold: Infinity
	}
};

export default config;
