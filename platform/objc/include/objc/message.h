// Message sending as the device's runtime offers it to C code. Sends themselves go
// through the typed `msgSend` (and QKRuntime.h's `send` / `sendSuper`) here.
#pragma once

#include <objc/runtime.h>

// A send to super: the receiver, and the class where the method lookup starts (the
// superclass of the class whose method sends it), as objc_msgSendSuper takes them.
struct objc_super {
    id receiver;
    Class super_class;
};
