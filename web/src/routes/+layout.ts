// Every page renders in its window only; there is no server.
export const ssr = false;
