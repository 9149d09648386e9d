/* 32-bit ARM fixture that needs a linker: calls between its functions (Thumb to Thumb,
   Thumb to ARM), a call to an import, pointers in data to code, to strings and to an
   import, and strings reached from code. */
typedef unsigned long size_t;
size_t strlen(const char* s);
int add3(int a, int b, int c);
int armSubtract(int a, int b);

static const char greeting[] = "hello, arm";
size_t (*const boundStrlen)(const char*) = strlen;
int (*const rebasedAdd3)(int, int, int) = add3;
const char* const messages[] = {"first", "second", greeting};

int callsBetween(int a, int b) { return add3(a, b, 1) * 100 + armSubtract(a, b); }
size_t greetingLength(void) { return strlen(greeting); }
const char* message(int i) { return messages[i]; }
