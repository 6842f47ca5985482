import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { platformLabels } from '$lib/i18n/labels';
import { bucketBadgeKey, bucketLabelKey } from '$lib/pages';
import { tables } from '$lib/i18n/tables';
import { chooseLanguage, fill, languages, lookup, systemLanguage } from '$lib/i18n/translate';
import { personFields, pushTypes } from '../../web/src/routes/_main/confirm';
import { EDIT_TYPES } from '../../web/src/routes/_main/brain/editor.svelte';

const placeholders = (text: string) => [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();

describe('translation tables', () => {
	const german = Object.keys(tables.de);

	it('hold every German key in every language', () => {
		expect(german.length).toBeGreaterThan(900);
		for (const language of ['en', 'fr', 'it', 'es'] as const) {
			expect(Object.keys(tables[language]).sort(), language).toEqual([...german].sort());
		}
	});

	it('give a text the same placeholders in every language, and no empty text', () => {
		const mismatches: string[] = [];
		for (const key of german) {
			for (const language of languages) {
				const text = tables[language][key];
				if (text === undefined) continue;
				if (text.trim() === '') mismatches.push(`${language} ${key} is empty`);
				if (placeholders(text).join() !== placeholders(tables.de[key]).join()) {
					mismatches.push(`${language} ${key}: ${placeholders(text)} vs ${placeholders(tables.de[key])}`);
				}
			}
		}
		expect(mismatches).toEqual([]);
	});

	// German opens with „ and closes with “, English uses “ and ”: a straight " closes nothing.
	it('close every quotation with the language’s own mark', () => {
		const wrong: string[] = [];
		for (const language of languages) {
			for (const [key, text] of Object.entries(tables[language])) {
				if (text.includes('"')) wrong.push(`${language} ${key}: ${text}`);
				if (language === 'de' && text.split('„').length !== text.split('“').length) wrong.push(`de ${key}: ${text}`);
			}
			for (const system of ['macos', 'windows', 'linux'] as const) {
				const hint = platformLabels(language, system).contextMenuHint;
				if (hint.includes('"')) wrong.push(`${language} ${system} contextMenuHint: ${hint}`);
			}
		}
		expect(wrong).toEqual([]);
	});

	it('name one page’s type in the singular, a category in the plural', () => {
		const buckets = ['note', 'concept', 'person', 'company', 'project', 'event', 'reference', 'other'] as const;
		const de = (key: string) => lookup(tables, 'de', key);
		const en = (key: string) => lookup(tables, 'en', key);
		expect(buckets.map((b) => [de(bucketBadgeKey(b)), de(bucketLabelKey(b))])).toEqual([
			['Notiz', 'Notizen'], ['Konzept', 'Konzepte'], ['Person', 'Personen'], ['Firma', 'Firmen'],
			['Projekt', 'Projekte'], ['Termin', 'Termine'], ['Quelle', 'Quellen'], ['Sonstiges', 'Sonstiges']
		]);
		expect(buckets.map((b) => en(bucketBadgeKey(b)))).toEqual(['Note', 'Concept', 'Person', 'Company', 'Project', 'Event', 'Reference', 'Other']);
	});

	it('have a German text for every key the interface asks for', () => {
		const groups = new Set(german.map((key) => key.split('.')[0]));
		const asked = new Set<string>();
		const walk = (dir: string) => {
			for (const name of readdirSync(dir)) {
				const path = join(dir, name);
				if (statSync(path).isDirectory()) {
					if (name !== 'i18n') walk(path);
				} else if (/\.(ts|svelte)$/.test(name)) {
					for (const [, key] of readFileSync(path, 'utf8').matchAll(/['"`]([a-zA-Z]+\.[\w.]+)['"`]/g)) {
						if (groups.has(key.split('.')[0]) && !/\.(html|png|css|ts)$/.test(key)) asked.add(key);
					}
				}
			}
		};
		walk(join(__dirname, '../../web/src'));
		for (const type of pushTypes) asked.add(`confirm.type_${type}`);
		for (const field of personFields) asked.add(`confirm.personField_${field.key}`);
		for (const type of EDIT_TYPES) asked.add(`brain.pageType.${type}`);
		expect([...asked].filter((key) => !(key in tables.de))).toEqual([]);
		expect(asked.size).toBeGreaterThan(100);
	});
});

describe('texts named for the buttons and figures they label', () => {
	it.each([
		['dashboard.pushes7d', ['Pushes · 7 Tage', 'Pushes · 7 days', 'Pushs · 7 jours', 'Push · 7 giorni', 'Pushes · 7 días']],
		['upcoming.accompany', ['Termin begleiten', 'Meeting companion', 'Assistant de réunion', 'Assistente riunione', 'Asistente de reunión']],
		['quality.retry', ['Erneut', 'Retry', 'Réessayer', 'Riprova', 'Reintentar']],
		['draft.create', ['Entwurf erstellen', 'Create draft', 'Créer le brouillon', 'Crea la bozza', 'Crear borrador']],
		['graph.more', ['+{n}', '+{n}', '+{n}', '+{n}', '+{n}']]
	])('%s reads the same in the five languages as its German', (key, expected) => {
		expect(languages.map((language) => tables[language][key])).toEqual(expected);
	});
});

describe('lookup', () => {
	it.each([
		['the current language’s text', 'fr', 'common.cancel', undefined, 'Annuler'],
		['the key itself where no table has it', 'en', 'nowhere.toBeFound', undefined, 'nowhere.toBeFound'],
		['values in their placeholders', 'de', 'history.countOf', { shown: 3, total: 10 }, '3 von 10'],
		['unused values ignored', 'en', 'common.close', { n: 4 }, 'Close']
	] as const)('gives %s', (_name, language, key, values, expected) => {
		expect(lookup(tables, language, key, values)).toBe(expected);
	});

	it('gives German where a language lacks the key', () => {
		const lacking = { ...tables, fr: { 'common.cancel': 'Annuler' } };
		expect(lookup(lacking, 'fr', 'common.close')).toBe('Schließen');
	});

	it.each([
		['one in German', 'de', { n: 1 }, '1 Paar gefunden'],
		['several in German', 'de', { n: 3 }, '3 Paare gefunden'],
		['none in English is plural', 'en', { n: 0 }, '0 pairs found'],
		['none in French is singular', 'fr', { n: 0 }, '0 paire trouvée'],
		['the count apart from its formatted text', 'en', { n: '1', count: 1 }, '1 pair found'],
		['a formatted text alone keeps the plain form', 'en', { n: '1' }, '1 pairs found']
	] as const)('counts %s', (_name, language, values, expected) => {
		expect(lookup(tables, language, 'dedup.found', values)).toBe(expected);
	});

	it('falls back to German with its own plural form where a language lacks the key', () => {
		const partial = { ...tables, en: {} };
		expect(lookup(partial, 'en', 'dedup.found', { n: 1 })).toBe('1 Paar gefunden');
	});

	it.each([
		['the same placeholder twice', '{n} von {n}', { n: 2 }, '2 von 2'],
		['a placeholder without a value', 'Hallo {name}, {n} neu', { n: 1 }, 'Hallo {name}, 1 neu'],
		['a value that looks like a placeholder', '„{query}" und {n}', { query: '{n}', n: 5 }, '„{n}" und 5']
	])('fills %s', (_name, text, values, expected) => {
		expect(fill(text, values)).toBe(expected);
	});
});

describe('language choice', () => {
	it.each([
		['de-AT', 'de'],
		['pt-BR', 'en'],
		['FR-ca', 'fr'],
		['', 'de'],
		[undefined, 'de']
	])('the browser tag %s means %s', (tag, language) => {
		expect(systemLanguage(tag)).toBe(language);
	});

	it.each([
		['es', 'it-IT', 'es'],
		['system', 'it-IT', 'it'],
		['', 'pt-BR', 'en'],
		['klingon', undefined, 'de']
	])('the setting %s with the browser at %s picks %s', (setting, tag, language) => {
		expect(chooseLanguage(setting, tag)).toBe(language);
	});
});

describe('platform labels', () => {
	it.each([
		['de', 'windows', 'Explorer', 'Strg+Eingabe', 'Strg+V'],
		['de', 'other', 'Dateimanager', 'Strg+Eingabe', 'Strg+V'],
		['en', 'linux', 'File manager', 'Ctrl+Enter', 'Ctrl+V'],
		['it', 'windows', 'Esplora risorse', 'Ctrl+Enter', 'Ctrl+V'],
		['fr', 'macos', 'Finder', '⌘⏎', '⌘V']
	] as const)('%s on %s', (language, system, fileManager, send, paste) => {
		const labels = platformLabels(language, system);
		expect([labels.fileManager, labels.sendShortcut, labels.pasteShortcut]).toEqual([fileManager, send, paste]);
	});

	it.each([
		['de', 'linux', 'Gespeichert unter $XDG_CONFIG_HOME/Korvane (Zugriff nur für dich, 0600).'],
		['de', 'other', 'Gespeichert unter $XDG_CONFIG_HOME/Korvane (Zugriff nur für dich, 0600).'],
		['en', 'linux', 'Saved under $XDG_CONFIG_HOME/Korvane (access for you only, 0600).'],
		['de', 'macos', 'Gespeichert unter Application Support (Zugriff nur für dich, 0600).'],
		['fr', 'windows', 'Enregistré dans %APPDATA%\\Korvane (accès pour toi seul, 0600).']
	] as const)('name the settings folder of %s on %s in the settings footer', (language, system, expected) => {
		expect(lookup(tables, language, 'settings.savedHint', platformLabels(language, system))).toBe(expected);
	});

	it('fill the texts that name them', () => {
		const labels = platformLabels('de', 'windows');
		expect(lookup(tables, 'de', 'detail.revealInFinder', labels)).toBe('Im Explorer zeigen');
		expect(lookup(tables, 'de', 'history.emptyHint2', labels)).toBe(
			'oder im Explorer: Rechtsklick auf eine Datei → „Mit Korvane öffnen“.'
		);
	});
});
