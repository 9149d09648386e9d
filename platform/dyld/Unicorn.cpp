#include <unicorn/unicorn.h>

#include <dlfcn.h>

#include "Unicorn.h"

namespace dyld {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QKT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QKT_SANITIZED 1
#endif
#endif

struct Loaded {
    UnicornApi api;
    const char* error = nullptr;
    bool ok = false;
};

template <typename F>
bool bindSymbol(void* handle, const char* name, F& out)
{
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

Loaded load()
{
    Loaded loaded;
    int flags = RTLD_NOW | RTLD_LOCAL;
#ifndef QKT_SANITIZED
    // The sanitizers' runtimes refuse libraries bound to themselves first.
    flags |= RTLD_DEEPBIND;
#endif
    void* handle = dlopen("libunicorn.so.2", flags);
    if (!handle) {
        loaded.error = "libunicorn.so.2 cannot be opened";
        return loaded;
    }
    UnicornApi& a = loaded.api;
    loaded.ok = bindSymbol(handle, "uc_open", a.open) && bindSymbol(handle, "uc_strerror", a.strerror) &&
                bindSymbol(handle, "uc_ctl", a.ctl) && bindSymbol(handle, "uc_emu_start", a.emu_start) &&
                bindSymbol(handle, "uc_emu_stop", a.emu_stop) && bindSymbol(handle, "uc_hook_add", a.hook_add) &&
                bindSymbol(handle, "uc_mem_map_ptr", a.mem_map_ptr) && bindSymbol(handle, "uc_mem_unmap", a.mem_unmap) &&
                bindSymbol(handle, "uc_reg_read", a.reg_read) && bindSymbol(handle, "uc_reg_write", a.reg_write) &&
                bindSymbol(handle, "uc_reg_read_batch", a.reg_read_batch) &&
                bindSymbol(handle, "uc_reg_write_batch", a.reg_write_batch);
    if (!loaded.ok)
        loaded.error = "libunicorn.so.2 lacks a function the machine uses";
    return loaded;
}

}  // namespace

const UnicornApi* unicornApi(const char** why)
{
    static const Loaded loaded = load();
    if (why)
        *why = loaded.error;
    return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace dyld
