// Dates of pages as the browser shows them; a date that does not parse shows nothing.

function parsed(value: string | undefined): Date | null {
	if (!value) return null;
	const date = new Date(value);
	return Number.isNaN(date.getTime()) ? null : date;
}

/** Medium date and short time in the locale. */
export function dateTime(value: string | undefined, locale: string): string {
	const date = parsed(value);
	return date ? new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date) : '';
}

/** Medium date in the locale. */
export function mediumDate(value: string | undefined, locale: string): string {
	const date = parsed(value);
	return date ? new Intl.DateTimeFormat(locale, { dateStyle: 'medium' }).format(date) : '';
}
