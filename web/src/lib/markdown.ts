// Markdown of the engine (answers, previews, pages) to HTML that is safe to show: GitHub-flavoured
// Markdown, wiki links, then a sanitiser, so page text can never run code in the interface.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { marked } from 'marked';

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

/** Markdown (with wiki links) as sanitised HTML. */
export function renderMarkdown(text: string, clickableLinks: boolean): string {
	const html = marked.parse(renderWikiLinks(text, clickableLinks), {
		gfm: true,
		breaks: false,
		async: false
	});
	return sanitiser().sanitize(html, sanitiseOptions);
}

// Addresses the desktop opens for the user; everything else is never followed.
const openable = /^(https?:|mailto:)/i;

/** Whether a link's address is one to hand to the desktop's browser or mail program. */
export function isOpenableUrl(href: string): boolean {
	return openable.test(href.trim());
}
