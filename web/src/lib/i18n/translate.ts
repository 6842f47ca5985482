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

const pluralRules = new Map<Language, Intl.PluralRules>();

/** The plural form of `n` in the language ("one", "other", …). */
function pluralOf(language: Language, n: number): string {
	let rules = pluralRules.get(language);
	if (!rules) pluralRules.set(language, (rules = new Intl.PluralRules(language)));
	return rules.select(n);
}

/**
 * A count's text takes its plural form: with a number as `count` (or as `n`, when the count is
 * not given apart from its formatted text), the key with the form appended ("dedup.found.one")
 * when the table has it, else the key itself.
 */
function textOf(table: Table | undefined, language: Language, key: string, values?: Values): string | undefined {
	if (!table) return undefined;
	const n = typeof values?.count === 'number' ? values.count : values?.n;
	if (typeof n === 'number') {
		const form = pluralOf(language, n);
		if (form !== 'other' && table[`${key}.${form}`] !== undefined) return table[`${key}.${form}`];
	}
	return table[key];
}

export function lookup(
	tables: Readonly<Record<Language, Table>>,
	language: Language,
	key: string,
	values?: Values
): string {
	const text = textOf(tables[language], language, key, values) ?? textOf(tables.de, 'de', key, values) ?? key;
	return fill(text, values);
}
