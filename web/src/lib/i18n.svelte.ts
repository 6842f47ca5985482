// The interface language and the one translate operation every view uses. Texts re-evaluate
// when the language or the platform changes.
import { numberFormat } from './intl';
import { platform } from './platform.svelte';
import { platformLabels, type PlatformLabels } from './i18n/labels';
import { chooseLanguage, lookup, systemLanguage, type Language, type Values } from './i18n/translate';
import { tables } from './i18n/tables';

function browserLanguage(): string | undefined {
	return typeof navigator === 'undefined' ? undefined : navigator.language;
}

class LanguageStore {
	current = $state<Language>(systemLanguage(typeof navigator === 'undefined' ? 'de' : browserLanguage()));

	/** A supported code as it is; "system" and anything else picks the system language. */
	set(value: unknown) {
		this.current = chooseLanguage(value, browserLanguage());
	}
}

export const language = new LanguageStore();

/** The text of a key in the current language, with its placeholders filled. */
export function t(key: string, values?: Values): string {
	return lookup(tables, language.current, key, values);
}

/** The platform labels of the current language, for use as placeholder values. */
export function labels(): PlatformLabels {
	return platformLabels(language.current, platform.current);
}

/** The language's number format, for counts shown in texts. */
export function formatNumber(value: number): string {
	return numberFormat(language.current).format(value);
}
