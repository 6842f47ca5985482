// A shell of its own, so the window can load this page by its file name.
export const prerender = true;
