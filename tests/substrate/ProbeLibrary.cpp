// An injectable library whose initializer leaves a visible trace: it adds a method
// named after its own file to NSObject.
#include <objc/runtime.h>

#include <dlfcn.h>

#include <string>

namespace {

void probe(id, SEL) {}

__attribute__((constructor)) void install()
{
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&install), &info);
    std::string name = info.dli_fname ? info.dli_fname : "unknown";
    class_addMethod(objc_getClass("NSObject"), sel_registerName("loaded " + name.substr(name.rfind('/') + 1)), probe);
}

}  // namespace
