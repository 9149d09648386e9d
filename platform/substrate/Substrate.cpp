#include <substrate.h>

void MSHookMessageEx(Class cls, SEL sel, IMP replacement, IMP* original)
{
    objc_hookMessage(cls, sel, replacement, original);
}
