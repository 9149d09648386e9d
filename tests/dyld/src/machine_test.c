/* A library for the arm64 machine's tests: data the loader must fix up, an
   initializer, functions the host calls, and calls out to the host. */
#include <device.h>

#define SEL_(name) sel_registerName(name)

/* ---- data: rebased pointers, bound imports, exports ------------------------- */
int counter = 5;
int* counterPointer = &counter;
static const char* const names[] = {"zero", "one", "two"};
id keyboardBackImage;
Class initializerSawClass;
int initializerRuns;

__attribute__((constructor)) static void setUp(void)
{
    initializerSawClass = objc_getClass("NSObject");
    initializerRuns++;
}

const char* nameAt(int i) { return names[i]; }
int* counterAddress(void) { return counterPointer; }

/* ---- called by the host ---------------------------------------------------- */
int addInts(int a, int b) { return a + b; }
BOOL isNegative(long v) { return v < 0; }
double mix(double a, int b, double c) { return a * b + c; }
CGRect insetRect(CGRect r, CGFloat d)
{
    CGRect out = {{r.origin.x + d, r.origin.y + d}, {r.size.width - 2 * d, r.size.height - 2 * d}};
    return out;
}
long manyInts(long a, long b, long c, long d, long e, long f, long g, long h, long i, long j)
{
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j;
}
double manyDoubles(double a, double b, double c, double d, double e, double f, double g, double h, double i, double j)
{
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j;
}
/* The last three go on the stack, packed by their own sizes. */
long packed(long a, long b, long c, long d, long e, long f, long g, long h, char i, short j, int k)
{
    return a + b + c + d + e + f + g + h + 100 * i + 1000 * j + 10000 * k;
}
struct Big { long a, b, c; };
struct Big makeBig(long a)
{
    struct Big big = {a, a * 2, a * 3};
    return big;
}
/* Weighted, so that a member lost or moved changes the answer. */
long sumBig(struct Big big, long extra) { return big.a + 10 * big.b + 100 * big.c + 1000 * extra; }

/* ---- calls out to the host ------------------------------------------------- */
CGRect sendRect(id probe, CGRect r, CGFloat by)
{
    return ((CGRect(*)(id, SEL, CGRect, CGFloat))objc_msgSend)(probe, SEL_("rect:offsetBy:"), r, by);
}
BOOL sendIsEven(id probe, NSInteger n) { return ((BOOL(*)(id, SEL, NSInteger))objc_msgSend)(probe, SEL_("isEven:"), n); }
double sendSum(id probe)
{
    return ((double (*)(id, SEL, double, double, double, double, double, double, double, double, double, int, BOOL))
                objc_msgSend)(probe, SEL_("sum:::::::::flag:"), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1);
}
id sendEcho(id probe, id value) { return ((id(*)(id, SEL, id))objc_msgSend)(probe, SEL_("echo:"), value); }
NSInteger sendFailing(id probe) { return ((NSInteger(*)(id, SEL))objc_msgSend)(probe, SEL_("fail")) + 1; }
NSInteger sendToNobody(void) { return ((NSInteger(*)(id, SEL))objc_msgSend)((id)0, SEL_("count")) + 7; }
NSInteger superValue(id obj, Class cls, NSInteger n)
{
    struct objc_super super = {obj, cls};
    return ((NSInteger(*)(struct objc_super*, SEL, NSInteger))objc_msgSendSuper2)(&super, SEL_("value:"), n);
}

/* ---- methods implemented here ------------------------------------------------ */
static NSInteger twice(id self, SEL _cmd, NSInteger v) { return 2 * v; }
static CGRect grow(id self, SEL _cmd, CGRect r, CGFloat by)
{
    CGRect out = {{r.origin.x - by, r.origin.y - by}, {r.size.width + 2 * by, r.size.height + 2 * by}};
    return out;
}
static double half(id self, SEL _cmd, double v) { return v / 2; }
static BOOL isOdd(id self, SEL _cmd, NSInteger v) { return (v & 1) != 0; }
static NSInteger down(id self, SEL _cmd, NSInteger n)
{
    if (n <= 0)
        return 0;
    return 1 + ((NSInteger(*)(id, SEL, NSInteger))objc_msgSend)(self, SEL_("up:"), n - 1);
}

BOOL installMethods(Class cls)
{
    return class_addMethod(cls, SEL_("twice:"), (IMP)twice, "q@:q") &&
           class_addMethod(cls, SEL_("grow:by:"), (IMP)grow, "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}d") &&
           class_addMethod(cls, SEL_("half:"), (IMP)half, "d@:d") &&
           class_addMethod(cls, SEL_("isOdd:"), (IMP)isOdd, "B@:q") &&
           class_addMethod(cls, SEL_("down:"), (IMP)down, "q@:q");
}

NSInteger (*originalValue)(id, SEL, NSInteger);  /* exported: tests tamper with it */
static NSInteger hookedValue(id self, SEL _cmd, NSInteger n) { return originalValue(self, _cmd, n) + 1; }
void installHook(Class cls) { MSHookMessageEx(cls, SEL_("value:"), (IMP)hookedValue, (IMP*)&originalValue); }
/* Hands the platform an implementation the caller made (signed or not). */
BOOL addGivenMethod(Class cls, IMP imp) { return class_addMethod(cls, SEL_("given:"), imp, "q@:q"); }
NSInteger (*twiceFunction(void))(id, SEL, NSInteger) { return twice; }

/* ---- the C library and variadic calls --------------------------------------- */
static id string(const char* text)
{
    return ((id(*)(id, SEL, const char*))objc_msgSend)((id)objc_getClass("NSString"), SEL_("stringWithUTF8String:"), text);
}
const char* formatted(int n, const char* s, double d)
{
    char* buffer = malloc(64);
    snprintf(buffer, 64, "%d|%s|%.2f|%5s|%x|%ld", n, s, d, "ab", 255, -4000000000L);
    return buffer;
}
void logSomething(id obj) { NSLog(string("value %d, %.1f, %s, %@"), 7, 2.5, "text", obj); }
size_t heapRoundTrip(void)
{
    char* p = malloc(10);
    memcpy(p, "hello", 6);
    p = realloc(p, 4000);
    size_t n = strlen(p);
    char* zeros = calloc(100, 4);
    for (int i = 0; i < 400; i++)
        n += zeros[i];
    free(zeros);
    free(p);
    return n;
}
int guarded(const char* text)
{
    char local[32];
    memset(local, 0, sizeof local);
    memcpy(local, text, strlen(text) < 31 ? strlen(text) : 31);
    return strcmp(local, "guard");
}

/* ---- a class built at run time, with an instance variable ---------------------- */
static void remember(id self, SEL _cmd, long value)
{
    object_setIvar(self, class_getInstanceVariable(objc_getClass("DyldBuilt"), "state"), (id)value);
}
static long recall(id self, SEL _cmd)
{
    return (long)object_getIvar(self, class_getInstanceVariable(objc_getClass("DyldBuilt"), "state"));
}
BOOL buildClass(void)
{
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "DyldBuilt", 0);
    if (!cls || !class_addIvar(cls, "state", sizeof(void*), 3, "^v"))
        return 0;
    class_addMethod(cls, SEL_("remember:"), (IMP)remember, "v@:q");
    class_addMethod(cls, SEL_("recall"), (IMP)recall, "q@:");
    objc_registerClassPair(cls);
    return objc_getClass("DyldBuilt") == cls;
}

/* ---- faults -------------------------------------------------------------------- */
int readNowhere(void) { return *(volatile int*)16 + 1; }
int trap(void) { __builtin_trap(); }

/* ---- the C library's text and arithmetic ----------------------------------------- */
double arithmetic(double x)
{
    return atan2(1, 1) * 4 + fmod(7.5, 2) * 10 + hypot(3, 4) * 100 + sin(x) * sin(x) + cos(x) * cos(x);
}
/* Each alone, so that a swapped or lost argument shows. */
double callAtan2(double y, double x) { return atan2(y, x); }
double callFmod(double x, double y) { return fmod(x, y); }
double callHypot(double x, double y) { return hypot(x, y); }
double callSin(double x) { return sin(x); }
double callCos(double x) { return cos(x); }
/* A double after an int in the registers and one on the stack, past eight. */
double callAtan2Late(int skip, double a, double b, double c, double d, double e, double f, double g, double y,
                     double x)
{
    return atan2(y, x) + skip * 1000 + (a + b + c + d + e + f + g) * 0;
}
long textSearch(void)
{
    char buffer[16] = "key";
    strncat(buffer, "board!", 5);
    return strstr(buffer, "board") - buffer + 10 * (long)strlen(buffer);
}

/* ---- files: device paths, in the device root ----------------------------------- */
static char line[64];
const char* streamRoundTrip(const char* path)
{
    FILE* file = fopen(path, "w");
    if (!file)
        return "fopen for writing failed";
    if (fprintf(file, "%s %d\n", "written", 42) != 11 || fputs("second ", file) == EOF ||
        fwrite("line\n", 1, 5, file) != 5)
        return "writing failed";
    fclose(file);
    file = fopen(path, "r");
    if (!file || !fgets(line, sizeof line, file) || !fgets(line + 11, sizeof line - 11, file))
        return "reading failed";
    char rest[4];
    if (fread(rest, 1, sizeof rest, file) != 0)
        return "read past the end";
    fclose(file);
    return line;
}
/* Creates a file with a mode, writes, stats and reads it back: size * 10000 + mode. */
long long descriptorRoundTrip(const char* path)
{
    int fd = open(path, O_CREAT | O_WRONLY | O_TRUNC, 0640);
    if (fd < 0)
        return -errno;
    write(fd, "hello", 5);
    close(fd);
    if (open(path, O_CREAT | O_EXCL | O_WRONLY, 0640) != -1)
        return -1000;
    struct stat st;
    if (stat(path, &st) != 0)
        return -errno;
    char back[8] = {0};
    fd = open(path, O_RDONLY);
    if (fd < 0 || read(fd, back, 5) != 5 || strcmp(back, "hello") != 0)
        return -2000;
    close(fd);
    return st.st_size * 10000 + (st.st_mode & 0777);
}
/* Moves a file, makes and removes a folder; 0 when every step did as it should. */
int fileSystem(const char* from, const char* to, const char* folder)
{
    if (rename(from, to) != 0 || access(from, 0) == 0 || access(to, 0) != 0)
        return 1;
    if (unlink(to) != 0 || access(to, 0) == 0)
        return 2;
    if (mkdir(folder, 0755) != 0 || mkdir(folder, 0755) == 0 || rmdir(folder) != 0)
        return 3;
    return 0;
}
/* The device's errno numbers of failed calls, packed two digits each. */
int fileErrors(const char* missing)
{
    int none = open(missing, O_RDONLY) == -1 ? errno : 0;          /* ENOENT */
    int badStream = fclose((FILE*)0x1234) == EOF ? errno : 0;       /* EBADF */
    int exists = mkdir("/", 0755) == -1 ? errno : 0;               /* EEXIST */
    return none * 10000 + badStream * 100 + exists;
}
int toStandardError(void) { return fprintf(stderr, "from the machine: %d\n", 7); }
/* A one-line device file as fopen, open, stat and access find it: "none" when
   none of them finds the file, and a complaint when they disagree. */
static char firstLine[64];
const char* readEachWay(const char* path)
{
    memset(firstLine, 0, sizeof firstLine);
    FILE* file = fopen(path, "r");
    int fd = open(path, O_RDONLY);
    struct stat st;
    int statted = stat(path, &st) == 0, accessible = access(path, 0) == 0;
    if (!file && fd < 0 && !statted && !accessible)
        return "none";
    if (!file || fd < 0 || !statted || !accessible)
        return "the calls disagree";
    char viaDescriptor[64] = {0};
    read(fd, viaDescriptor, sizeof viaDescriptor - 1);
    close(fd);
    if (!fgets(firstLine, sizeof firstLine, file))
        firstLine[0] = 0;
    fclose(file);
    if (strcmp(firstLine, viaDescriptor) != 0 || st.st_size != (long long)strlen(firstLine))
        return "the calls disagree";
    return firstLine;
}
/* Writes through each call that makes or moves a file; 0 when every one succeeded. */
int writeEachWay(const char* streamPath, const char* descriptorPath, const char* movedTo, const char* folder)
{
    FILE* file = fopen(streamPath, "w");
    if (!file || fputs("stream\n", file) == EOF || fclose(file) != 0)
        return 1;
    int fd = open(descriptorPath, O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "descriptor\n", 11) != 11 || close(fd) != 0)
        return 2;
    if (rename(descriptorPath, movedTo) != 0)
        return 3;
    if (mkdir(folder, 0755) != 0)
        return 4;
    return 0;
}
/* Each descriptor call on a number this code did not open: 0 when every one answered
   EBADF, else the step that reached it. */
int foreignDescriptor(int fd)
{
    char byte = 'x';
    struct stat st;
    if (write(fd, &byte, 1) != -1 || errno != 9)
        return 1;
    if (read(fd, &byte, 1) != -1 || errno != 9)
        return 2;
    if (lseek(fd, 0, SEEK_SET) != -1 || errno != 9)
        return 3;
    if (fstat(fd, &st) != -1 || errno != 9)
        return 4;
    if (close(fd) != -1 || errno != 9)
        return 5;
    return 0;
}
/* The same calls on a descriptor it opened itself, a 64-bit offset past 4 GiB
   included: the file's size after them, or minus the step that failed. */
long long ownDescriptor(const char* path)
{
    struct stat st;
    int fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    if (write(fd, "abc", 3) != 3 || lseek(fd, 0x100000001LL, SEEK_SET) != 0x100000001LL)
        return -2;
    if (lseek(fd, 1, SEEK_SET) != 1 || write(fd, "Z", 1) != 1 || lseek(fd, 0, SEEK_END) != 3)
        return -3;
    if (fstat(fd, &st) != 0 || close(fd) != 0)
        return -4;
    if (close(fd) != -1 || errno != 9)
        return -5; /* closed: no longer this code's */
    return st.st_size;
}

/* ---- messages of every width to the platform's objects, and back ---------------- */
#define SEND(type, ...) ((type(*)(id, SEL, ##__VA_ARGS__))objc_msgSend)
static id numbers(void) { return (id)objc_getClass("NSNumber"); }
static id made(const char* cls)
{
    id obj = SEND(id)((id)objc_getClass(cls), SEL_("alloc"));
    return SEND(id)(obj, SEL_("init"));
}
double doubleThroughNumber(double x)
{
    return SEND(double)(SEND(id, double)(numbers(), SEL_("numberWithDouble:"), x), SEL_("doubleValue"));
}
float floatThroughNumber(float x)
{
    return SEND(float)(SEND(id, float)(numbers(), SEL_("numberWithFloat:"), x), SEL_("floatValue"));
}
long long longLongThroughNumber(long long x)
{
    return SEND(long long)(SEND(id, long long)(numbers(), SEL_("numberWithLongLong:"), x), SEL_("longLongValue"));
}
unsigned long long wideThroughNumber(unsigned long long x)
{
    id n = SEND(id, unsigned long long)(numbers(), SEL_("numberWithUnsignedLongLong:"), x);
    return (unsigned long long)SEND(long long)(n, SEL_("longLongValue"));
}
BOOL boolThroughNumber(BOOL x)
{
    return SEND(BOOL)(SEND(id, BOOL)(numbers(), SEL_("numberWithBool:"), x), SEL_("boolValue"));
}
CGRect frameThroughView(CGRect r)
{
    id view = made("UIView");
    SEND(void, CGRect)(view, SEL_("setFrame:"), r);
    CGRect frame = SEND(CGRect)(view, SEL_("frame"));
    objc_release(view);
    return frame;
}
CGSize popoverSize(void)
{
    id controller = made("UIViewController");
    CGSize size = SEND(CGSize)(controller, SEL_("contentSizeForViewInPopover"));
    objc_release(controller);
    return size;
}

/* Methods of every width the platform calls: each answer depends on every argument. */
static float thirdOf(id self, SEL cmd, float x, int n) { return x / 3 + (float)n; }
static signed char nextChar(id self, SEL cmd, signed char c) { return (signed char)(c + 1); }
static BOOL both(id self, SEL cmd, BOOL a, BOOL b) { return a && !b; }
static unsigned long long flipWide(id self, SEL cmd, unsigned long long x) { return ~x; }
static CGRect moveRect(id self, SEL cmd, CGRect r, CGFloat by)
{
    CGRect out = {{r.origin.x + by, r.origin.y - by}, {r.size.width * 2, r.size.height / 2}};
    return out;
}
static CGSize turnSize(id self, SEL cmd, CGSize s)
{
    CGSize out = {s.height, s.width + 1};
    return out;
}
BOOL installEveryWidth(Class cls)
{
    return class_addMethod(cls, SEL_("third:plus:"), (IMP)thirdOf, "f@:fi") &&
           class_addMethod(cls, SEL_("next:"), (IMP)nextChar, "c@:c") &&
           class_addMethod(cls, SEL_("both:notThis:"), (IMP)both, "B@:BB") &&
           class_addMethod(cls, SEL_("flip:"), (IMP)flipWide, "Q@:Q") &&
           class_addMethod(cls, SEL_("move:by:"), (IMP)moveRect,
                           "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}d") &&
           class_addMethod(cls, SEL_("turn:"), (IMP)turnSize, "{CGSize=dd}@:{CGSize=dd}");
}
