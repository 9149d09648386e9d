// The runtime's integer types (arm64: 64 bits wide).
#pragma once

typedef long NSInteger;
typedef unsigned long NSUInteger;
#define NSIntegerMax __LONG_MAX__
#define NSIntegerMin (-__LONG_MAX__ - 1)
#define NSUIntegerMax (__LONG_MAX__ * 2UL + 1UL)
