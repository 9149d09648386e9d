// Cydia Substrate: method replacement.
#pragma once

#include <objc/runtime.h>

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the implementation of `sel` on `cls` by `replacement`; the replaced one is
// stored through `original` (when not null) before any message can reach the new one.
__attribute__((visibility("default"))) void MSHookMessageEx(Class cls, SEL sel, IMP replacement, IMP* original);

#ifdef __cplusplus
}
#endif
