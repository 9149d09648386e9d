// The frame an application in front hands SpringBoard: a shared memory file that
// begins with this header, the pixels (Cairo's ARGB32 rows, `stride` bytes apart)
// following at `SBAppFramePixelsOffset`. The application writes the rows it drew,
// then the header; SpringBoard reads a frame only after the application's answer, so
// the two never write and read at once. `counter` goes up by one each frame, and the
// rows from `drawnTop` to `drawnBottom` (exclusive) are all that changed since the
// frame before: a reader that saw that frame copies those alone.
#pragma once

#include <cstddef>
#include <cstdint>

struct SBAppFrameHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t stride;
    std::uint32_t drawnTop;
    std::uint32_t drawnBottom;
    std::uint32_t reserved;
    std::uint64_t counter;
};

constexpr std::uint32_t SBAppFrameMagic = 0x46424b51;  // "QKBF" in memory, little-endian
constexpr std::uint32_t SBAppFrameVersion = 1;
constexpr std::size_t SBAppFramePixelsOffset = 64;
static_assert(sizeof(SBAppFrameHeader) <= SBAppFramePixelsOffset);

// The file's size for a frame of that many rows.
constexpr std::size_t SBAppFrameFileSize(std::uint32_t stride, std::uint32_t height)
{
    return SBAppFramePixelsOffset + std::size_t(stride) * height;
}
