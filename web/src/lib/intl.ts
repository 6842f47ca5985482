// Number and date formatters, built once per language and options. Building one costs about a
// millisecond, and a long list formats several values in every row it puts in the page.

const dates = new Map<string, Intl.DateTimeFormat>();
const numbers = new Map<string, Intl.NumberFormat>();

function cached<T>(cache: Map<string, T>, locale: string, options: object, make: () => T): T {
	const key = `${locale} ${JSON.stringify(options)}`;
	let format = cache.get(key);
	if (format === undefined) {
		format = make();
		cache.set(key, format);
	}
	return format;
}

export function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
	return cached(dates, locale, options, () => new Intl.DateTimeFormat(locale, options));
}

export function numberFormat(locale: string, options: Intl.NumberFormatOptions = {}): Intl.NumberFormat {
	return cached(numbers, locale, options, () => new Intl.NumberFormat(locale, options));
}
