// Markdown of the engine (answers, previews, pages) to HTML that is safe to show: GitHub-flavoured
// Markdown, wiki links, then a sanitiser, so page text can never run code in the interface.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { Lexer, Parser, marked, type Token, type Tokens } from 'marked';
import { afterNextPaint, inSlices } from './frames';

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

// Every kind of block and inline markup an answer brings, in a few lines.
const sample =
	'## a\n\nb **c** *d* `e` [f](https://example.org) [[g|h]] <b>i</b>\n\n- j\n  1. k\n\n> l\n\n' +
	'| m | n |\n|---|--:|\n| o | p |\n\n```\nq\n```';
let warmed = false;

/**
 * Renders a short sample once, a block a frame, and lays it out once out of sight: the first use
 * of the renderer builds its code and the sanitiser's tables, and the first layout of its markup
 * looks up the fonts of headings, bold, italic and code; all of that would otherwise fall into
 * the first frame of a long answer, and all of it in one task would hold up a frame of its own.
 */
export function warmRenderer(): void {
	if (warmed) return;
	warmed = true;
	const pieces = renderMarkdownPieces(sample, true, 1);
	let html = '';
	const step = () => {
		try {
			const next = pieces.next();
			if (next.done) return layOutUnseen(html);
			html += next.value;
		} catch {
			// Only a head start: an answer renders without it.
			return;
		}
		void afterNextPaint().then(step);
	};
	void afterNextPaint().then(step);
}

function layOutUnseen(html: string) {
	if (typeof document === 'undefined' || !document.body) return;
	const block = document.createElement('div');
	block.className = 'markdown';
	block.setAttribute('aria-hidden', 'true');
	block.style.cssText = 'position:absolute;left:-10000px;top:0;width:40rem;visibility:hidden;pointer-events:none';
	block.innerHTML = html;
	document.body.append(block);
	void block.offsetHeight;
	block.remove();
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

	/** Takes in the raw HTML of the next top-level block. */
	add(block: Token) {
		if (this.#lost) return;
		marked.walkTokens([block], (token) => {
			if (token.type === 'html') this.#read((token as Tokens.HTML | Tokens.Tag).text);
		});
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

/** About how many characters of Markdown `renderMarkdownPieces` reads for one piece. */
export const pieceChars = 1_500;

// Raw HTML at the start of a line that runs on over blank lines: a text holding it is read whole.
const spanningHtml = /^ {0,3}<(?:!|\?|(?:script|pre|style|textarea)\b)/i;
const blankLine = /^[ \t]*$/;
// A line that may carry on the block before it over a blank line: indented, a list item, a quote,
// raw HTML.
const carriesOn = /^(?:[ \t]|[-+*](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$)|[>|<])/;
const fenceOpen = /^ {0,3}(`{3,}|~{3,})/;

/**
 * The text cut into runs of whole blocks of about `size` characters: each cut comes before a
 * line that follows a blank line outside code fences and starts a block of its own. Raw HTML that
 * runs on over blank lines ends the cutting.
 */
function* blockRuns(source: string, size: number): Generator<string, void, undefined> {
	let start = 0;
	let at = 0;
	let fence: string | null = null;
	let blankBefore = false;
	while (at < source.length) {
		const end = source.indexOf('\n', at);
		const next = end < 0 ? source.length : end + 1;
		const line = source.slice(at, end < 0 ? source.length : end);
		if (fence !== null) {
			if (line.trimStart().startsWith(fence) && line.trim().replaceAll(fence[0], '') === '') fence = null;
		} else {
			if (spanningHtml.test(line)) break;
			if (at - start >= size && blankBefore && line !== '' && !carriesOn.test(line)) {
				yield source.slice(start, at);
				start = at;
			}
			const opened = fenceOpen.exec(line);
			if (opened) fence = opened[1];
		}
		blankBefore = fence === null && blankLine.test(line);
		at = next;
	}
	yield source.slice(start);
}

/**
 * The HTML of marked for a text, before sanitising, in pieces that join to renderMarkdown's
 * HTML once each is sanitised: the text is lexed and converted a run of whole blocks at a time,
 * and a piece ends only where its raw HTML leaves nothing open. Where the text defines reference
 * links, which may stand after their use, every run's blocks are read before the first is
 * converted; those steps give empty pieces.
 */
function* markedPieces(text: string, clickableLinks: boolean, size: number): Generator<string, void, undefined> {
	const options = markedOptions();
	// Wiki links never span a line, so each run can take them on its own; text with carriage
	// returns takes them whole first, as renderMarkdown does, and then loses the returns.
	const returns = text.includes('\r');
	const source = returns ? renderWikiLinks(text, clickableLinks).replace(/\r\n|\r/g, '\n') : text;
	const lexer = new Lexer(options);
	const parser = new Parser(options);
	const tokens = lexer.tokens;
	const open = new OpenElements();
	const definesLinks = source.includes(']:');
	let inlined = 0;
	let read = 0;
	let shown = 0;
	// Lexes the inline text of the blocks before `blocks` (queued before `queued`), then converts
	// what of them is whole.
	const piece = (blocks: number, queued: number, last: boolean): string => {
		for (; inlined < queued; inlined++) {
			const { src, tokens: into } = lexer.inlineQueue[inlined];
			lexer.inlineTokens(src, into);
		}
		let upTo = shown;
		for (; read < blocks; read++) {
			open.add(tokens[read]);
			if (open.closed) upTo = read + 1;
		}
		if (last) upTo = blocks;
		if (upTo === shown) return '';
		const html = parser.parse(tokens.slice(shown, upTo));
		shown = upTo;
		return html;
	};
	const ends: Array<[number, number]> = [];
	const runs = blockRuns(source, size);
	for (let run = runs.next(); !run.done; ) {
		lexer.blockTokens(returns ? run.value : renderWikiLinks(run.value, clickableLinks), tokens);
		ends.push([tokens.length, lexer.inlineQueue.length]);
		run = runs.next();
		if (!definesLinks) yield piece(tokens.length, lexer.inlineQueue.length, run.done === true);
		else yield '';
	}
	if (definesLinks) {
		for (const [index, [blocks, queued]] of ends.entries()) yield piece(blocks, queued, index === ends.length - 1);
	}
	lexer.inlineQueue = [];
}

/**
 * renderMarkdown's HTML in pieces that join to it, so that a long text can be shown a piece at a
 * time; steps that read ahead give empty pieces.
 */
export function* renderMarkdownPieces(
	text: string,
	clickableLinks: boolean,
	size = pieceChars
): Generator<string, void, undefined> {
	for (const html of markedPieces(text, clickableLinks, size)) {
		yield html === '' ? '' : sanitiser().sanitize(html, sanitiseOptions);
	}
}

// The sanitiser's own tree, handed over as it is: its HTML, parsed again for the page, would
// cost a second parse of the whole text (and a serialisation before it).
const fragmentOptions = { ...sanitiseOptions, RETURN_DOM_FRAGMENT: true as const };

/** renderMarkdownPieces as sanitised nodes with the length of their HTML; none for steps that read ahead. */
function* renderMarkdownFragments(
	text: string,
	clickableLinks: boolean,
	size: number
): Generator<[DocumentFragment, number] | null, void, undefined> {
	for (const html of markedPieces(text, clickableLinks, size)) {
		const nodes = html === '' ? null : sanitiser().sanitize(html, fragmentOptions);
		yield nodes ? [nodes, html.length] : null;
	}
}

// Addresses the desktop opens for the user; everything else is never followed.
const openable = /^(https?:|mailto:)/i;

/** Whether a link's address is one to hand to the desktop's browser or mail program. */
export function isOpenableUrl(href: string): boolean {
	return openable.test(href.trim());
}

// About how many characters of HTML go into the page at once while a long text goes in: every
// change of the page costs a painted frame, and each batch its styling and layout in one.
const batchChars = 32_000;

/**
 * Shows `text` in `block` without holding the page up: the work is done a slice a task (shared
 * with other texts shown in steps). The first piece goes in at once; the pieces after it wait
 * outside the page and go in, in order, a batch at a time, each painted before the work goes
 * on, so the block ends as renderMarkdown's HTML; `done` is called then. Returns the operation
 * that stops it (the block keeps what it has).
 */
export function renderInSteps(
	block: HTMLElement,
	text: string,
	clickableLinks: boolean,
	done: () => void,
	size = pieceChars
): () => void {
	const pieces = renderMarkdownFragments(text, clickableLinks, size);
	block.replaceChildren();
	const held = document.createDocumentFragment();
	let heldChars = -1;
	return inSlices(() => {
		const next = pieces.next();
		if (next.done) {
			block.append(held);
			done();
			return 'done';
		}
		if (next.value === null) return 'more';
		const [nodes, chars] = next.value;
		if (heldChars < 0) {
			block.append(nodes);
			heldChars = 0;
			return 'more';
		}
		held.append(nodes);
		heldChars += chars;
		if (heldChars < batchChars) return 'more';
		block.append(held);
		heldChars = 0;
		return 'paint';
	});
}
