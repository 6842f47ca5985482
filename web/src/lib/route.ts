// Windows may load a page by its shell's file name ("index.html", "quicknote.html"); the client
// router knows the routes only by their paths.

/** The route path for a document address path: "/index.html" is "/", "/name.html" is "/name". */
export function routeOfPath(pathname: string): string {
	if (!pathname.endsWith('.html')) return pathname;
	const stem = pathname.slice(0, -'.html'.length);
	return stem === '/index' ? '/' : stem;
}
