// Lays the output out: its sections in order, grouped into segments, each input
// section and each section the linker makes given its address.
#pragma once

#include "Link.h"

#include <string>
#include <vector>

namespace qkld {

// Where a section the linker makes goes.
struct SyntheticPlacement {
    std::string segment, name;
    std::uint32_t flags = 0, stubSize = 0;
    SyntheticSection* section = nullptr;
};

// The output sections in their order (code first, the stubs after __text, the pointers
// after __DATA's own sections, zero-fill last) and the segments that will hold them,
// __LINKEDIT last; nothing has an address yet.
Layout planLayout(const std::vector<ObjectFile>& objects, const std::vector<SyntheticPlacement>& stubs,
                  const SyntheticPlacement* pointers, bool dylib);

// Gives every section, input and output, its address, after a header of `headerSize`.
void assignAddresses(Layout& layout, std::vector<ObjectFile>& objects, std::uint32_t headerSize);

// Places __LINKEDIT, from the end of the segments before it to the file's end.
void placeLinkEdit(Layout& layout, std::uint32_t end);

}  // namespace qkld
