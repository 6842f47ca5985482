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
