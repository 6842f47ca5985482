// @vitest-environment jsdom
// The quality boost and the draft workshop, the two dialogs of the dashboard.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PLANS, itemsToSave, progressPercent, readQuestions, savedCount } from '../../web/src/routes/_main/dashboard/quality';
import { QualityBoost } from '../../web/src/routes/_main/dashboard/quality.svelte';
import {
	BUILTIN_TEMPLATES,
	builtinBody,
	draftExportText,
	draftLabel,
	draftLanguage,
	draftPrompt,
	templateBody,
	userTemplates
} from '../../web/src/routes/_main/dashboard/draft';
import { DraftWorkshop } from '../../web/src/routes/_main/dashboard/draft.svelte';
import { language } from '$lib/i18n.svelte';
import { fakeBridge } from './fake_bridge';

const calls = (bridge: ReturnType<typeof fakeBridge>, command: string) =>
	bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);

afterEach(() => {
	vi.unstubAllGlobals();
	language.set('de');
});

const questions = {
	questions: [
		{ question: 'Wer ist Anna?', topic: 'Anna' },
		{ question: 'Was kostet X?' },
		{ question: 'Wann ist Y?', topic: '' },
		{ question: 'Wo ist Z?', topic: 'Z' }
	]
};

describe('quality boost plans and saving', () => {
	it('asks for 4, 7 and 10 questions for 5, 10 and 15 minutes', () => {
		expect(PLANS.map((plan) => [plan.minutes, plan.questions])).toEqual([
			[5, 4],
			[10, 7],
			[15, 10]
		]);
	});

	it('keeps answered questions in order, blanks counting as empty', () => {
		const read = readQuestions(questions);
		expect(itemsToSave(read, [' Kundin ', '   ', '', 'Berlin'])).toEqual([
			{ topic: 'Anna', question: 'Wer ist Anna?', answer: 'Kundin' },
			{ topic: 'Z', question: 'Wo ist Z?', answer: 'Berlin' }
		]);
		expect(readQuestions([{ question: 'a' }])).toEqual([]);
	});

	it('counts what the engine saved, else what was sent', () => {
		expect(savedCount({ saved: 1 }, 2)).toBe(1);
		expect(savedCount({}, 2)).toBe(2);
		expect(savedCount(null, 3)).toBe(3);
		expect([progressPercent(0, 7), progressPercent(3, 7)]).toEqual([0, 43]);
	});
});

describe('a quality boost session', () => {
	function session() {
		const closed = vi.fn();
		const saved = vi.fn();
		const boost = new QualityBoost('gbrain-default', closed, saved);
		return { boost, closed, saved };
	}

	it('fetches seven questions for ten minutes and saves the two answered on "Jetzt speichern"', async () => {
		const bridge = fakeBridge({
			brain_quality_questions: () => questions,
			brain_quality_save: () => ({})
		});
		const { boost, saved } = session();
		await boost.choose(PLANS[1]);
		expect(calls(bridge, 'brain_quality_questions')).toEqual([{ profile: 'gbrain-default', count: 7 }]);
		expect([boost.phase, boost.answers]).toEqual(['answering', ['', '', '', '']]);
		boost.answers[0] = 'Kundin';
		await boost.next();
		boost.answers[1] = '12 Euro';
		await boost.save();
		expect(calls(bridge, 'brain_quality_save')).toEqual([
			{
				profile: 'gbrain-default',
				items: [
					{ topic: 'Anna', question: 'Wer ist Anna?', answer: 'Kundin' },
					{ topic: '', question: 'Was kostet X?', answer: '12 Euro' }
				]
			}
		]);
		expect([boost.phase, boost.saved]).toEqual(['done', 2]);
		expect(saved).toHaveBeenCalledWith(2);
	});

	it('closes without a call when every question was skipped', async () => {
		const bridge = fakeBridge({ brain_quality_questions: () => questions });
		const { boost, closed } = session();
		await boost.choose(PLANS[0]);
		boost.answers[2] = 'wird übersprungen';
		for (let i = 0; i < 4; i++) await boost.skip();
		expect(closed).toHaveBeenCalledOnce();
		expect(calls(bridge, 'brain_quality_save')).toEqual([]);
	});

	it('keeps the answers of a failed save and sends them again', async () => {
		let fail = true;
		const bridge = fakeBridge({
			brain_quality_questions: () => questions,
			brain_quality_save: ({ items }) => {
				if (fail) throw 'Engine nicht erreichbar';
				return { saved: (items as unknown[]).length };
			}
		});
		const { boost, saved } = session();
		await boost.choose(PLANS[0]);
		boost.answers[3] = 'Berlin';
		await boost.save();
		expect([boost.phase, boost.error, boost.answers[3]]).toEqual(['error', 'Engine nicht erreichbar', 'Berlin']);
		expect(boost.closable).toBe(true);
		fail = false;
		await boost.saveAgain();
		const sent = calls(bridge, 'brain_quality_save');
		expect(sent).toHaveLength(2);
		expect(sent[1]).toEqual(sent[0]);
		expect([boost.phase, boost.saved]).toEqual(['done', 1]);
		expect(saved).toHaveBeenCalledWith(1);
	});

	it.each([
		['no questions', () => ({ questions: [] }), 'Gerade gibt es keine Fragen — dein Brain wirkt vollständig.'],
		['a failing fetch', () => {
			throw 'kaputt';
		}, 'kaputt']
	])('shows the error phase for %s, and "Erneut" goes back to the plans', async (_name, answer, error) => {
		fakeBridge({ brain_quality_questions: answer });
		const { boost } = session();
		await boost.choose(PLANS[2]);
		expect([boost.phase, boost.error, boost.unsaved]).toEqual(['error', error, null]);
		boost.retry();
		expect(boost.phase).toBe('intro');
	});

	it('cannot be closed while it waits for the engine', () => {
		fakeBridge({ brain_quality_questions: () => new Promise(() => {}) });
		const { boost } = session();
		void boost.choose(PLANS[0]);
		expect([boost.phase, boost.closable]).toEqual(['loading', false]);
	});
});

describe('draft templates and texts', () => {
	it('joins blocks by an empty line and the lines of a block by a line break', () => {
		const letter = BUILTIN_TEMPLATES.find((template) => template.key === 'kundenbrief')!;
		expect(builtinBody(letter, 'en').split('\n\n').at(-1)).toBe('Kind regards\n[sender]');
		expect(builtinBody(BUILTIN_TEMPLATES[0], 'de').startsWith('# Angebot: [Vorhaben]\n\n**An:** [Kunde]\n**Datum:** [Datum]\n\n## Ausgangslage')).toBe(true);
	});

	it.each([
		['en', 'en'],
		['en-GB', 'en'],
		['fr', 'de'],
		['de', 'de']
	])('writes for the locale %s in %s', (locale, expected) => {
		expect(draftLanguage(locale)).toBe(expected);
	});

	it('builds the German and English prompt with their placeholder markers', () => {
		const de = draftPrompt('BODY', '  Angebot für ACME ', 'de').split('\n');
		expect(de.slice(1, 5)).toEqual(['---', 'BODY', '---', 'Auftrag/Kontext: Angebot für ACME']);
		expect(de[5]).toContain('„[offen: …]" statt Fakten');
		const en = draftPrompt('BODY', 'x', 'en').split('\n');
		expect(en[0]).toMatch(/^Create a document draft from my second brain\./);
		expect(en[5]).toContain('mark it "[open: ...]" instead');
	});

	const custom = userTemplates([
		{ id: 'u1', label: 'Memo', body: '# Memo' },
		{ id: 'u2', label: 'Leer', body: '   ' },
		{ id: 'u3', label: '', body: '# x' }
	]);

	it('offers only user templates with a label and a body, and names files after the label', () => {
		expect(custom).toEqual([{ id: 'u1', label: 'Memo', body: '# Memo' }]);
		const t = (key: string) => `T(${key})`;
		expect(draftLabel('custom:u1', custom, t)).toBe('Memo');
		expect(draftLabel('builtin:statusbericht', custom, t)).toBe('T(draft.tpl.statusbericht)');
		expect(draftLabel('custom:u2', custom, t)).toBe('Entwurf');
		expect(templateBody('custom:u2', custom, 'de')).toBe('');
		expect(templateBody('custom:u1', custom, 'en')).toBe('# Memo');
	});

	it('exports the draft alone, or with its sources at the end', () => {
		expect(draftExportText({ answer: '# Angebot', citations: [] }, 'Quellen')).toBe('# Angebot');
		expect(draftExportText({ answer: '# Angebot', citations: ['acme', 'preise'] }, 'Quellen')).toBe(
			'# Angebot\n\n## Quellen\n\n- acme\n- preise\n'
		);
	});
});

describe('the draft workshop', () => {
	it('writes with the default brain for all brains, in English under "en", and exports under the label', async () => {
		language.set('en');
		const bridge = fakeBridge({
			get_settings: () => ({ default_gbrain: 'privat', draft_templates: [] }),
			brain_think: () => '{"answer": "# Proposal: CRM", "citations": ["acme"]}',
			export_draft_markdown: () => '/home/u/Downloads/korvane-entwurf-Proposal-1.md',
			export_draft_docx: () => {
				throw 'LibreOffice ist nicht installiert';
			},
			'opener.reveal': () => null
		});
		const draft = new DraftWorkshop('__all__');
		await draft.mount();
		draft.assignment = '   ';
		await draft.create();
		expect(calls(bridge, 'brain_think')).toEqual([]);
		draft.assignment = 'CRM for ACME';
		await draft.create();
		const [asked] = calls(bridge, 'brain_think');
		expect(asked.profile).toBe('privat');
		expect(String(asked.question)).toContain('# Proposal: [project]\n\n**To:** [client]\n**Date:** [date]');
		expect(draft.result?.question).toBe('CRM for ACME');

		await draft.exportMarkdown();
		expect(calls(bridge, 'export_draft_markdown')).toEqual([
			{ label: 'Proposal', content: '# Proposal: CRM\n\n## Sources\n\n- acme\n' }
		]);
		expect(draft.exported).toBe('✓ Saved and shown in File manager');
		await draft.exportDocx();
		expect(String(calls(bridge, 'export_draft_docx')[0].html)).toContain('<h1>Proposal: CRM</h1>');
		expect([draft.error, draft.exportError, draft.exported]).toEqual([null, 'LibreOffice ist nicht installiert', null]);
	});
});
