int helperTwice(int x) { return 2 * x; }
