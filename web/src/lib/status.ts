// The status badge's label and colour for queue and history statuses.
export type BadgeKind = 'queued' | 'muted' | 'busy' | 'ok' | 'err';

const badges: Record<string, { key: string; kind: BadgeKind }> = {
	beauftragt: { key: 'status.queued', kind: 'queued' },
	wartet: { key: 'status.waiting', kind: 'muted' },
	extrahiert: { key: 'status.extracting', kind: 'busy' },
	vorschau: { key: 'status.preview', kind: 'busy' },
	gepusht: { key: 'status.pushed', kind: 'ok' },
	ok: { key: 'status.pushed', kind: 'ok' },
	übersprungen: { key: 'status.skipped', kind: 'muted' },
	skipped: { key: 'status.skipped', kind: 'muted' },
	fehlgeschlagen: { key: 'status.failed', kind: 'err' },
	failed: { key: 'status.failed', kind: 'err' }
};

/** The translation key of a status (none for an unknown status, shown as itself) and its kind. */
export function badgeOf(status: string): { key?: string; kind: BadgeKind } {
	return Object.prototype.hasOwnProperty.call(badges, status) ? badges[status] : { kind: 'muted' };
}
