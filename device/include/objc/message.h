// Message sending. The senders take no declared arguments: every call site casts them
// to the exact function type of the method it calls. On 32-bit ARM a structure result
// that comes back through memory needs the _stret senders (arm64 has none).
#pragma once

#include <objc/runtime.h>

struct objc_super {
    id receiver;
    Class super_class;
};

OBJC_EXPORT void objc_msgSend(void);
OBJC_EXPORT void objc_msgSendSuper(void);
#if defined(__arm__)
OBJC_EXPORT void objc_msgSend_stret(void);
OBJC_EXPORT void objc_msgSendSuper_stret(void);
#endif
