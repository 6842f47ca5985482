// The program's file dialogs and opener. None of them fails on a cancelled dialog.
import { invoke } from './ipc';

/** An open dialog for several files; the chosen paths, or an empty list when cancelled. */
export async function chooseFiles(): Promise<string[]> {
	const chosen = await invoke<string | string[] | null>('dialog.open', {
		multiple: true,
		directory: false
	});
	if (chosen === null || chosen === undefined) return [];
	return Array.isArray(chosen) ? chosen : [chosen];
}

/** An open dialog for one folder; its path, or null when cancelled. */
export async function chooseFolder(): Promise<string | null> {
	const chosen = await invoke<string | string[] | null>('dialog.open', {
		multiple: false,
		directory: true
	});
	if (Array.isArray(chosen)) return chosen[0] ?? null;
	return chosen ?? null;
}

/** A save dialog proposing the file name; the chosen path, or null when cancelled. */
export async function saveAs(defaultPath: string): Promise<string | null> {
	return (await invoke<string | null>('dialog.save', { defaultPath })) ?? null;
}

/** Shows the file in the desktop's file manager. */
export async function revealInFileManager(path: string): Promise<void> {
	await invoke('opener.reveal', { paths: [path] });
}

/** Opens an address in the desktop's browser (or mail program, for mailto:). */
export async function openUrl(url: string): Promise<void> {
	await invoke('opener.open_url', { url });
}
