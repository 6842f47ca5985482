// Looking texts up by key in the five languages. German is complete and stands in for any key a
// language lacks; a key no table holds is shown as itself.
export const languages = ['de', 'en', 'fr', 'it', 'es'] as const;
export type Language = (typeof languages)[number];
export type Table = Readonly<Record<string, string>>;
export type Values = Readonly<Record<string, string | number>>;

export function isLanguage(value: unknown): value is Language {
	return typeof value === 'string' && (languages as readonly string[]).includes(value);
}

/** The language of a browser language tag: its first two letters when supported, else English. */
export function systemLanguage(tag: string | null | undefined): Language {
	const code = (tag || 'de').toLowerCase().slice(0, 2);
	return isLanguage(code) ? code : 'en';
}

/** A setting's language: a supported code as it is, anything else ("system", empty) the system's. */
export function chooseLanguage(setting: unknown, browserTag: string | null | undefined): Language {
	return isLanguage(setting) ? setting : systemLanguage(browserTag);
}

const placeholder = /\{(\w+)\}/g;

/** Puts the values into their placeholders; a placeholder without a value stays as it is. */
export function fill(text: string, values?: Values): string {
	if (!values) return text;
	return text.replace(placeholder, (whole, name: string) =>
		Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole
	);
}

export function lookup(
	tables: Readonly<Record<Language, Table>>,
	language: Language,
	key: string,
	values?: Values
): string {
	const text = tables[language]?.[key] ?? tables.de[key] ?? key;
	return fill(text, values);
}
