/* An injectable arm64 library whose initializer leaves a visible trace: it adds one
   method to NSObject, under the first free name of its kind. */
#include <device.h>

static void probe(id self, SEL _cmd) {}

__attribute__((constructor)) static void install(void)
{
    char name[32];
    for (int i = 0; i < 100; i++) {
        snprintf(name, sizeof name, "loaded arm64 probe %d", i);
        if (class_addMethod(objc_getClass("NSObject"), sel_registerName(name), (IMP)probe, "v@:"))
            return;
    }
}
