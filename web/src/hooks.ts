import type { Reroute } from '@sveltejs/kit';
import { routeOfPath } from '$lib/route';

export const reroute: Reroute = ({ url }) => routeOfPath(url.pathname);
