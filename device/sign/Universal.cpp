#include "Universal.h"

#include "Sign.h"

#include <dyld/MachOFormat.h>

#include <cstring>

namespace qksign {
namespace {

void appendBig32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    v = macho::bigEndian(v);
    std::size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &v, 4);
}

std::size_t alignUp(std::size_t at, std::uint32_t align)
{
    std::size_t unit = std::size_t(1) << align;
    return (at + unit - 1) / unit * unit;
}

}  // namespace

std::vector<std::uint8_t> writeUniversal(const std::vector<Slice>& slices)
{
    std::vector<std::uint8_t> out;
    appendBig32(out, macho::FAT_MAGIC);
    appendBig32(out, std::uint32_t(slices.size()));
    std::size_t at = sizeof(macho::fat_header) + slices.size() * sizeof(macho::fat_arch);
    std::vector<std::size_t> offsets;
    for (const Slice& slice : slices) {
        at = alignUp(at, slice.align);
        offsets.push_back(at);
        at += slice.bytes.size();
    }
    if (at > UINT32_MAX)
        throw SignError("the universal file would pass 4 GiB");
    for (std::size_t i = 0; i < slices.size(); ++i) {
        appendBig32(out, std::uint32_t(slices[i].cpuType));
        appendBig32(out, slices[i].cpuSubtype);
        appendBig32(out, std::uint32_t(offsets[i]));
        appendBig32(out, std::uint32_t(slices[i].bytes.size()));
        appendBig32(out, slices[i].align);
    }
    for (std::size_t i = 0; i < slices.size(); ++i) {
        out.resize(offsets[i], 0);
        out.insert(out.end(), slices[i].bytes.begin(), slices[i].bytes.end());
    }
    return out;
}

}  // namespace qksign
