/* The few device interfaces the machine's test programs use, declared as the device
   has them (arm64: BOOL is bool, CGFloat is double, NSInteger is long). */
#pragma once

typedef struct objc_object* id;
typedef struct objc_class* Class;
typedef struct objc_selector* SEL;
typedef void (*IMP)(void);
typedef _Bool BOOL;
typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef double CGFloat;
typedef struct CGPoint { CGFloat x, y; } CGPoint;
typedef struct CGSize { CGFloat width, height; } CGSize;
typedef struct CGRect { CGPoint origin; CGSize size; } CGRect;
typedef unsigned long size_t;

struct objc_super {
    id receiver;
    Class super_class;
};

id objc_msgSend(id self, SEL op, ...);
id objc_msgSendSuper2(struct objc_super* super, SEL op, ...);
Class objc_getClass(const char* name);
SEL sel_registerName(const char* name);
const char* sel_getName(SEL sel);
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
IMP class_getMethodImplementation(Class cls, SEL name);
id objc_retain(id obj);
void objc_release(id obj);
void* objc_autoreleasePoolPush(void);
void objc_autoreleasePoolPop(void* pool);
Class objc_copyClassList(unsigned* count);
typedef struct objc_ivar* Ivar;
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
BOOL class_addIvar(Class cls, const char* name, size_t size, unsigned char alignment, const char* types);
void objc_registerClassPair(Class cls);
Ivar class_getInstanceVariable(Class cls, const char* name);
id object_getIvar(id obj, Ivar ivar);
void object_setIvar(id obj, Ivar ivar, id value);

typedef struct CGContext* CGContextRef;
void UIGraphicsBeginImageContextWithOptions(CGSize size, BOOL opaque, CGFloat scale);
CGContextRef UIGraphicsGetCurrentContext(void);
id UIGraphicsGetImageFromCurrentImageContext(void);
void UIGraphicsEndImageContext(void);
int UIApplicationMain(int argc, char** argv, id principalClassName, id delegateClassName);
void CGContextSetRGBFillColor(CGContextRef context, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
void CGContextFillRect(CGContextRef context, CGRect rect);
void* CGBitmapContextGetData(CGContextRef context);

void MSHookMessageEx(Class cls, SEL sel, IMP replacement, IMP* original);
void NSLog(id format, ...);

void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* p, size_t size);
void free(void* p);
void* memcpy(void* to, const void* from, size_t n);
void* memset(void* to, int c, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
int snprintf(char* buffer, size_t size, const char* format, ...);
char* strstr(const char* haystack, const char* needle);
char* strncat(char* to, const char* from, size_t n);
double atan2(double y, double x);
double fmod(double x, double y);
double hypot(double x, double y);
double sin(double x);
double cos(double x);

/* The C library's files, as the device has them. */
typedef struct __sFILE FILE;
extern FILE* __stderrp;
#define stderr __stderrp
#define EOF (-1)
int* __error(void);
#define errno (*__error())
FILE* fopen(const char* path, const char* mode);
int fclose(FILE* file);
int fprintf(FILE* file, const char* format, ...);
int fputs(const char* text, FILE* file);
char* fgets(char* buffer, int size, FILE* file);
size_t fread(void* to, size_t size, size_t count, FILE* file);
size_t fwrite(const void* from, size_t size, size_t count, FILE* file);
#define O_RDONLY 0x0
#define O_WRONLY 0x1
#define O_CREAT 0x200
#define O_TRUNC 0x400
#define O_EXCL 0x800
int open(const char* path, int flags, ...);
int close(int fd);
long read(int fd, void* to, size_t size);
long write(int fd, const void* from, size_t size);
#define O_RDWR 0x2
#define SEEK_SET 0
#define SEEK_END 2
long long lseek(int fd, long long offset, int whence);
struct timespec { long tv_sec, tv_nsec; };
struct stat {
    int st_dev;
    unsigned short st_mode, st_nlink;
    unsigned long long st_ino;
    unsigned st_uid, st_gid;
    int st_rdev;
    struct timespec st_atimespec, st_mtimespec, st_ctimespec, st_birthtimespec;
    long long st_size, st_blocks;
    int st_blksize;
    unsigned st_flags, st_gen;
    int st_lspare;
    long long st_qspare[2];
};
int stat(const char* path, struct stat* out);
int fstat(int fd, struct stat* out);
int rename(const char* from, const char* to);
int access(const char* path, int mode);
int unlink(const char* path);
int mkdir(const char* path, unsigned short mode);
int rmdir(const char* path);
