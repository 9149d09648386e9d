// Universal (fat) files: their slices out, and a file made again from signed slices
// at offsets aligned as lipo aligns them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qksign {

struct Slice {
    std::int32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
    std::uint32_t align = 0;  // log2 of the slice's alignment in the file
    std::vector<std::uint8_t> bytes;
};

bool isUniversal(const std::vector<std::uint8_t>& file);

// The slices in the order of the file's table; a SignError when the table does not fit
// the file.
std::vector<Slice> readUniversal(const std::vector<std::uint8_t>& file);

// The file of these slices: the table first, then each slice at the next offset that is
// a multiple of its alignment, zeros between.
std::vector<std::uint8_t> writeUniversal(const std::vector<Slice>& slices);

// "armv7", "armv7s", "arm64", or the numbers.
std::string architectureName(std::int32_t cpuType, std::uint32_t cpuSubtype);

}  // namespace qksign
