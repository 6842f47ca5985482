// Keys of the small one-field windows: Escape closes, Enter (not while an input method is
// composing) submits the field.
export function closeOrSubmitOnKey(close: () => void, submit: () => void) {
	return (event: KeyboardEvent) => {
		if (event.key === 'Escape') {
			event.preventDefault();
			close();
		} else if (event.key === 'Enter' && !event.isComposing && event.keyCode !== 229) {
			event.preventDefault();
			submit();
		}
	};
}

// The sheets and dialogs open over the page, in the order they opened: Escape goes to the top one
// only, and to no other key handler of the page.
const escapeTakers: Array<() => void> = [];

function escapeToTop(event: KeyboardEvent) {
	if (event.key !== 'Escape' || escapeTakers.length === 0) return;
	event.preventDefault();
	event.stopImmediatePropagation();
	escapeTakers[escapeTakers.length - 1]();
}

/**
 * Lets an open sheet take Escape while it is the top one; the answer gives it back. Taken on the
 * window before any other handler sees the key.
 */
export function takeEscape(take: () => void): () => void {
	if (escapeTakers.length === 0) window.addEventListener('keydown', escapeToTop, true);
	escapeTakers.push(take);
	return () => {
		const at = escapeTakers.lastIndexOf(take);
		if (at >= 0) escapeTakers.splice(at, 1);
		if (escapeTakers.length === 0) window.removeEventListener('keydown', escapeToTop, true);
	};
}
