// The neighbourhood of one page as a radial picture: who it links to and who links to it, laid
// out on an ellipse around it. Pure functions; the dialog draws what they give.
import { relationItems, typeBucket, type TypeBucket } from '$lib/pages';

export type Direction = 'out' | 'in' | 'both';

export interface Neighbour {
	slug: string;
	title: string;
	type?: string;
	dir: Direction;
}

export interface GraphPage {
	slug: string;
	title: string;
	type?: string;
}

export const MAX_NEIGHBOURS = 18;
export const VIEW = { width: 760, height: 500, cx: 380, cy: 240, rx: 300, ry: 185 } as const;
export const NODE_RADIUS = 11;
export const CENTRE_RADIUS = 17;

export const BUCKET_COLOURS: Record<TypeBucket, string> = {
	note: 'var(--accent)',
	person: 'var(--ok)',
	concept: 'oklch(0.62 0.14 300)',
	company: 'oklch(0.58 0.10 220)',
	project: 'oklch(0.62 0.12 70)',
	event: 'oklch(0.6 0.13 350)',
	reference: 'oklch(0.55 0.045 255)',
	other: 'var(--muted)'
};

export const colourOf = (type: string | undefined) => BUCKET_COLOURS[typeBucket(type)];

/**
 * Outgoing links first (a repeated slug replaces its entry in place), then backlinks: a slug
 * the centre links to becomes "both", a new one is appended. A page that links to the centre
 * twice still links one way only. The centre itself is left out.
 */
export function mergeRelations(result: unknown, centre: string): { shown: Neighbour[]; more: number } {
	const record = (result && typeof result === 'object' ? result : {}) as Record<string, unknown>;
	const merged = new Map<string, Neighbour>();
	for (const item of relationItems(record.links, 'out')) merged.set(item.slug, { ...item, dir: 'out' });
	for (const item of relationItems(record.backlinks, 'in')) {
		const known = merged.get(item.slug);
		if (!known) merged.set(item.slug, { ...item, dir: 'in' });
		else if (known.dir === 'out') known.dir = 'both';
	}
	merged.delete(centre);
	const all = [...merged.values()];
	return { shown: all.slice(0, MAX_NEIGHBOURS), more: Math.max(0, all.length - MAX_NEIGHBOURS) };
}

/** A title of up to 26 characters whole, a longer one as its first 25 and "…". */
export function cutLabel(title: string): string {
	const chars = Array.from(title);
	return chars.length > 26 ? `${chars.slice(0, 25).join('')}…` : title;
}

export interface Placement {
	x: number;
	y: number;
	/** The label's offset from the circle: below when the node sits well below the centre. */
	labelDy: number;
}

/** Where neighbour i of n sits: the first straight above the centre, the others clockwise. */
export function placeNeighbour(index: number, count: number): Placement {
	const angle = -Math.PI / 2 + (2 * Math.PI * index) / Math.max(1, count);
	const x = VIEW.cx + VIEW.rx * Math.cos(angle);
	const y = VIEW.cy + VIEW.ry * Math.sin(angle);
	return { x, y, labelDy: y - VIEW.cy > 40 ? 30 : -19 };
}

export function edgeClass(dir: Direction): string {
	return dir === 'in' ? 'edge edge-in' : dir === 'both' ? 'edge edge-both' : 'edge';
}
