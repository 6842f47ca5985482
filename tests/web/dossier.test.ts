import { describe, expect, it } from 'vitest';
import { dossierMarkdown, parseDossier } from '../../web/src/routes/_main/brain/dossier';
import { expertPercent, versionExcerpt } from '../../web/src/routes/_main/brain/tools.svelte';

describe('parseDossier', () => {
	it('reads a JSON dossier, listing a document once and dropping odd facts', () => {
		const text = JSON.stringify({
			name: '',
			answer: 'Anna ist **Kundin**.',
			citations: ['anna', { slug: 'vertrag' }, 'anna'],
			facts: [{ fact: 'mag Tee' }, { fact: 3 }, 'lose'],
			documents: [{ slug: 'vertrag', title: 'Vertrag' }, { slug: 'vertrag', title: 'Doppelt' }, { title: 'ohne' }, { slug: 'notiz' }],
			answer_error: 'teilweise'
		});
		expect(parseDossier(text, 'Anna')).toEqual({
			name: 'Anna',
			answer: 'Anna ist **Kundin**.',
			citations: ['anna', 'vertrag'],
			facts: [{ fact: 'mag Tee' }],
			documents: [{ slug: 'vertrag', title: 'Vertrag' }, { slug: 'notiz' }],
			answer_error: 'teilweise'
		});
	});

	it.each([
		['plain Markdown', '# Anna\n\nText'],
		['a JSON list', '[1, 2]'],
		['a JSON text', '"nur Text"']
	])('takes %s whole as the answer', (_name, text) => {
		expect(parseDossier(text, 'Anna')).toEqual({ name: 'Anna', answer: text, citations: [], facts: [], documents: [] });
	});
});

describe('dossierMarkdown', () => {
	it('writes facts and sources but no documents section when there are none', () => {
		expect(
			dossierMarkdown({ name: 'Anna', answer: 'Antwort', citations: ['anna'], facts: [{ fact: 'mag Tee' }, { fact: 'wohnt in Graz' }], documents: [] })
		).toBe('# Dossier: Anna\n\nAntwort\n\n## Fakten\n\n- mag Tee\n- wohnt in Graz\n\n## Quellen\n\n- anna\n');
	});

	it('names documents by title, else by slug, with the slug in brackets', () => {
		expect(
			dossierMarkdown({ name: 'X', answer: '', citations: [], facts: [], documents: [{ slug: 'a', title: 'A' }, { slug: 'b' }] })
		).toBe('# Dossier: X\n\n\n\n## Dokumente\n\n- A (a)\n- b (b)\n');
	});
});

describe('tool lines', () => {
	it('rounds an expert score to whole percent and cuts a version to 140 characters', () => {
		expect(expertPercent(0.456)).toBe(46);
		expect(versionExcerpt('x'.repeat(500))).toBe('x'.repeat(140));
		expect(versionExcerpt('🦀'.repeat(141))).toBe('🦀'.repeat(140));
	});
});
