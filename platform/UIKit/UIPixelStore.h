// Pixel memory shared by image contexts and the images taken from them.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// One block of pixel memory. Blocks come from a small pool of recently freed blocks,
// so that making an image of the same size again touches no fresh pages.
struct UIPixelBlock {
    // Blocks made paged start on a boundary of this many bytes and span whole multiples
    // of it: a machine running the phone's code maps them into its memory as they are,
    // and the coarsest page among its processors' and the host's is 16 KiB.
    static constexpr std::size_t pageSize = 16384;

    unsigned char* data = nullptr;
    std::size_t bytes = 0;
    bool paged = false;

    UIPixelBlock() = default;
    UIPixelBlock(const UIPixelBlock&) = delete;
    UIPixelBlock& operator=(const UIPixelBlock&) = delete;
    ~UIPixelBlock();

    // Uninitialised memory of at least `bytes` (whole pages when `paged`); none when it
    // cannot be had.
    static std::shared_ptr<UIPixelBlock> make(std::size_t bytes, bool paged = false);
};

// Stores the pixel value `count` times from `first` on, as fast as memset.
void UIFillPixels(std::uint32_t* first, std::size_t count, std::uint32_t pixel);

// Premultiplied ARGB32 pixels in native byte order, as Cairo keeps them.
struct UIPixelStore {
    std::shared_ptr<UIPixelBlock> block;
    int width = 0;
    int height = 0;
    int stride = 0;

    // Largest side a store may have (Cairo's limit).
    static constexpr int maxSide = 32767;

    // Uninitialised pixels (in a paged block when asked); none for a size without pixels
    // or beyond the limits.
    static std::shared_ptr<UIPixelStore> make(int width, int height, bool paged = false);

    unsigned char* data() const { return block->data; }
    std::size_t byteCount() const { return static_cast<std::size_t>(stride) * static_cast<std::size_t>(height); }
    std::uint32_t* row(int y) const { return reinterpret_cast<std::uint32_t*>(data() + static_cast<std::size_t>(y) * stride); }
    void fill(std::uint32_t pixel) const;

    // A surface over the current block that keeps the block alive.
    cairo_surface_t* createSurface() const;
};
