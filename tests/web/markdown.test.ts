// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { isOpenableUrl, renderInSteps, renderMarkdown, renderMarkdownPieces, renderWikiLinks } from '$lib/markdown';

function dom(html: string): HTMLElement {
	const root = document.createElement('div');
	root.innerHTML = html;
	return root;
}

/** Every way the rendered HTML could run code, load something or submit something. */
function hazards(root: HTMLElement): string[] {
	const found: string[] = [];
	const banned = 'script, style, form, input, button, select, textarea, iframe, frame, frameset, object, embed, link, meta, base';
	for (const element of root.querySelectorAll(banned)) found.push(`<${element.tagName.toLowerCase()}>`);
	for (const element of root.querySelectorAll('*')) {
		for (const attribute of element.attributes) {
			const name = attribute.name.toLowerCase();
			const value = attribute.value.trim().toLowerCase();
			if (name.startsWith('on')) found.push(`${name}=`);
			if (name === 'style') found.push('style=');
			if (['href', 'src', 'xlink:href', 'action', 'formaction'].includes(name)) {
				if (/^(javascript|vbscript|data:text\/html)/.test(value.replace(/\s+/g, ''))) {
					found.push(`${name}=${value}`);
				}
				if (name === 'src' && /^(https?:)?\/\//.test(value)) found.push(`remote ${value}`);
			}
			if (name === 'srcset') found.push('srcset=');
			if (name === 'background') found.push('background=');
			const loader = ['image', 'use', 'feimage'].includes(element.tagName.toLowerCase());
			if (loader && (name === 'href' || name === 'xlink:href')) found.push(`${element.tagName} ${name}=`);
		}
	}
	return found;
}

describe('renderMarkdown with hostile input', () => {
	const rows: Array<{ name: string; input: string; keeps?: string }> = [
		{ name: 'a script element', input: 'Hallo <script>alert(1)</script> Welt', keeps: 'Hallo' },
		{ name: 'an event handler on an image', input: '<img src="x" onerror="alert(1)">' },
		{ name: 'an event handler on a block', input: '<div onmouseover="alert(1)">Text</div>', keeps: 'Text' },
		{ name: 'a javascript: Markdown link', input: '[klick](javascript:alert(1))', keeps: 'klick' },
		{ name: 'a javascript: link with spaces and case', input: '<a href=" JaVaScRiPt:alert(1)">x</a>' },
		{ name: 'an encoded javascript: link', input: '<a href="&#106;avascript:alert(1)">x</a>' },
		{ name: 'a data: HTML link', input: '[x](data:text/html;base64,PHNjcmlwdD4=)' },
		{ name: 'a style element', input: '<style>body{display:none}</style>Rest', keeps: 'Rest' },
		{ name: 'a style attribute', input: '<p style="position:fixed;inset:0">Overlay</p>', keeps: 'Overlay' },
		{ name: 'a remote Markdown image', input: '![pixel](https://tracker.example/p.gif)' },
		{ name: 'a protocol-relative image', input: '<img src="//tracker.example/p.gif" alt="p">' },
		{ name: 'a remote srcset', input: '<img srcset="https://tracker.example/p.gif 1x">' },
		{ name: 'a form', input: '<form action="https://evil.example"><input name="pw"><button>Los</button></form>' },
		{ name: 'a formaction button', input: '<button formaction="javascript:alert(1)">x</button>' },
		{ name: 'an iframe', input: '<iframe src="https://evil.example"></iframe>' },
		{ name: 'a srcdoc iframe', input: '<iframe srcdoc="<script>alert(1)</script>"></iframe>' },
		{ name: 'a frameset', input: '<frameset><frame src="https://evil.example"></frameset>' },
		{ name: 'an object and an embed', input: '<object data="x.swf"></object><embed src="x.swf">' },
		{ name: 'an svg with a script', input: '<svg><script>alert(1)</script><a xlink:href="javascript:alert(1)">x</a></svg>' },
		{ name: 'an svg image by address', input: '<svg><image href="https://tracker.example/p.svg"/></svg>' },
		{ name: 'an svg image by xlink address', input: '<svg><image xlink:href="https://tracker.example/p.svg"/></svg>' },
		{ name: 'an svg use of another document', input: '<svg><use href="https://evil.example/s.svg#x"/></svg>' },
		{ name: 'an svg filter image', input: '<svg><filter><feImage href="https://tracker.example/p.png"/></filter></svg>' },
		{ name: 'a background attribute', input: '<table background="https://tracker.example/p.gif"><tr><td>Zelle</td></tr></table>', keeps: 'Zelle' },
		{ name: 'a meta refresh', input: '<meta http-equiv="refresh" content="0;url=https://evil.example">' },
		{ name: 'a base element', input: '<base href="https://evil.example/">[rel](page)' },
		{ name: 'a wiki link that tries to close its attribute', input: '[[a" onclick="alert(1)|Name]]', keeps: 'Name' },
		{ name: 'a wiki link with markup in its target', input: '[[<img src=x onerror=alert(1)>]]' }
	];

	it.each(rows)('$name is rendered harmless', ({ input, keeps }) => {
		for (const clickable of [true, false]) {
			const root = dom(renderMarkdown(input, clickable));
			expect(hazards(root)).toEqual([]);
			if (keeps) expect(root.textContent).toContain(keeps);
		}
	});

	it('keeps images of the page itself', () => {
		const root = dom(renderMarkdown('![logo](data:image/png;base64,iVBORw0KGgo=)', false));
		expect(root.querySelector('img')?.getAttribute('src')).toMatch(/^data:image\/png/);
	});

	it('keeps ordinary web links, without a target window', () => {
		const root = dom(renderMarkdown('<a href="https://example.org" target="_blank">Seite</a>', false));
		const anchor = root.querySelector('a')!;
		expect(anchor.getAttribute('href')).toBe('https://example.org');
		expect(anchor.hasAttribute('target')).toBe(false);
	});
});

describe('renderMarkdown', () => {
	it('renders GitHub-flavoured Markdown and keeps single line breaks inside a paragraph', () => {
		const root = dom(
			renderMarkdown('# Titel\n\nerste Zeile\nzweite Zeile\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~alt~~', false)
		);
		expect(root.querySelector('h1')?.textContent).toBe('Titel');
		expect(root.querySelector('p br')).toBeNull();
		expect(root.querySelectorAll('td')).toHaveLength(2);
		expect(root.querySelector('del')?.textContent).toBe('alt');
	});

	it('turns wiki links into anchors with their targets, or spans without a handler', () => {
		const text = 'Siehe [[ acme-gmbh | ACME ]] und [[beta]].';
		const anchors = [...dom(renderMarkdown(text, true)).querySelectorAll('a.wikilink')];
		expect(anchors.map((a) => [a.getAttribute('data-wiki'), a.textContent])).toEqual([
			['acme-gmbh', 'ACME'],
			['beta', 'beta']
		]);
		const spans = [...dom(renderMarkdown(text, false)).querySelectorAll('span.wikilink')];
		expect(spans.map((s) => s.textContent)).toEqual(['ACME', 'beta']);
		expect(dom(renderMarkdown(text, false)).querySelector('a')).toBeNull();
	});
});

describe('renderMarkdownPieces', () => {
	const sections = Array.from({ length: 6 }, (_, i) => `## Teil ${i}\n\nText mit [[seite-${i}|Seite]] und **fett**.`).join('\n\n');
	const rows: Array<{ name: string; text: string; cut: boolean }> = [
		{ name: 'headings, paragraphs and wiki links', text: sections, cut: true },
		{ name: 'a reference link defined after its use', text: `[Akte][a]\n\n${sections}\n\n[a]: https://example.org/akte`, cut: true },
		{ name: 'lists, a table, a quote and code holding markup', text: `- a\n- b\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n> Zitat\n\n\`\`\`\n<div>\n\`\`\`\n\n${sections}`, cut: true },
		{ name: 'inline markup left open across paragraphs', text: `Hier <b>fett\n\n${sections}\n\nnoch</b> Ende`, cut: false },
		{ name: 'a raw block around Markdown, cut once it is closed', text: `<div>\n\n${sections}\n\n</div>\n\nDanach`, cut: true },
		{ name: 'a comment over blank lines', text: `<!--\n\n${sections}\n\n-->\n\n${sections}`, cut: false },
		{ name: 'a raw table element', text: `<table><tr><td>\n\n${sections}\n\n</td></tr></table>`, cut: false },
		{ name: 'a closing tag without its opening', text: `Text </i> <i>\n\n${sections}\n\n</i>`, cut: false },
		{ name: 'a script split over blocks', text: `<script>\n\n${sections}\n\n</script>\n\nRest`, cut: false },
		{ name: 'a loose list and an item going on over blank lines', text: `- eins\n\n- zwei\n\n  weiter\n\n3. drei\n\n4. vier\n\n${sections}`, cut: true },
		{ name: 'code fences holding blank lines and headings', text: `\`\`\`\nx\n\n## kein Titel\n\n~~~\n\`\`\`\n\n~~~~\n\n# auch nicht\n~~~~\n\n${sections}`, cut: true },
		{ name: 'a quote and indented code over blank lines', text: `> eins\n\n> zwei\n\n    code\n\n    mehr\n\n${sections}`, cut: true },
		{ name: 'a pre block over blank lines', text: `<pre>\n\n## x\n\n</pre>\n\n${sections}`, cut: false },
		{ name: 'carriage returns as line ends', text: `${sections}\r\n\r\n[[a\rb]]\r${sections}`.replaceAll('\n\n', '\r\n\r\n'), cut: true },
		{ name: 'void and self-closed elements', text: `Bild <img src="data:image/png;base64,AA"> und <br/>\n\n${sections}`, cut: true }
	];

	it.each(rows)('joins to the whole render: $name', ({ text, cut }) => {
		for (const clickable of [true, false]) {
			const pieces = [...renderMarkdownPieces(text, clickable, 1)].filter((piece) => piece !== "");
			expect(pieces.join('')).toBe(renderMarkdown(text, clickable));
			expect(pieces.length > 1).toBe(cut);
		}
	});

	it('cuts a long text into pieces of about the size asked for', () => {
		const text = Array(20).fill(sections).join('\n\n');
		const pieces = [...renderMarkdownPieces(text, false, 500)];
		expect(pieces.length).toBeGreaterThan(5);
		expect(pieces.join('')).toBe(renderMarkdown(text, false));
	});

	it('gives one empty piece for an empty text', () => {
		expect([...renderMarkdownPieces('', false)]).toEqual(['']);
	});
});

describe('renderInSteps', () => {
	/** Shows the text in steps; resolves once it stands whole, with what the block held after each piece. */
	function shownInSteps(text: string, clickable: boolean, size?: number): Promise<{ block: HTMLElement; steps: string[] }> {
		const block = document.createElement('div');
		const steps: string[] = [];
		const append = block.append.bind(block);
		block.append = (...nodes) => {
			append(...nodes);
			steps.push(block.innerHTML);
		};
		return new Promise((resolve) => renderInSteps(block, text, clickable, () => resolve({ block, steps }), size));
	}

	const sections = Array.from({ length: 4 }, (_, i) => `## Teil ${i}\n\nText mit [[seite-${i}|Seite]] und **fett**.`).join('\n\n');
	const items = Array.from({ length: 12 }, (_, i) => `- Punkt ${i} mit *Betonung*`).join('\n');
	const rows = Array.from({ length: 12 }, (_, i) => `| Posten ${i} | ${i * 7} € |`).join('\n');
	const cases: Array<{ name: string; text: string; size?: number }> = [
		{ name: 'headings and paragraphs', text: `# Titel\n\nerste Zeile\nzweite Zeile\n\n${sections}\n\nTitel\n===\n\n~~alt~~` },
		{ name: 'nested, ordered and loose lists', text: `${sections}\n\n1. eins\n   - a\n   - b\n2. zwei\n\n- lose\n\n- Liste\n\n  weiter\n\n- [x] erledigt\n\n${sections}` },
		{ name: 'a table', text: `${sections}\n\n| a | b |\n|---|--:|\n${rows}\n\n${sections}` },
		{ name: 'fenced and indented code', text: `${sections}\n\n\`\`\`js\nconst a = '<b>';\n\n## kein Titel\n\`\`\`\n\n    eingerückt\n\n    mehr\n\n${sections}` },
		{ name: 'quotes', text: `${sections}\n\n> eins\n> zwei\n\n> drei\n>\n> - vier\n\n${sections}` },
		{ name: 'web, mail and reference links', text: `[Akte][a] und <https://example.org> und [Mail](mailto:a@example.org)\n\n${sections}\n\n[a]: https://example.org/akte` },
		{ name: 'wiki links, also in code', text: `${sections}\n\nSiehe [[ acme-gmbh | ACME ]], [[beta]] und \`[[code]]\`.\n\n${sections}` },
		{
			name: 'raw HTML that the sanitiser removes',
			text: `<img src="https://tracker.example/p.gif" onerror="alert(1)">\n\n${sections}\n\n<div onclick="alert(1)" style="color:red">Block</div>\n\n[x](javascript:alert(1)) <b>fett</b>\n\n${sections}\n\n<script>alert(1)</script>`
		},
		{ name: 'a slice boundary inside a list', text: `${items}\n\n${sections}` },
		{ name: 'a slice boundary inside a table', text: `| a | b |\n|---|---|\n${rows}\n\n${sections}` },
		{ name: 'a text long enough for several batches', text: Array(150).fill(`${sections}\n\n${items}`).join('\n\n'), size: 1_500 }
	];

	it.each(cases)('fills the block in order and ends as the one-go render: $name', async ({ text, size = 40 }) => {
		for (const clickable of [true, false]) {
			const { block, steps } = await shownInSteps(text, clickable, size);
			const whole = renderMarkdown(text, clickable);
			expect(block.innerHTML).toBe(whole);
			expect(steps.length).toBeGreaterThan(text.length > 50_000 ? 3 : 1);
			for (const step of steps) expect(whole.startsWith(step)).toBe(true);
		}
	});

	it('gives texts shown at once one slice: the first stands whole before the next begins', async () => {
		const text = Array(40).fill(sections).join('\n\n');
		const [first, second] = [document.createElement('div'), document.createElement('div')];
		let secondWhenFirstDone = -1;
		await new Promise<void>((resolve) => {
			renderInSteps(first, text, true, () => (secondWhenFirstDone = second.childNodes.length), 40);
			renderInSteps(second, text, true, resolve, 40);
		});
		expect(secondWhenFirstDone).toBe(0);
		expect(first.innerHTML).toBe(renderMarkdown(text, true));
		expect(second.innerHTML).toBe(first.innerHTML);
	});

	it('stops where it is asked to, keeping what it has, and the others go on', async () => {
		const text = Array(40).fill(sections).join('\n\n');
		const [stopped, going] = [document.createElement('div'), document.createElement('div')];
		const done = vi.fn();
		const append = stopped.append.bind(stopped);
		stopped.append = (...nodes) => {
			append(...nodes);
			stop();
		};
		const stop = renderInSteps(stopped, text, false, done, 40);
		await new Promise<void>((resolve) => renderInSteps(going, text, false, resolve, 40));
		expect(done).not.toHaveBeenCalled();
		expect(stopped.innerHTML).toBe([...renderMarkdownPieces(text, false, 40)][0]);
		expect(going.innerHTML).toBe(renderMarkdown(text, false));
	});
});

describe('renderWikiLinks', () => {
	it.each([
		['a target with a closing bracket is no link', '[[a]b]]', '[[a]b]]'],
		['a line break ends the chance of a link', '[[a\nb]]', '[[a\nb]]'],
		['markup in the target is escaped', '[[<b>&"x]]', '<span class="wikilink">&lt;b&gt;&amp;&quot;x</span>'],
		['inside code spans too', '`[[x]]`', '`<span class="wikilink">x</span>`']
	])('%s', (_name, input, expected) => {
		expect(renderWikiLinks(input, false)).toBe(expected);
	});
});

describe('isOpenableUrl', () => {
	it.each([
		['https://example.org', true],
		['HTTP://example.org', true],
		['mailto:a@example.org', true],
		['#', false],
		['javascript:alert(1)', false],
		['file:///etc/passwd', false],
		['korvane://push?path=/x', false]
	])('%s → %s', (href, expected) => {
		expect(isOpenableUrl(href)).toBe(expected);
	});
});
