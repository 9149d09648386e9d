#include "Universal.h"

#include "Sign.h"

#include <dyld/MachOFormat.h>

#include <cstring>

namespace qksign {
namespace {

// Ample for any file this signs: armv7, armv7s, arm64 and a few more.
constexpr std::uint32_t kMaxSlices = 16;
// lipo aligns ARM slices to 2^14; nothing needs more.
constexpr std::uint32_t kMaxAlign = 15;

std::uint32_t big32(const std::vector<std::uint8_t>& f, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return macho::bigEndian(v);
}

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

bool isUniversal(const std::vector<std::uint8_t>& file)
{
    return file.size() >= 4 && (big32(file, 0) == macho::FAT_MAGIC || big32(file, 0) == macho::FAT_MAGIC_64);
}

std::vector<Slice> readUniversal(const std::vector<std::uint8_t>& file)
{
    if (big32(file, 0) == macho::FAT_MAGIC_64)
        throw SignError("a universal file with 64-bit offsets is not signed here");
    if (file.size() < sizeof(macho::fat_header))
        throw SignError("the universal file ends inside its header");
    std::uint32_t count = big32(file, 4);
    if (count == 0 || count > kMaxSlices)
        throw SignError("the universal file holds " + std::to_string(count) + " slices");
    if (sizeof(macho::fat_header) + std::size_t(count) * sizeof(macho::fat_arch) > file.size())
        throw SignError("the universal file ends inside its table");
    std::vector<Slice> slices;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t at = sizeof(macho::fat_header) + i * sizeof(macho::fat_arch);
        Slice slice;
        slice.cpuType = std::int32_t(big32(file, at));
        slice.cpuSubtype = big32(file, at + 4);
        std::uint32_t offset = big32(file, at + 8), size = big32(file, at + 12);
        slice.align = big32(file, at + 16);
        if (offset > file.size() || size > file.size() - offset || slice.align > kMaxAlign)
            throw SignError("slice " + std::to_string(i) + " lies outside the file");
        slice.bytes.assign(file.begin() + offset, file.begin() + offset + size);
        slices.push_back(std::move(slice));
    }
    return slices;
}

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

std::string architectureName(std::int32_t cpuType, std::uint32_t cpuSubtype)
{
    std::uint32_t subtype = cpuSubtype & ~macho::CPU_SUBTYPE_MASK;
    if (cpuType == macho::CPU_TYPE_ARM && subtype == macho::CPU_SUBTYPE_ARM_V7)
        return "armv7";
    if (cpuType == macho::CPU_TYPE_ARM && subtype == macho::CPU_SUBTYPE_ARM_V7S)
        return "armv7s";
    if (cpuType == macho::CPU_TYPE_ARM64 && subtype == macho::CPU_SUBTYPE_ARM64_ALL)
        return "arm64";
    if (cpuType == macho::CPU_TYPE_ARM64 && subtype == macho::CPU_SUBTYPE_ARM64E)
        return "arm64e";
    return "cpu " + std::to_string(cpuType) + "/" + std::to_string(subtype);
}

}  // namespace qksign
