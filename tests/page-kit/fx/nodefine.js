// A page file that never registers a description.
globalThis.__evaluated = true;
