// An image's chained fixups (LC_DYLD_CHAINED_FIXUPS): its imports and, page by page,
// chains of pointers each of which says what it becomes (an address in the image, or
// an import plus an addend) and how far away the next one lies. Read in the plain
// 64-bit formats and the arm64e ones, whose authenticated pointers are signed with the
// machine's keys as they are written, as the phone's dyld signs them.
#pragma once

#include <dyld/MachOReader.h>
#include <dyld/Machine.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dyld {

// What the chains need of the image being loaded.
struct ChainedImage {
    struct Segment {
        std::string name;
        std::uint64_t address, size;  // where it lies in the machine
        bool accessible;
    };
    Machine& machine;
    std::uint64_t base;            // where the image's header lies in the machine
    std::int64_t slide;            // how far it lies from where it was linked
    std::vector<Segment> segments;  // in the order of its load commands
    std::size_t libraries;          // how many libraries it loads
    std::function<std::optional<std::uint64_t>(const std::string&)> resolve;
};

// How many fixups of each kind an image's chains held.
struct ChainedCounts {
    std::uint64_t rebases = 0, binds = 0, authenticated = 0;  // authenticated: of either kind
};

// Applies the chains in `fixups` (the command's bytes); the imports the platform does
// not have (and the image does not import weakly) go into `missing`. Refused when the
// chains are malformed, lie outside the image or hold more than `limit` fixups, or
// hold authenticated pointers and the machine does not check pointers.
ChainedCounts applyChainedFixups(const macho::FileBytes& fixups, const ChainedImage& image,
                                 std::set<std::string>& missing, std::uint64_t limit);

}  // namespace dyld
