// The object runtime's C interface, as the phone's libobjc exports it.
#pragma once

#include <objc/NSObjCRuntime.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define OBJC_EXTERN extern "C"
#else
#define OBJC_EXTERN extern
#endif
#define OBJC_EXPORT OBJC_EXTERN __attribute__((visibility("default")))

typedef struct objc_class* Class;
typedef struct objc_object* id;
// An object's first word is its class; a class is itself an object (of its metaclass),
// so a Class passes where an id is taken, as in Objective-C.
struct objc_object {
    Class isa;
};
#ifdef __cplusplus
struct objc_class : objc_object {
};
#endif
typedef struct objc_selector* SEL;
typedef void (*IMP)(void);
typedef struct objc_method* Method;
typedef struct objc_ivar* Ivar;

// The boolean is a one-byte bool on arm64 (encoding "B") and a signed char on the
// 32-bit processors (encoding "c"), where any of its 256 values may arrive.
#if defined(__LP64__) && __LP64__
typedef bool BOOL;
#define YES true
#define NO false
#else
typedef signed char BOOL;
#define YES ((BOOL)1)
#define NO ((BOOL)0)
#endif
#define nil nullptr
#define Nil nullptr

OBJC_EXPORT Class objc_getClass(const char* name);
OBJC_EXPORT SEL sel_registerName(const char* name);
OBJC_EXPORT const char* sel_getName(SEL sel);
OBJC_EXPORT const char* class_getName(Class cls);
OBJC_EXPORT Class class_getSuperclass(Class cls);
OBJC_EXPORT Class object_getClass(id obj);

OBJC_EXPORT BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
OBJC_EXPORT IMP class_replaceMethod(Class cls, SEL name, IMP imp, const char* types);
OBJC_EXPORT Method class_getInstanceMethod(Class cls, SEL name);
OBJC_EXPORT IMP class_getMethodImplementation(Class cls, SEL name);
OBJC_EXPORT const char* method_getTypeEncoding(Method m);
OBJC_EXPORT IMP method_getImplementation(Method m);
OBJC_EXPORT BOOL class_respondsToSelector(Class cls, SEL sel);

OBJC_EXPORT Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
OBJC_EXPORT void objc_registerClassPair(Class cls);
OBJC_EXPORT BOOL class_addIvar(Class cls, const char* name, size_t size, uint8_t alignment, const char* types);
OBJC_EXPORT Ivar class_getInstanceVariable(Class cls, const char* name);
OBJC_EXPORT ptrdiff_t ivar_getOffset(Ivar v);
OBJC_EXPORT id object_getIvar(id obj, Ivar ivar);
OBJC_EXPORT void object_setIvar(id obj, Ivar ivar, id value);

// Reference counting, as the compiler's automatic counting calls it.
OBJC_EXPORT id objc_retain(id obj);
OBJC_EXPORT void objc_release(id obj);
OBJC_EXPORT id objc_autorelease(id obj);
OBJC_EXPORT void* objc_autoreleasePoolPush(void);
OBJC_EXPORT void objc_autoreleasePoolPop(void* pool);
OBJC_EXPORT id objc_storeWeak(id* location, id obj);
OBJC_EXPORT id objc_loadWeakRetained(id* location);
OBJC_EXPORT void objc_destroyWeak(id* location);
