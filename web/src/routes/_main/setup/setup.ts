// The set-up dialogs' steps on the stored settings: the brain setup makes a local profile the
// default, the local search offer switches both search assignments to the local servers.
import { newProfile } from '$lib/profiles';
import type { LocalBrainStatus, Settings } from '$lib/types';

/** The payload of the installation progress events. */
export interface InstallProgress {
	phase: string;
	pct: number;
	note: string;
}

export const localRerankerUrl = 'http://127.0.0.1:8767/v1';

/** A progress payload as the page shows it, or nothing for anything else. */
export function readProgress(payload: unknown): InstallProgress | undefined {
	if (typeof payload !== 'object' || payload === null) return undefined;
	const { phase, pct, note } = payload as Record<string, unknown>;
	if (typeof phase !== 'string' || typeof pct !== 'number') return undefined;
	return { phase, pct, note: typeof note === 'string' ? note : '' };
}

/**
 * The settings with a local profile as the default: the first whose URL begins with "stdio:"
 * as it is, else a new "Lokales Brain" on the status's stdio URL.
 */
export function withLocalDefault(settings: Settings, status: LocalBrainStatus, newId: () => string): Settings {
	const profiles = [...(settings.gbrain_profiles ?? [])];
	let local = profiles.find((p) => (p.url ?? '').trim().startsWith('stdio:'));
	if (!local) {
		local = newProfile(newId(), 'Lokales Brain', status.stdio_url ?? '');
		profiles.push(local);
	}
	return { ...settings, gbrain_profiles: profiles, default_gbrain: local.id };
}

/** The settings with embeddings and reranking on the local servers and the offer answered. */
export function withLocalSearch(settings: Settings): Settings {
	return {
		...settings,
		scope_embeddings: { endpoint_id: 'local', model: '' },
		scope_reranker: { endpoint_id: 'local', model: '' },
		reranker_url: localRerankerUrl,
		local_search_offer_dismissed: true
	};
}

/** The settings with the offer answered and nothing else changed. */
export function withOfferDismissed(settings: Settings): Settings {
	return { ...settings, local_search_offer_dismissed: true };
}
