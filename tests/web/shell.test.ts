// The main page's HTML carries its first frame, pre-rendered in each language, so the window
// paints it before the page's script has loaded; the page's own frame then takes its place. Any
// difference between the two is a visible jump at every start.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { createRequire } from 'node:module';
import { handle } from '../../web/src/hooks.server';
import { tables } from '../../web/src/lib/i18n/tables';
import { lookup, type Language } from '../../web/src/lib/i18n/translate';
import { detectPlatform } from '../../web/src/lib/platform';

// Node's own jsdom: the test resolves packages as a browser would, which jsdom's files do not suit.
const { JSDOM } = createRequire(join(__dirname, '../../web/package.json'))('jsdom') as typeof import('jsdom');

const appHtml = readFileSync(join(__dirname, '../../web/src/app.html'), 'utf8');

type Transform = (input: { html: string; done: boolean }) => string;

// The page as the pre-render writes it for `pathname`, from app.html with an empty body.
async function prerendered(pathname: string): Promise<string> {
	let transform: Transform | undefined;
	const event = { url: new URL(`http://korvane.invalid${pathname}`) };
	const resolve = (_event: unknown, options?: { transformPageChunk?: Transform }) => {
		transform = options?.transformPageChunk;
		return new Response('');
	};
	await handle({ event, resolve } as unknown as Parameters<typeof handle>[0]);
	const html = appHtml.replace('%sveltekit.head%', '').replace('%sveltekit.body%', '');
	return transform ? transform({ html, done: true }) : html;
}

// The page in a document of its own, with its inline scripts run (the bridge is absent there).
function load(html: string, browserLanguage: string, platform = ''): Document {
	const dom = new JSDOM(html, {
		runScripts: 'dangerously',
		beforeParse(window: Window) {
			Object.defineProperty(window.navigator, 'language', { value: browserLanguage });
			Object.defineProperty(window.navigator, 'platform', { value: platform });
		}
	});
	return dom.window.document;
}

const displayOf = (element: Element) => (element as HTMLElement).style.display;

const toolbarKeys = ['toolbar.overview', 'toolbar.history', 'toolbar.brain', 'toolbar.chat', 'toolbar.currentPush'];

describe('the main page pre-rendered with its first frame', () => {
	it.each<[string, Language]>([
		['de-DE', 'de'],
		['en-US', 'en'],
		['fr-CH', 'fr'],
		['it', 'it'],
		['es-419', 'es'],
		// A language without texts of its own starts in English, as the page does.
		['pt-BR', 'en']
	])('lays out the frame in the language the page starts in, for a system language %s', async (tag, code) => {
		const document = load(await prerendered('/'), tag);
		const shell = document.getElementById('korvane-shell');
		expect(shell).not.toBeNull();
		expect(document.querySelectorAll('template').length).toBe(0);
		const labels = [...shell!.querySelectorAll('.toolbar nav button')].map((button) => button.textContent?.trim());
		expect(labels).toEqual(toolbarKeys.map((key) => lookup(tables, code, key)));
		expect(shell!.querySelector('.toolbar .gear')?.getAttribute('title')).toBe(lookup(tables, code, 'toolbar.settings'));
		expect(shell!.querySelector('.toolbar .brand')?.textContent?.trim()).toBe('Korvane');
		expect(shell!.querySelector('footer img')).not.toBeNull();
		// It sits beside the box the app mounts into, so it lays out as the app's frame does.
		expect(shell!.parentElement).toBe(document.body);
		expect(displayOf(shell!)).toBe('contents');
	});

	it.each([
		['the brain', 2, 2],
		['the settings', 5, 5],
		// "Aktueller Push" waits for a push; a press on it is no press.
		['the disabled current push', 4, undefined]
	])('keeps a press on %s for the page to repeat', async (_name, button, kept) => {
		const document = load(await prerendered('/'), 'de');
		const buttons = document.querySelectorAll<HTMLButtonElement>('#korvane-shell button');
		expect(buttons.length).toBe(6);
		buttons[button].click();
		expect((document.defaultView as unknown as { korvaneShellPress?: number }).korvaneShellPress).toBe(kept);
	});

	// The frame's first layout already takes the platform's font list, as the page's layout sets it.
	it.each(['Linux x86_64', 'Win32', 'MacIntel'])('marks the platform %s as the layout does', async (platform) => {
		const document = load(await prerendered('/'), 'de', platform);
		const expected = detectPlatform(document.defaultView!.navigator);
		expect(document.body.dataset.platform).toBe(expected === 'linux' ? 'linux' : undefined);
	});

	it('carries the styles of its components once, each used by the frame', async () => {
		const document = load(await prerendered('/'), 'de');
		const ids = [...document.head.querySelectorAll('style')].map((style) => style.id);
		expect(ids.length).toBeGreaterThan(0);
		expect(new Set(ids).size).toBe(ids.length);
		const used = new Set([...document.querySelectorAll('#korvane-shell [class]')].flatMap((e) => [...e.classList]));
		for (const id of ids) expect(used).toContain(id);
	});

	it.each(['/quicknote', '/overlay', '/meeting', '/context'])('leaves the page %s without it', async (path) => {
		const html = await prerendered(path);
		expect(html).not.toContain('<template');
		expect(load(html, 'de').getElementById('korvane-shell')).toBeNull();
	});
});
