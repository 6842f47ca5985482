// The quick note: one text, its type, one store call; a stored note closes the window.
import { closeOwnWindow, getSettings, quickNote, quicknoteTakeType } from '$lib/commands';
import { language } from '$lib/i18n.svelte';

export type NoteType = 'note' | 'person';

/** What a key press on the window does. */
export type QuicknoteAction = 'close' | 'store' | null;

/** The parts of a key press the page decides on. */
export interface QuicknoteKey {
	key: string;
	ctrlKey: boolean;
	metaKey: boolean;
}

/** Escape closes; Enter with Ctrl or Cmd stores; Enter alone stays a line break. */
export function quicknoteKey(event: QuicknoteKey): QuicknoteAction {
	if (event.key === 'Escape') return 'close';
	if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) return 'store';
	return null;
}

export class QuicknotePage {
	text = $state('');
	noteType = $state<NoteType>('note');
	saving = $state(false);
	error = $state<string | null>(null);

	readonly canStore = $derived(!this.saving && this.text.trim() !== '');

	/** Loads the language, then the type a caller asked for; failures leave the defaults. */
	async mount(): Promise<void> {
		try {
			const settings = await getSettings();
			language.set(settings.language);
		} catch {
			// The browser's language stays.
		}
		try {
			if ((await quicknoteTakeType()) === 'person') this.noteType = 'person';
		} catch {
			// The type stays "note".
		}
	}

	async store(): Promise<void> {
		if (this.text.trim() === '' || this.saving) return;
		this.saving = true;
		this.error = null;
		try {
			// Sent as typed: the engine gets the note's own spacing.
			await quickNote(this.text, this.noteType);
		} catch (reason) {
			this.error = String(reason);
			this.saving = false;
			return;
		}
		try {
			await closeOwnWindow();
		} catch (reason) {
			// The note is stored: it leaves the field so that it cannot be stored twice.
			this.text = '';
			this.error = String(reason);
			this.saving = false;
		}
	}

	/** Closes at once; a running store call goes on in the program. */
	close(): void {
		closeOwnWindow().catch(() => {});
	}
}
