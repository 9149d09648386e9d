// ARM code calling Thumb code and an import.
extern int helperTwice(int);
extern int importedFromArm(int);
int armFunction(int x) { return helperTwice(x) + importedFromArm(x) + 1; }
