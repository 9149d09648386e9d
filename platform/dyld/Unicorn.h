// Unicorn, reached through a handle of its own rather than linked: the library carries
// its own copies of some GLib functions under GLib's names (g_hash_table_new ...), and
// linked into a process that also has GLib (Pango's) they would take the place of
// GLib's own for every other library. Opened local (and, outside the sanitizers, bound
// to itself first), it keeps its copies to itself.
#pragma once

#include <unicorn/unicorn.h>

namespace dyld {

struct UnicornApi {
    decltype(&::uc_open) open = nullptr;
    decltype(&::uc_strerror) strerror = nullptr;
    decltype(&::uc_ctl) ctl = nullptr;
    decltype(&::uc_emu_start) emu_start = nullptr;
    decltype(&::uc_emu_stop) emu_stop = nullptr;
    decltype(&::uc_hook_add) hook_add = nullptr;
    decltype(&::uc_mem_map_ptr) mem_map_ptr = nullptr;
    decltype(&::uc_mem_unmap) mem_unmap = nullptr;
    decltype(&::uc_reg_read) reg_read = nullptr;
    decltype(&::uc_reg_write) reg_write = nullptr;
    decltype(&::uc_reg_read_batch) reg_read_batch = nullptr;
    decltype(&::uc_reg_write_batch) reg_write_batch = nullptr;
};

// The library's functions, loaded once; none when it cannot be opened (`why` says).
const UnicornApi* unicornApi(const char** why = nullptr);

}  // namespace dyld

#define uc_open dyld::unicornApi()->open
#define uc_strerror dyld::unicornApi()->strerror
#define uc_ctl dyld::unicornApi()->ctl
#define uc_emu_start dyld::unicornApi()->emu_start
#define uc_emu_stop dyld::unicornApi()->emu_stop
#define uc_hook_add dyld::unicornApi()->hook_add
#define uc_mem_map_ptr dyld::unicornApi()->mem_map_ptr
#define uc_mem_unmap dyld::unicornApi()->mem_unmap
#define uc_reg_read dyld::unicornApi()->reg_read
#define uc_reg_write dyld::unicornApi()->reg_write
#define uc_reg_read_batch dyld::unicornApi()->reg_read_batch
#define uc_reg_write_batch dyld::unicornApi()->reg_write_batch
