// Makes an arm64 library that lld linked, with chained fixups, from code compiled for
// arm64e into an arm64e image, as dyld loads into an arm64e process:
//   - the header's processor becomes arm64e of the versioned pointer-authentication ABI;
//   - the chains' DYLD_CHAINED_PTR_64 pointers become DYLD_CHAINED_PTR_ARM64E ones, the
//     same targets with the format's 8-byte stride;
//   - every slot the unwinder reads a personality routine from (the __eh_frame CIEs' and
//     __unwind_info's) becomes an authenticated pointer, key IA, diversified by its own
//     address, discriminator 0, in a section of its own, __auth_got, as Apple's linker
//     places it: the unwinder authenticates it so.
// lld links no arm64e: it writes an arm64 header and no authenticated pointers. The code
// compiled for arm64e signs what it stores itself; an authenticated pointer it asks of
// the linker (ARM64_RELOC_AUTHENTICATED_POINTER) stops lld's link before this step.
// The file's code signature is stale afterwards: the signer signs the result.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qkarm64e {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the rewrite found in the chains.
struct Summary {
    unsigned rebases = 0;
    unsigned binds = 0;
    unsigned authenticated = 0;  // of those, the personality slots
};

// Rewrites `file` (a thin arm64 Mach-O file) in place; on an error it may be half done.
Summary rewrite(std::vector<std::uint8_t>& file);

}  // namespace qkarm64e
