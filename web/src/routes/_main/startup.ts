// Which set-up dialog the main window offers once the settings are loaded.
import type { GbrainProfile, LocalBrainStatus, Settings } from '$lib/types';

const isLocal = (profile: GbrainProfile) => (profile.url ?? '').trim().startsWith('stdio:');

async function statusOrNone(
	status: () => Promise<LocalBrainStatus>
): Promise<LocalBrainStatus | undefined> {
	try {
		return await status();
	} catch {
		// A program without the local runtime commands has no local brain to offer.
		return undefined;
	}
}

/** The brain setup dialog is due when the default brain is local and not installed and set up. */
export async function needsBrainSetup(
	settings: Settings,
	status: () => Promise<LocalBrainStatus>
): Promise<boolean> {
	const profiles = settings.gbrain_profiles ?? [];
	const profile = profiles.find((p) => p.id === settings.default_gbrain) ?? profiles[0];
	const url = (profile?.url ?? '').trim();
	if (url !== '' && !url.startsWith('stdio:')) return false;
	const answer = await statusOrNone(status);
	return !answer || answer.gbrain !== true || answer.initialized !== true;
}

/** The local-search offer is due for a working local brain that searches without embeddings. */
export async function offersLocalSearch(
	settings: Settings,
	status: () => Promise<LocalBrainStatus>
): Promise<boolean> {
	if (settings.local_search_offer_dismissed === true) return false;
	if (settings.embedding_provider === 'local') return false;
	if (!(settings.gbrain_profiles ?? []).some(isLocal)) return false;
	const answer = await statusOrNone(status);
	return answer?.gbrain === true && answer.initialized === true;
}
