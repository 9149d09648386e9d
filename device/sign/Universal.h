// Universal (fat) files made again from signed slices, at offsets aligned as lipo
// aligns them. (They are read by the Mach-O reader, dyld/MachOReader.h.)
#pragma once

#include <cstdint>
#include <vector>

namespace qksign {

struct Slice {
    std::int32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
    std::uint32_t align = 0;  // log2 of the slice's alignment in the file
    std::vector<std::uint8_t> bytes;
};

// The file of these slices: the table first, then each slice at the next offset that is
// a multiple of its alignment, zeros between.
std::vector<std::uint8_t> writeUniversal(const std::vector<Slice>& slices);

}  // namespace qksign
