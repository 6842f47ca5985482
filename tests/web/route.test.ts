import { describe, expect, it } from 'vitest';
import { routeOfPath } from '$lib/route';

describe('routeOfPath', () => {
	it.each([
		['/index.html', '/'],
		['/quicknote.html', '/quicknote'],
		['/', '/'],
		['/context', '/context'],
		['/nowhere', '/nowhere']
	])('%s is the route %s', (path, route) => {
		expect(routeOfPath(path)).toBe(route);
	});
});
