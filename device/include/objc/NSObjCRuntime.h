// The runtime's integer types: as wide as a pointer on the phone (32 bits on armv7 and
// armv7s, 64 on arm64), as the platform defines them.
#pragma once

#if defined(__LP64__) && __LP64__
typedef long NSInteger;
typedef unsigned long NSUInteger;
#define NSIntegerMax __LONG_MAX__
#define NSIntegerMin (-__LONG_MAX__ - 1L)
#define NSUIntegerMax (__LONG_MAX__ * 2UL + 1UL)
#else
typedef int NSInteger;
typedef unsigned int NSUInteger;
#define NSIntegerMax __INT_MAX__
#define NSIntegerMin (-__INT_MAX__ - 1)
#define NSUIntegerMax (__INT_MAX__ * 2U + 1U)
#endif
