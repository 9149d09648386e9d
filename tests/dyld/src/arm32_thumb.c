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
