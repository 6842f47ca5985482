// @vitest-environment jsdom
// The answer with its source chips and gaps, as the chat, the dashboard and the overlay show it,
// and a long answer going in a piece at a time.
import { describe, expect, it, vi } from 'vitest';
import { flushSync, mount } from 'svelte';
import AnswerView from '$lib/components/AnswerView.svelte';
import { renderMarkdown } from '$lib/markdown';
import { liveProps } from './props.svelte';
import { viewTarget } from './view_target';
import { waitFor } from './wait';

const place = viewTarget('de');

function show(props: Record<string, unknown>) {
	place.view = mount(AnswerView, { target: place.target, props: props as never });
	flushSync();
	return place.target;
}

const texts = (root: Element, selector: string) => [...root.querySelectorAll(selector)].map((el) => el.textContent);

describe('AnswerView', () => {
	const merged = {
		answer: 'Siehe [[anna|Anna]].',
		citations: ['x', 'y'],
		sources: [
			{ ref: 'x', profile: 'a', brain: 'A' },
			{ ref: 'y', profile: 'b', brain: 'B' }
		]
	};
	const single = { answer: 'Siehe [[anna|Anna]].', citations: ['x', 'y'] };

	it.each([
		{ name: 'sources open in their own brain', answer: merged, opened: [['x', 'a'], ['y', 'b']], chips: ['Ax', 'By'] },
		{ name: 'citations open in the brain asked', answer: single, opened: [['x', 'p'], ['y', 'p']], chips: ['x', 'y'] }
	])('$name, and so do wiki links', ({ answer, opened, chips }) => {
		const onOpenNote = vi.fn();
		const root = show({ answer, profile: 'p', onOpenNote });
		expect(texts(root, '.caption')).toEqual(['Quellen']);
		const buttons = [...root.querySelectorAll<HTMLButtonElement>('.sources button.chip')];
		expect(buttons.map((button) => button.textContent)).toEqual(chips);
		for (const button of buttons) button.click();
		root.querySelector<HTMLElement>('a.wikilink')!.click();
		expect(onOpenNote.mock.calls).toEqual([...opened, ['anna', 'p']]);
	});

	it('shows chips and wiki links as plain text without a handler', () => {
		const root = show({ answer: merged, question: 'Wer?' });
		expect(texts(root, '.question')).toEqual(['Wer?']);
		expect(root.querySelector('button, a')).toBeNull();
		expect(texts(root, '.sources .chip')).toEqual(['Ax', 'By']);
		expect(texts(root, '.markdown span.wikilink')).toEqual(['Anna']);
	});

	it('lists gaps as text, and offers to close them only when asked to', () => {
		const answer = { answer: 'a', citations: [], gaps: ['Preise', { topic: 'Termine' }] };
		const onCloseGaps = vi.fn();
		let root = show({ answer, onCloseGaps });
		expect(root.querySelector('.sources')).toBeNull();
		expect(texts(root, '.gaps li')).toEqual(['Preise', '{"topic":"Termine"}']);
		root.querySelector<HTMLButtonElement>('.gaps button')!.click();
		expect(onCloseGaps).toHaveBeenCalledTimes(1);
		place.target.replaceChildren();
		root = show({ answer });
		expect(root.querySelector('.gaps button')).toBeNull();
	});
});

describe('a long answer', () => {
	const long = (word: string) =>
		Array.from({ length: 200 }, (_, i) => `## ${word} ${i}\n\nDer **Vertrag ${i}** mit [[acme|ACME]] und \`code\`.\n\n- a\n- b`).join('\n\n');

	it('goes in a piece at a time and ends as the whole render, once', async () => {
		const onRendered = vi.fn();
		const root = show({ answer: { answer: long('Teil'), citations: [] }, onOpenNote: () => {}, onRendered });
		const block = root.querySelector('.markdown')!;
		expect(block.getAttribute('aria-busy')).toBe('true');
		expect(block.querySelectorAll('h2').length).toBeLessThan(200);
		await waitFor(() => {
			flushSync();
			expect(block.hasAttribute('aria-busy')).toBe(false);
		});
		expect(block.innerHTML).toBe(renderMarkdown(long('Teil'), true));
		expect(onRendered).toHaveBeenCalledTimes(1);
	});

	it('starts afresh when the text changes while it goes in', async () => {
		const props = liveProps({ answer: { answer: long('Alt'), citations: [] as string[] } });
		const root = show(props);
		props.answer = { answer: long('Neu'), citations: [] };
		flushSync();
		const block = root.querySelector('.markdown')!;
		await waitFor(() => {
			flushSync();
			expect(block.hasAttribute('aria-busy')).toBe(false);
		});
		expect(block.innerHTML).toBe(renderMarkdown(long('Neu'), false));
	});
});
