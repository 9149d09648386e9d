/* 32-bit ARM fixture, Thumb-2: functions the host calls by the iOS rules, and calls
   through the pointers it hands them. */
typedef struct {
    float x, y, width, height;
} Rect;

int add3(int a, int b, int c) { return a + b + c; }
long long mix(int a, long long b, int c, long long d) { return a + b * 2 + c * 3 + d * 4; }
float scale(float a, double b) { return (float)(a * b); }
double half(double x) { return x / 2; }
Rect doubled(float x, float y, float width, float height)
{
    Rect r = {x, y, width * 2, height * 2};
    return r;
}
signed char negate(signed char c) { return (signed char)-c; }
int compareBothWays(int (*compare)(const char*, const char*), const char* a, const char* b)
{
    return compare(a, b) * 10 + compare(b, a);
}
int divideThrough(int (*divide)(int, int), int a, int b) { return divide(a, b); }
/* A pixel written through the memory that `getData` (a bitmap context's) gives. */
unsigned* paintPixel(unsigned* (*getData)(void*), void* context, int index, unsigned pixel)
{
    unsigned* pixels = getData(context);
    if (pixels)
        pixels[index] = pixel;
    return pixels;
}
unsigned peekPixel(const unsigned* pixels, int index) { return pixels[index]; }

/* Messages, through the objc_msgSend (or _stret) they are handed. */
typedef struct objc_object* id;
typedef struct objc_selector* SEL;
typedef signed char BOOL;

Rect sendRectOffset(Rect (*send)(id, SEL, Rect, float), id receiver, SEL sel, Rect r, float by)
{
    return send(receiver, sel, r, by);
}
BOOL sendIsEven(BOOL (*send)(id, SEL, int), id receiver, SEL sel, int n) { return send(receiver, sel, n); }
float sendHalf(float (*send)(id, SEL, float), id receiver, SEL sel, float x) { return send(receiver, sel, x); }
/* Methods the host calls: "c@:", "f@:fi" and "i@:c". */
BOOL isOpen(id self, SEL cmd) { return self && cmd ? 2 : 0; }
float scaled(id self, SEL cmd, float x, int times) { return self && cmd ? x * (float)times : 0; }
int widened(id self, SEL cmd, BOOL flag) { return self && cmd ? flag : 0; }

/* A 64-bit value that starts at r3: split between r3 and the stack's first word. */
long long wideAtR3(int a, int b, int c, long long d) { return d - (a * 100 + b * 10 + c); }
double doubleAtR3(int a, int b, int c, double d) { return d - (a * 100 + b * 10 + c); }
/* A call of NSLog from a frame `pad` words deeper, so that each alignment of the stack
   pointer at the call is seen. */
__attribute__((no_stack_protector)) void logAtDepth(void (*log)(id, ...), id format, id obj, int a, int b, int pad)
{
    volatile int* space = __builtin_alloca(4 * (unsigned)pad + 4);
    space[0] = pad;
    log(format, obj, a, b);
    space[0] = 0;
}
__attribute__((no_stack_protector)) int printAtDepth(int (*print)(char*, unsigned long, const char*, ...), char* out, const char* format, id obj,
                 long long wide, int pad)
{
    volatile int* space = __builtin_alloca(4 * (unsigned)pad + 4);
    space[0] = pad;
    return print(out, 64, format, obj, wide, 43);
}
/* Sends with 64-bit arguments and results: doubles and long longs. */
id sendDouble(id (*send)(id, SEL, double), id receiver, SEL sel, double x) { return send(receiver, sel, x); }
double sendForDouble(double (*send)(id, SEL), id receiver, SEL sel) { return send(receiver, sel); }
id sendLongLong(id (*send)(id, SEL, long long), id receiver, SEL sel, long long x) { return send(receiver, sel, x); }
long long sendForLongLong(long long (*send)(id, SEL), id receiver, SEL sel) { return send(receiver, sel); }
/* A long long in r2:r3 with a double or a float after it, on the stack. */
double sendWideAndDouble(double (*send)(id, SEL, long long, double), id receiver, SEL sel, long long n, double x)
{
    return send(receiver, sel, n, x);
}
float sendWideAndFloat(float (*send)(id, SEL, long long, float), id receiver, SEL sel, long long n, float x)
{
    return send(receiver, sel, n, x);
}
/* Methods the host calls: "d@:dq" and "q@:iq". */
double weigh(id self, SEL cmd, double x, long long n)
{
    return self && cmd ? x * 4 - (double)(int)(n >> 32) * 10 - (double)(int)n : 0;
}
long long offsetWide(id self, SEL cmd, int a, long long b) { return self && cmd ? b - a : 0; }
/* An emulated -description: it fills a frame of its own, where a host that kept what
   it still has to read below the stack pointer would lose it, and answers the
   receiver, a string. */
__attribute__((no_stack_protector)) id describeSelf(id self, SEL cmd)
{
    volatile int fill[32];
    for (int i = 0; i < 32; i++)
        fill[i] = -1;
    return cmd ? self : 0;
}

/* Sends of every width, to the platform's objects. */
typedef struct {
    float width, height;
} Size;
id sendFloat(id (*send)(id, SEL, float), id receiver, SEL sel, float x) { return send(receiver, sel, x); }
float sendForFloat(float (*send)(id, SEL), id receiver, SEL sel) { return send(receiver, sel); }
id sendBool(id (*send)(id, SEL, _Bool), id receiver, SEL sel, _Bool x) { return send(receiver, sel, x); }
BOOL sendForBool(BOOL (*send)(id, SEL), id receiver, SEL sel) { return send(receiver, sel); }
id sendWide(id (*send)(id, SEL, unsigned long long), id receiver, SEL sel, unsigned long long x)
{
    return send(receiver, sel, x);
}
void sendRect(void (*send)(id, SEL, Rect), id receiver, SEL sel, Rect r) { send(receiver, sel, r); }
Rect sendForRect(Rect (*send)(id, SEL), id receiver, SEL sel) { return send(receiver, sel); }
Size sendForSize(Size (*send)(id, SEL), id receiver, SEL sel) { return send(receiver, sel); }
/* Methods of every width the platform calls: each answer depends on every argument. */
float thirdOf(id self, SEL cmd, float x, int n) { return self && cmd ? x / 3 + (float)n : 0; }
signed char nextChar(id self, SEL cmd, signed char c) { return self && cmd ? (signed char)(c + 1) : 0; }
_Bool both(id self, SEL cmd, _Bool a, _Bool b) { return self && cmd && a && !b; }
unsigned long long flipWide(id self, SEL cmd, unsigned long long x) { return self && cmd ? ~x : 0; }
Rect moveRect(id self, SEL cmd, Rect r, float by)
{
    Rect out = {r.x + by, r.y - by, r.width * 2, r.height / 2};
    return self && cmd ? out : r;
}
Size turnSize(id self, SEL cmd, Size s)
{
    Size out = {s.height, s.width + 1};
    return self && cmd ? out : s;
}
/* A hook the platform calls in place of a CGFloat method. */
float quarterOf(id self, SEL cmd, float x) { return self && cmd ? x / 4 : 0; }
/* Small structure results: one integer of a word comes back in r0, anything else
   (two chars, one float) through memory whose address comes first. */
typedef struct {
    int value;
} One;
typedef struct {
    signed char a, b;
} Two;
typedef struct {
    float value;
} Real;
One oneOf(int a, int b) { One o = {a * 10 + b}; return o; }
Two twoOf(signed char a, signed char b) { Two t = {a, (signed char)(b - a)}; return t; }
Real realOf(float a, float b) { Real r = {a - b}; return r; }
