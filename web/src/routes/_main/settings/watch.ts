// The watched-folders section: adding a folder once, and how the iPhone capture button reads
// the capture-source status.
import type { FeatureStatus, Settings } from '$lib/types';

/** Appends the folder (auto-push off, default target) unless it is watched already. */
export function addWatchFolder(settings: Settings, path: string): boolean {
	const folders = settings.watch_folders ?? [];
	if (path === '' || folders.some((folder) => folder.path === path)) return false;
	settings.watch_folders = [...folders, { path, auto_push: false, gbrain_profile: '' }];
	return true;
}

/** The status's reason in the interface language, when it gives one. */
export function statusReason(status: FeatureStatus | null, language: string): string {
	if (!status) return '';
	const reason = language === 'en' ? status.reason_en : status.reason_de;
	return typeof reason === 'string' ? reason : '';
}

export function captureUnavailable(status: FeatureStatus | null): boolean {
	return status !== null && status.available === false;
}
