// A shell of its own, so that the main page's scripts are asked for with the page.
export const prerender = true;
