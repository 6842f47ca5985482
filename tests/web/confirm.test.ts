// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
	findInTexts,
	hasNameSection,
	isAttributable,
	keyTargetOf,
	parsePersonFields,
	previewKey,
	spanText,
	targetChoices,
	writePersonField,
	type KeyPress
} from '../../web/src/routes/_main/confirm';

const person = [
	'Einleitung',
	'## Name',
	'Anna Berg',
	'## Rolle / Position',
	'CTO',
	'## Firma / Organisation   ',
	'ACME GmbH',
	'### Name',
	'kein Abschnitt',
	'## Kontakt',
	'',
	'## Notizen',
	'frei'
].join('\n');

describe('person fields', () => {
	it('reads each section up to the next second-level heading', () => {
		expect(parsePersonFields(person)).toEqual({
			name: 'Anna Berg',
			role: 'CTO',
			company: 'ACME GmbH\n### Name\nkein Abschnitt',
			contact: '',
			context: ''
		});
	});

	it.each([
		['a Name heading', '## Name\nA', true],
		['a Name heading with trailing spaces', '## Name   \nA', true],
		['a third-level Name heading', '### Name\nA', false],
		['Name inside a longer heading', '## Name und Rolle\nA', false],
		['no heading at all', 'Name: A', false]
	])('counts %s as a person note: %s', (_name, text, expected) => {
		expect(hasNameSection(text)).toBe(expected);
	});

	it('writes exactly the five sections after one field changed', () => {
		expect(writePersonField(person, 'contact', 'anna@example.org')).toBe(
			[
				'## Name\nAnna Berg',
				'## Rolle / Position\nCTO',
				'## Firma / Organisation\nACME GmbH\n### Name\nkein Abschnitt',
				'## Kontakt\nanna@example.org',
				'## Kontext\n'
			].join('\n\n')
		);
	});
});

describe('source spans', () => {
	const preview = {
		content: '🎉 Treffen mit Anna Berg',
		source_spans: {
			entity_name: { start: 14, end: 23, confidence: 'high' },
			detected_type: { start: 0, end: 1, confidence: 'low' }
		}
	};

	it('knows which fields are clearly attributable', () => {
		expect(isAttributable(preview, 'entity_name')).toBe(true);
		expect(isAttributable(preview, 'detected_type')).toBe(false);
		expect(isAttributable(preview, 'detected_priority')).toBe(false);
	});

	it('cuts spans by code points, so an emoji before them does not shift them', () => {
		expect(spanText(preview.content, 14, 23)).toBe('Anna Berg');
	});

	it('finds a text across the text nodes of the rendered preview', () => {
		expect(findInTexts(['Treffen mit ', 'Anna', ' Berg heute'], 'Anna Berg')).toEqual({
			startNode: 1,
			startOffset: 0,
			endNode: 2,
			endOffset: 5
		});
		expect(findInTexts(['Treffen mit ', 'Anna'], 'Anna')).toEqual({
			startNode: 1,
			startOffset: 0,
			endNode: 1,
			endOffset: 4
		});
		expect(findInTexts(['**Anna**'], 'Bob')).toBeUndefined();
		expect(findInTexts(['x'], '')).toBeUndefined();
	});
});

describe('targetChoices', () => {
	const profiles = [
		{ id: 'a', name: 'Privat' },
		{ id: 'b', name: 'Team' },
		{ id: 'c', name: 'Kunde' }
	];
	it('names the default brain first and lists the others once', () => {
		expect(targetChoices(profiles, 'b')).toEqual({ defaultName: 'Team', others: [profiles[0], profiles[2]] });
		expect(targetChoices(profiles, 'missing').defaultName).toBe('Privat');
		expect(targetChoices([], 'x')).toEqual({ defaultName: '', others: [] });
	});
});

describe('keys while a preview is shown', () => {
	const press = (fields: Partial<KeyPress>): KeyPress => ({
		key: 'Enter',
		repeat: false,
		composing: false,
		shift: false,
		target: 'other',
		...fields
	});

	it.each([
		['Enter on the page pushes', press({}), { decide: 'push', prevent: true }],
		['a repeated Enter does nothing', press({ repeat: true }), { prevent: false }],
		['Escape skips', press({ key: 'Escape' }), { decide: 'skip', prevent: true }],
		['Enter on a focused button is the button’s own', press({ target: 'control' }), { prevent: false }],
		['Escape on a focused button skips', press({ key: 'Escape', target: 'control' }), { decide: 'skip', prevent: true }],
		['Enter in the name field does not push', press({ target: 'text' }), { prevent: false }],
		['Escape in the name field does not skip', press({ key: 'Escape', target: 'text' }), { prevent: false }],
		['Enter in the context field pushes', press({ target: 'context' }), { decide: 'push', prevent: true }],
		['Shift+Enter there is a new line', press({ target: 'context', shift: true }), { prevent: false }],
		['Enter while composing there is text', press({ target: 'context', composing: true }), { prevent: false }],
		['Escape there skips', press({ target: 'context', key: 'Escape' }), { decide: 'skip', prevent: true }]
	])('%s', (_name, keyPress, expected) => {
		expect(previewKey(keyPress)).toEqual(expected);
	});

	it('tells buttons, links and selects from text fields and the page', () => {
		document.body.innerHTML = `
			<button id="skip">Überspringen <span id="inner">x</span></button>
			<a id="link" href="#">l</a><select id="sel"></select>
			<input id="name" type="text"><input id="box" type="checkbox">
			<textarea id="area"></textarea><div id="plain"></div>`;
		const kind = (id: string) => keyTargetOf(document.getElementById(id));
		expect(['skip', 'inner', 'link', 'sel', 'box'].map(kind)).toEqual(Array(5).fill('control'));
		expect(['name', 'area'].map(kind)).toEqual(['text', 'text']);
		expect(kind('plain')).toBe('other');
		expect(keyTargetOf(document.body)).toBe('other');
	});
});
