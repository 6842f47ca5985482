// The draft workshop's built-in templates, its prompt, and the text and name of an export.
import type { ParsedAnswer } from '$lib/answer';

export type DraftLanguage = 'de' | 'en';

export interface BuiltinTemplate {
	key: string;
	labelKey: string;
	/** Blocks of lines: lines of a block join by a line break, blocks by an empty line. */
	blocks: Record<DraftLanguage, string[][]>;
}

export const BUILTIN_TEMPLATES: readonly BuiltinTemplate[] = [
	{
		key: 'angebot',
		labelKey: 'draft.tpl.angebot',
		blocks: {
			de: [
				['# Angebot: [Vorhaben]'],
				['**An:** [Kunde]', '**Datum:** [Datum]'],
				['## Ausgangslage'],
				['[Ausgangslage und Ziel des Kunden]'],
				['## Leistungen'],
				['[Leistungspakete mit kurzer Beschreibung]'],
				['## Zeitplan'],
				['[Phasen und Meilensteine]'],
				['## Konditionen'],
				['[Preise, Zahlungsplan, Gültigkeit]'],
				['## Nächste Schritte'],
				['[Was der Kunde tun muss, um zu starten]']
			],
			en: [
				['# Proposal: [project]'],
				['**To:** [client]', '**Date:** [date]'],
				['## Starting point'],
				['[client situation and goal]'],
				['## Services'],
				['[work packages with short descriptions]'],
				['## Timeline'],
				['[phases and milestones]'],
				['## Terms'],
				['[pricing, payment plan, validity]'],
				['## Next steps'],
				['[what the client needs to do to start]']
			]
		}
	},
	{
		key: 'statusbericht',
		labelKey: 'draft.tpl.statusbericht',
		blocks: {
			de: [
				['# Statusbericht: [Projekt]'],
				['**Berichtszeitraum:** [Zeitraum]'],
				['## Zusammenfassung'],
				['[Gesamtlage in 3 Sätzen]'],
				['## Fortschritt'],
				['[Erledigtes seit dem letzten Bericht]'],
				['## Risiken & Entscheidungen'],
				['[Offene Risiken, anstehende Entscheidungen]'],
				['## Nächste Schritte'],
				['[Was bis zum nächsten Bericht passiert]']
			],
			en: [
				['# Status report: [project]'],
				['**Period:** [period]'],
				['## Summary'],
				['[overall picture in 3 sentences]'],
				['## Progress'],
				['[done since the last report]'],
				['## Risks & decisions'],
				['[open risks, pending decisions]'],
				['## Next steps'],
				['[what happens before the next report]']
			]
		}
	},
	{
		key: 'kundenbrief',
		labelKey: 'draft.tpl.kundenbrief',
		blocks: {
			de: [
				['# Schreiben an [Kunde]'],
				['**Betreff:** [Betreff]'],
				['Sehr geehrte(r) [Ansprechpartner],'],
				['[Anlass des Schreibens]'],
				['[Kernaussage mit Bezug auf die gemeinsame Historie]'],
				['[Konkrete Bitte oder nächster Schritt]'],
				['Mit freundlichen Grüßen', '[Absender]']
			],
			en: [
				['# Letter to [client]'],
				['**Subject:** [subject]'],
				['Dear [contact],'],
				['[reason for writing]'],
				['[key message referencing shared history]'],
				['[specific ask or next step]'],
				['Kind regards', '[sender]']
			]
		}
	},
	{
		key: 'projektzusammenfassung',
		labelKey: 'draft.tpl.projektzusammenfassung',
		blocks: {
			de: [
				['# Projektzusammenfassung: [Projekt]'],
				['## Auftrag & Ziel'],
				['[Worum ging es]'],
				['## Verlauf'],
				['[Wichtigste Stationen chronologisch]'],
				['## Ergebnisse'],
				['[Was erreicht wurde, mit Zahlen wo möglich]'],
				['## Offene Punkte'],
				['[Was noch aussteht]'],
				['## Beteiligte'],
				['[Personen und Rollen]']
			],
			en: [
				['# Project summary: [project]'],
				['## Mission & goal'],
				['[what it was about]'],
				['## Course'],
				['[key milestones chronologically]'],
				['## Results'],
				['[what was achieved, with numbers where possible]'],
				['## Open items'],
				['[what is still outstanding]'],
				['## People'],
				['[people and roles]']
			]
		}
	}
];

export const INITIAL_CHOICE = 'builtin:angebot';

export interface DraftTemplate {
	id: string;
	label: string;
	body: string;
}

/** English for locales beginning with "en", German for every other. */
export function draftLanguage(locale: string): DraftLanguage {
	return locale.startsWith('en') ? 'en' : 'de';
}

export function builtinBody(template: BuiltinTemplate, language: DraftLanguage): string {
	return template.blocks[language].map((block) => block.join('\n')).join('\n\n');
}

/** The settings' draft templates with a label and a body that are not blank. */
export function userTemplates(value: unknown): DraftTemplate[] {
	if (!Array.isArray(value)) return [];
	return value
		.filter((item) => item && typeof item === 'object')
		.map((item) => ({
			id: typeof item.id === 'string' ? item.id : '',
			label: typeof item.label === 'string' ? item.label : '',
			body: typeof item.body === 'string' ? item.body : ''
		}))
		.filter((item) => item.label.trim() !== '' && item.body.trim() !== '');
}

function builtinOf(choice: string): BuiltinTemplate | undefined {
	return choice.startsWith('builtin:')
		? BUILTIN_TEMPLATES.find((template) => template.key === choice.slice('builtin:'.length))
		: undefined;
}

function customOf(choice: string, custom: readonly DraftTemplate[]): DraftTemplate | undefined {
	return choice.startsWith('custom:')
		? custom.find((template) => template.id === choice.slice('custom:'.length))
		: undefined;
}

/** The chosen template's body; empty when the choice names none. */
export function templateBody(choice: string, custom: readonly DraftTemplate[], language: DraftLanguage): string {
	const builtin = builtinOf(choice);
	if (builtin) return builtinBody(builtin, language);
	return customOf(choice, custom)?.body ?? '';
}

/** The name the exported file carries: the template's label, else "Entwurf". */
export function draftLabel(
	choice: string,
	custom: readonly DraftTemplate[],
	translate: (key: string) => string
): string {
	const builtin = builtinOf(choice);
	if (builtin) return translate(builtin.labelKey);
	return customOf(choice, custom)?.label ?? 'Entwurf';
}

/** The question that has the brain fill the template for the assignment. */
export function draftPrompt(body: string, assignment: string, language: DraftLanguage): string {
	const lines =
		language === 'en'
			? [
					'Create a document draft from my second brain. Template (Markdown; fill the bracketed placeholders, keep the structure and headings):',
					'---',
					body,
					'---',
					`Assignment/context: ${assignment.trim()}`,
					'Fill the template completely using verified knowledge from my notes. Where knowledge is missing, keep a placeholder and mark it "[open: ...]" instead of inventing facts. Output ONLY the finished document as Markdown, no introduction.'
				]
			: [
					'Erstelle einen Dokument-Entwurf aus meinem Second Brain. Vorlage (Markdown; fülle die Platzhalter in eckigen Klammern, behalte Struktur und Überschriften bei):',
					'---',
					body,
					'---',
					`Auftrag/Kontext: ${assignment.trim()}`,
					'Fülle die Vorlage vollständig mit belegtem Wissen aus meinen Notizen. Wo Wissen fehlt, lass einen Platzhalter stehen und markiere ihn als „[offen: …]" statt Fakten zu erfinden. Gib NUR das fertige Dokument als Markdown aus, ohne Einleitung.'
				];
	return lines.join('\n');
}

/** The exported text: the draft, then its sources when it has any. */
export function draftExportText(result: Pick<ParsedAnswer, 'answer' | 'citations'>, sourcesLabel: string): string {
	if (result.citations.length === 0) return result.answer;
	return `${result.answer}\n\n## ${sourcesLabel}\n\n${result.citations.map((c) => `- ${c}\n`).join('')}`;
}
