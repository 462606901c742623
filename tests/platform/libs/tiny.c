/* A tiny outside library for the loader tests. Built twice: once whole, once lacking one export. */
int tiny_add(int a, int b) { return a + b; }
#ifndef TINY_MISSING_EXPORT
int tiny_version(void) { return 7; }
#endif
