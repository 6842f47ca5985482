// The follow-ups that are due: due today, overdue, or within the next seven days, by the local
// calendar, as the reminder counts them.
export interface Followup {
	id: string;
	due: string;
	text: string;
	title?: string;
	slug?: string;
}

const SHOWN = 5;
const AHEAD_DAYS = 7;

/** The local calendar date as "YYYY-MM-DD". */
export function localDate(when: Date): string {
	const pad = (n: number) => String(n).padStart(2, '0');
	return `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())}`;
}

function text(value: unknown): string {
	return typeof value === 'string' ? value : '';
}

/** The list as followups_list answers it, made into items; anything else is no list. */
export function readFollowups(value: unknown): Followup[] {
	if (!Array.isArray(value)) return [];
	return value
		.filter((item) => item && typeof item === 'object')
		.map((item) => {
			const record = item as Record<string, unknown>;
			const followup: Followup = { id: text(record.id), due: text(record.due), text: text(record.text) };
			if (text(record.title) !== '') followup.title = text(record.title);
			if (text(record.slug) !== '') followup.slug = text(record.slug);
			return followup;
		});
}

export interface DueItems {
	today: string;
	items: Followup[];
}

/** The first five items due by the limit (a week from today); one without a date is due. */
export function dueItems(list: readonly Followup[], now: Date): DueItems {
	const limitDay = new Date(now.getFullYear(), now.getMonth(), now.getDate() + AHEAD_DAYS);
	const limit = localDate(limitDay);
	return {
		today: localDate(now),
		items: list.filter((item) => item.due === '' || item.due <= limit).slice(0, SHOWN)
	};
}

export function isOverdue(item: Followup, today: string): boolean {
	return item.due !== '' && item.due < today;
}

/** Day and month of a due date, two digits each, in the locale; none for a date it cannot read. */
export function dueLabel(due: string, locale: string): string {
	const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(due);
	if (!match) return due;
	const date = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
	return new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit' }).format(date);
}
