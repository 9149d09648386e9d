// Thumb code: every way it reaches code and data.
extern int imported(int);
extern int importedData;
extern int armFunction(int);
int counter = 5;
static int helper(int x) __attribute__((noinline));
static int helper(int x) { return x * 3 + 1; }
void *helperAddress(void) { return (void *)helper; }
int *importedDataAddress(void) { return &importedData; }
int callAll(int x) { return helper(x) + imported(x) + armFunction(x); }
__attribute__((constructor)) static void initialize(void) { counter = imported(7); }
void *pointers[] = {(void *)helper, (void *)imported, &counter, &importedData};
int pick(int x)
{
    switch (x) {
    case 0: return callAll(1);
    case 1: return callAll(2) + 1;
    case 2: return callAll(3) * 2;
    case 3: return callAll(4) - 7;
    case 4: return callAll(5) ^ 9;
    default: return 0;
    }
}
