import { describe, expect, it } from 'vitest';
import { detectPlatform, type NavigatorHints } from '$lib/platform';

describe('detectPlatform', () => {
	const rows: [string, NavigatorHints | undefined, string][] = [
		['no navigator', undefined, 'other'],
		['user-agent data first', { userAgentData: { platform: 'Windows' }, platform: 'MacIntel' }, 'windows'],
		['platform text when no user-agent data', { platform: 'MacIntel', userAgent: 'X11; Linux' }, 'macos'],
		['user agent as the last resort', { platform: '', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }, 'linux'],
		['Windows platform text', { platform: 'Win32' }, 'windows'],
		['case does not matter', { platform: 'LINUX x86_64' }, 'linux'],
		['Mac wins over Win in one text', { userAgent: 'Macintosh; like Windows' }, 'macos'],
		['Win wins over Linux in one text', { userAgent: 'Windows NT; Linux' }, 'windows'],
		['none of the three', { userAgent: 'FreeBSD amd64' }, 'other'],
		['empty hints', {}, 'other']
	];
	it.each(rows)('%s', (_name, nav, expected) => {
		expect(detectPlatform(nav)).toBe(expected);
	});
});
