// Markdown of the engine (answers, previews, pages) to HTML that is safe to show: GitHub-flavoured
// Markdown, wiki links, then a sanitiser, so page text can never run code in the interface.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { Lexer, Parser, marked, type Token, type Tokens } from 'marked';

// [[target]] or [[target|label]]; the target holds no "]", "|" or line break, the label no "]" or
// line break, both matched as short as possible.
const wikiLink = /\[\[([^\]|\n]+?)(?:\|([^\]\n]+?))?\]\]/g;

function escapeHtml(text: string): string {
	return text
		.replace(/&/g, '&amp;')
		.replace(/</g, '&lt;')
		.replace(/>/g, '&gt;')
		.replace(/"/g, '&quot;');
}

/** Replaces every wiki link by an anchor (clickable) or a span, both with the class "wikilink". */
export function renderWikiLinks(text: string, clickable: boolean): string {
	return text.replace(wikiLink, (_match, rawTarget: string, rawLabel: string | undefined) => {
		const target = escapeHtml(rawTarget.trim());
		const label = rawLabel === undefined ? target : escapeHtml(rawLabel.trim());
		return clickable
			? `<a href="#" class="wikilink" data-wiki="${target}">${label}</a>`
			: `<span class="wikilink">${label}</span>`;
	});
}

// Images may only come from the page itself: a remote image is a tracking beacon.
const ownImage = /^(data:|blob:|korvane-app:)/i;

const svgNamespace = 'http://www.w3.org/2000/svg';
const svgLoaders = new Set(['image', 'use', 'feimage']);

let purifier: Purifier | undefined;

function sanitiser(): Purifier {
	if (purifier) return purifier;
	const made = DOMPurify(window);
	made.addHook('afterSanitizeAttributes', (node) => {
		if (node.nodeName === 'IMG') {
			const src = node.getAttribute('src') ?? '';
			if (!ownImage.test(src)) node.removeAttribute('src');
			node.removeAttribute('srcset');
		}
		// SVG elements that load or pull in other documents by address.
		if (node.namespaceURI === svgNamespace && svgLoaders.has(node.nodeName.toLowerCase())) {
			node.removeAttribute('href');
			node.removeAttribute('xlink:href');
		}
		if (node.nodeName === 'A' && node.hasAttribute('href')) {
			node.removeAttribute('target');
			node.setAttribute('rel', 'noopener noreferrer');
		}
	});
	purifier = made;
	return made;
}

const sanitiseOptions = {
	ADD_ATTR: ['data-wiki'],
	FORBID_TAGS: [
		'style', 'script', 'form', 'input', 'button', 'select', 'option', 'textarea', 'fieldset',
		'iframe', 'frame', 'frameset', 'object', 'embed', 'link', 'meta', 'base'
	],
	FORBID_ATTR: ['style', 'action', 'formaction', 'srcset', 'background']
};

// A fresh set per text, as marked.parse makes one: its lexer and parser keep their helpers in it.
function markedOptions() {
	return { ...marked.defaults, gfm: true, breaks: false, async: false as const };
}

/** Markdown (with wiki links) as sanitised HTML. */
export function renderMarkdown(text: string, clickableLinks: boolean): string {
	const html = marked.parse(renderWikiLinks(text, clickableLinks), markedOptions());
	return sanitiser().sanitize(html, sanitiseOptions);
}

// Raw HTML that swallows or reparents what follows it: a text holding one is never cut.
const unfollowable =
	/<(?:!--|!\[CDATA\[|\/?(?:script|style|textarea|title|plaintext|xmp|noscript|noembed|noframes|iframe|template|select|table|thead|tbody|tfoot|tr|td|th|caption|colgroup|col|svg|math|frameset|frame|head|body|html)\b)/i;
const htmlTag = /<(\/?)([A-Za-z][A-Za-z0-9-]*)(?:[^>"']|"[^"]*"|'[^']*')*?(\/?)>/g;
const voidTags = new Set([
	'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr'
]);

/**
 * Tracks the elements the raw HTML of a text leaves open, block after block. HTML parsed whole
 * carries an element left open into the blocks after it; parsed in pieces it would not, so a
 * text is cut only where nothing is open.
 */
class OpenElements {
	#open: string[] = [];
	#lost = false;

	/** Takes in the raw HTML of one top-level block; false once the text cannot be cut any more. */
	add(block: Token): boolean {
		if (this.#lost) return false;
		marked.walkTokens([block], (token) => {
			if (token.type === 'html') this.#read((token as Tokens.HTML | Tokens.Tag).text);
		});
		return !this.#lost;
	}

	get closed(): boolean {
		return !this.#lost && this.#open.length === 0;
	}

	#read(html: string) {
		if (unfollowable.test(html)) {
			this.#lost = true;
			return;
		}
		for (const [, closing, rawName, selfClosing] of html.matchAll(htmlTag)) {
			const name = rawName.toLowerCase();
			if (voidTags.has(name) || selfClosing === '/') continue;
			if (closing === '') this.#open.push(name);
			else if (this.#open.at(-1) === name) this.#open.pop();
			else this.#lost = true;
		}
	}
}

/** Markdown this long and longer is worth rendering in pieces (`renderMarkdownPieces`). */
export const pieceChars = 6_000;

/**
 * renderMarkdown's HTML in pieces that join to it, so that a long text can be shown a piece at a
 * time. The text is read whole first (reference links may be defined after their use); then runs
 * of top-level blocks of about `size` characters are converted and sanitised one at a time.
 */
export function* renderMarkdownPieces(
	text: string,
	clickableLinks: boolean,
	size = pieceChars
): Generator<string, void, undefined> {
	const options = markedOptions();
	const tokens = new Lexer(options).lex(renderWikiLinks(text, clickableLinks));
	const parser = new Parser(options);
	const piece = (blocks: Token[]) => sanitiser().sanitize(parser.parse(blocks), sanitiseOptions);
	const open = new OpenElements();
	let start = 0;
	let chars = 0;
	for (let index = 0; index < tokens.length; index++) {
		const token = tokens[index];
		chars += token.raw.length;
		if (!open.add(token)) break;
		if (chars >= size && open.closed && index + 1 < tokens.length) {
			yield piece(tokens.slice(start, index + 1));
			start = index + 1;
			chars = 0;
		}
	}
	yield piece(tokens.slice(start));
}

// Addresses the desktop opens for the user; everything else is never followed.
const openable = /^(https?:|mailto:)/i;

/** Whether a link's address is one to hand to the desktop's browser or mail program. */
export function isOpenableUrl(href: string): boolean {
	return openable.test(href.trim());
}

// Work done between two chances of the page to paint while a long text is shown in pieces.
const sliceMs = 25;

/**
 * Shows `text` in `block` a piece at a time, so that the page keeps painting and answering while
 * a long text goes in; `done` is called once it stands whole. Returns the operation that stops
 * it (the block keeps what it has).
 */
export function renderInSteps(
	block: HTMLElement,
	text: string,
	clickableLinks: boolean,
	done: () => void
): () => void {
	const pieces = renderMarkdownPieces(text, clickableLinks);
	let stopped = false;
	let timer: ReturnType<typeof setTimeout> | undefined;
	block.replaceChildren();
	const slice = () => {
		const until = performance.now() + sliceMs;
		while (!stopped) {
			const next = pieces.next();
			if (next.done) return done();
			block.insertAdjacentHTML('beforeend', next.value);
			if (performance.now() >= until) {
				timer = setTimeout(slice, 0);
				return;
			}
		}
	};
	slice();
	return () => {
		stopped = true;
		clearTimeout(timer);
	};
}
