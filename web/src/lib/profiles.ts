// The rules of the knowledge-base profiles, for the settings, the set-up and the onboarding:
// which profiles are local, the authentication mode a card shows, and making, adding and deleting
// profiles.
import type { GbrainProfile, Settings } from '$lib/types';

/** The local brain is reached over standard input and output. */
export function isLocalProfile(profile: GbrainProfile): boolean {
	return (profile.url ?? '').trim().startsWith('stdio:');
}

/** Only "oauth_client" turns OAuth on; anything else is shown, and used, as an API key. */
export function shownAuthMode(profile: GbrainProfile): 'api_key' | 'oauth_client' {
	return profile.auth_mode === 'oauth_client' ? 'oauth_client' : 'api_key';
}

export function newProfile(id: string, name = 'Gbrain', url = '', token = ''): GbrainProfile {
	return {
		id,
		name,
		url,
		token,
		anthropic_api_key: '',
		auth_mode: 'api_key',
		oauth_token_endpoint: '',
		oauth_client_id: '',
		oauth_client_secret_ref: '',
		allow_self_signed: false
	};
}

/** Appends the profile; it becomes the default when there was none. */
export function addProfile(settings: Settings, profile: GbrainProfile) {
	settings.gbrain_profiles = [...(settings.gbrain_profiles ?? []), profile];
	if (!settings.default_gbrain) settings.default_gbrain = profile.id;
}

/**
 * Removes the profile; refused (false) while it is the only one. A removed default hands over to
 * the first remaining profile.
 */
export function removeProfile(settings: Settings, id: string): boolean {
	const profiles = settings.gbrain_profiles ?? [];
	if (profiles.length <= 1) return false;
	settings.gbrain_profiles = profiles.filter((profile) => profile.id !== id);
	if (settings.default_gbrain === id) settings.default_gbrain = settings.gbrain_profiles[0]?.id ?? '';
	return true;
}

/** The profile a team connection tests and, on success, adds. */
export function teamProfile(
	id: string,
	url: string,
	token: string,
	name: string,
	defaultName: string
): GbrainProfile {
	return newProfile(id, name.trim() || defaultName, url.trim(), token.trim());
}
