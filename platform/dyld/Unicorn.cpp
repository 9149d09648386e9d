#include <unicorn/unicorn.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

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

// The library is large (every processor Unicorn knows), and binding it at load reads its
// symbol and relocation tables, a few MB that stay resident in every process that runs
// the machine though nothing reads them again. Those pages are the file's, unwritten:
// given back, they are read from the file again should anything need them. Only the
// segments that are neither writable nor code are given back, and nothing the loader
// made read-only after writing it (RELRO).
void releaseLoadTables(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return;
    auto visit = [](dl_phdr_info* info, std::size_t, void* data) -> int {
        if (info->dlpi_addr != static_cast<link_map*>(data)->l_addr)
            return 0;
        const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        std::uintptr_t relroStart = 0, relroEnd = 0;
        for (int i = 0; i < info->dlpi_phnum; i++) {
            const ElfW(Phdr)& header = info->dlpi_phdr[i];
            if (header.p_type == PT_GNU_RELRO) {
                relroStart = info->dlpi_addr + header.p_vaddr;
                relroEnd = relroStart + header.p_memsz;
            }
            if (header.p_type == PT_DYNAMIC)
                for (auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + header.p_vaddr);
                     entry->d_tag != DT_NULL; entry++)
                    if (entry->d_tag == DT_TEXTREL)
                        return 1;  // the loader wrote into read-only segments: keep them
        }
        for (int i = 0; i < info->dlpi_phnum; i++) {
            const ElfW(Phdr)& header = info->dlpi_phdr[i];
            if (header.p_type != PT_LOAD || (header.p_flags & (PF_W | PF_X)))
                continue;
            std::uintptr_t start = (info->dlpi_addr + header.p_vaddr + page - 1) / page * page;
            std::uintptr_t end = (info->dlpi_addr + header.p_vaddr + header.p_filesz) / page * page;
            if (relroEnd > relroStart && start < relroEnd && relroStart < end)
                continue;
            if (end > start)
                madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
        }
        return 1;
    };
    dl_iterate_phdr(visit, map);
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
    else
        releaseLoadTables(handle);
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
