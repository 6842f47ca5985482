// Number and date formatters, built once per language and options. Building one costs about a
// millisecond, and a long list formats several values in every row it puts in the page.

// By the options' text, and by the options object itself for callers that keep theirs (and
// leave it unchanged): a long list would otherwise build the text for every value it formats.
class Formats<T> {
	private readonly byText = new Map<string, T>();
	private readonly byObject = new WeakMap<object, Map<string, T>>();

	get(locale: string, options: object, make: () => T): T {
		let mine = this.byObject.get(options);
		let format = mine?.get(locale);
		if (format !== undefined) return format;
		const key = `${locale} ${JSON.stringify(options)}`;
		format = this.byText.get(key);
		if (format === undefined) {
			format = make();
			this.byText.set(key, format);
		}
		if (!mine) this.byObject.set(options, (mine = new Map()));
		mine.set(locale, format);
		return format;
	}
}

const dates = new Formats<Intl.DateTimeFormat>();
const numbers = new Formats<Intl.NumberFormat>();
const noOptions = {};

export function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
	return dates.get(locale, options, () => new Intl.DateTimeFormat(locale, options));
}

export function numberFormat(locale: string, options: Intl.NumberFormatOptions = noOptions): Intl.NumberFormat {
	return numbers.get(locale, options, () => new Intl.NumberFormat(locale, options));
}
