// The MCP and context sections' plain rules: the server line, the token's reach rule, the
// access log's cells and the exclusion list's text.
import { language } from '$lib/i18n.svelte';
import type { McpActivityItem, McpHttpStatus, Settings } from '$lib/types';

export type { McpActivityItem, McpHttpStatus } from '$lib/types';

/** The key and values of the small text under the server switch. */
export function serverLine(status: McpHttpStatus | null): { key: string; values?: Record<string, string> } {
	if (status?.enabled && status.running) return { key: 'settings.mcpHttp.running', values: { url: String(status.url ?? '') } };
	if (status?.enabled) return { key: 'settings.mcpHttp.stopped' };
	return { key: 'settings.mcpHttp.off' };
}

/** Whether the record still needs a token: protection on and the token blank. */
export function needsToken(record: Settings): boolean {
	return record.mcp_http_auth_enabled === true && String(record.mcp_http_token ?? '').trim() === '';
}

/** A reach beyond this device switches protection on; back to loopback leaves it as it is. */
export function applyReach(record: Settings, mode: string): void {
	record.mcp_http_bind_mode = mode;
	if (mode !== 'localhost' && record.mcp_http_auth_enabled !== true) record.mcp_http_auth_enabled = true;
}

/** The access log's time cell: the locale's medium date and time, or the text unchanged. */
export function activityTime(ts: unknown, locale: string = language.current): string {
	const text = typeof ts === 'string' ? ts : String(ts ?? '');
	const date = new Date(text);
	if (text === '' || Number.isNaN(date.getTime())) return text;
	try {
		return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'medium' }).format(date);
	} catch {
		return text;
	}
}

/** The action cell: the tool, else the method. */
export function activityAction(item: McpActivityItem): string {
	return item.tool ? String(item.tool) : String(item.method ?? '');
}

/** The exclusion list from its text area: one id a line, trimmed, empty lines dropped. */
export function blacklistFromText(text: string): string[] {
	return text
		.split(/\r?\n/)
		.map((line) => line.trim())
		.filter((line) => line !== '');
}

/** The ports the MCP server may take: above the privileged ones. */
export const mcpPortRange = { min: 1024, max: 65535 } as const;

/**
 * Whether the settings may be saved with this MCP port. 0 is the stored form of the default
 * port and an emptied field is left to the save, which names it; any other number must be a
 * whole one in the range.
 */
export function mcpPortAccepted(port: unknown): boolean {
	if (port === undefined || port === null || port === 0) return true;
	return Number.isInteger(port) && (port as number) >= mcpPortRange.min && (port as number) <= mcpPortRange.max;
}
