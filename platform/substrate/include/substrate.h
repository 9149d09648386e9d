// Method replacement for libraries injected into device programs.
#pragma once

#include <objc/runtime.h>

// Afterwards every message `sel` to an instance of `cls`, or of a subclass that
// inherits the method, runs `replacement` with the same receiver, selector and
// arguments. `original` (when given) receives the implementation that ran before:
// the class's own, or the inherited one when the class only inherits the method (the
// replacement is then added to the class itself). When no class in the chain answers
// `sel`, nothing is replaced and `original` receives none.
OBJC_EXPORT void MSHookMessageEx(Class cls, SEL sel, IMP replacement, IMP* original);
