// Which operating system the page runs on; the platform labels depend on it.

export type Platform = 'macos' | 'windows' | 'linux' | 'other';

/** The parts of the browser's navigator that the detection reads. */
export interface NavigatorHints {
	userAgentData?: { platform?: string };
	platform?: string;
	userAgent?: string;
}

/**
 * Reads the most specific hint the browser gives (user-agent data, then the platform text, then
 * the whole user agent) and names the system in it; the order of the tests matters because a
 * user agent may name more than one.
 */
export function detectPlatform(nav: NavigatorHints | undefined): Platform {
	if (!nav) return 'other';
	const hint = (nav.userAgentData?.platform || nav.platform || nav.userAgent || '').toLowerCase();
	if (hint.includes('mac')) return 'macos';
	if (hint.includes('win')) return 'windows';
	if (hint.includes('linux')) return 'linux';
	return 'other';
}

/**
 * The file-manager and text services, the share-sheet shortcut, the print service and the Notes
 * import are macOS features: elsewhere nothing would ever read what they set up.
 */
export const macFeaturesAvailable = (platform: Platform): boolean => platform === 'macos';
