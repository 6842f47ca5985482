import type { Handle } from '@sveltejs/kit';
import { render } from 'svelte/server';
import { language } from '$lib/i18n.svelte';
import { languages, type Language } from '$lib/i18n/translate';
import Shell from './routes/_main/Shell.svelte';

// Runs when the pages are pre-rendered at build time, never in the program.

const marker = '<!-- korvane:shell -->';

/**
 * The main window's first frame in each language, for app.html's inline script to lay out while
 * the page's script loads, and the styles it needs (its components' own, which the page then
 * finds in place and does not add again).
 */
function mainShell(): { head: string; body: string } {
	const heads = new Set<string>();
	let body = '';
	const before: Language = language.current;
	for (const code of languages) {
		language.set(code);
		const rendered = render(Shell);
		heads.add(rendered.head);
		body += `<template data-language="${code}">${rendered.body}</template>`;
	}
	language.set(before);
	return { head: [...heads].join(''), body };
}

export const handle: Handle = ({ event, resolve }) => {
	if (event.url.pathname !== '/') return resolve(event);
	const shell = mainShell();
	return resolve(event, {
		transformPageChunk: ({ html }) => {
			if (!html.includes(marker)) throw new Error(`app.html lost its ${marker}`);
			return html.replace('</head>', `${shell.head}</head>`).replace(marker, shell.body);
		}
	});
};
