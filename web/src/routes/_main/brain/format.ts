// Dates of pages as the browser shows them; a date that does not parse shows nothing.
import { dateFormat } from '$lib/intl';

// The list formats a date in every row it shows: the options stay one object each, so the
// formatter is found without building a key.
const DATE_TIME: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' };
const DATE: Intl.DateTimeFormatOptions = { dateStyle: 'medium' };

function parsed(value: string | undefined): Date | null {
	if (!value) return null;
	const date = new Date(value);
	return Number.isNaN(date.getTime()) ? null : date;
}

/** Medium date and short time in the locale. */
export function dateTime(value: string | undefined, locale: string): string {
	const date = parsed(value);
	return date ? dateFormat(locale, DATE_TIME).format(date) : '';
}

/** Medium date in the locale. */
export function mediumDate(value: string | undefined, locale: string): string {
	const date = parsed(value);
	return date ? dateFormat(locale, DATE).format(date) : '';
}
