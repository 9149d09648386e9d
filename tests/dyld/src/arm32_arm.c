/* 32-bit ARM fixture, ARM state: an entry point without the Thumb bit. */
int armSubtract(int a, int b) { return a - b; }
