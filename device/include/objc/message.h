// Message sending. The senders take no declared arguments: every call site casts them
// to the exact function type of the method it calls (arm64 has no _stret variants).
#pragma once

#include <objc/runtime.h>

struct objc_super {
    id receiver;
    Class super_class;
};

OBJC_EXPORT void objc_msgSend(void);
OBJC_EXPORT void objc_msgSendSuper(void);
