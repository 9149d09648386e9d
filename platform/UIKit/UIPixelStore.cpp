/*
 * Provides the memory behind images and recycles it. UIPixelStore::make works out the stride and
 * asks UIPixelBlock::make for a block, whose memory comes from a process-wide pool or, failing
 * that, fresh from the allocator. The block's destructor offers the memory back to the pool.
 * Stores and the Cairo surfaces made from them share ownership of a block, so that happens only
 * when the last of them is gone.
 */
#include "UIPixelStore.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct BlockPool {
    static constexpr std::size_t maxBlocks = 8;
    static constexpr std::size_t maxBytes = std::size_t(64) << 20;

    struct Free {
        std::size_t bytes;
        bool paged;
        unsigned char* data;
    };
    std::mutex lock;
    std::vector<Free> free;  // most recently freed last
    // The sum of the sizes in `free`. It has to change together with the list, under the lock, or
    // the byte limit stops meaning anything.
    std::size_t bytes = 0;
};

BlockPool& pool()
{
    static BlockPool* instance = new BlockPool;  // blocks may be freed during exit
    return *instance;
}

unsigned char* takeBlock(std::size_t bytes, bool paged)
{
    auto& p = pool();
    {
        std::lock_guard guard(p.lock);
        for (auto it = p.free.rbegin(); it != p.free.rend(); ++it) {
            // Size and kind must match exactly; a larger block is not handed out for a smaller
            // request. The newest blocks are tried first.
            if (it->bytes == bytes && it->paged == paged) {
                unsigned char* data = it->data;
                // base() of a reverse iterator points one past the element it stands for, so the
                // iterator is advanced once to make erase hit the matched block.
                p.free.erase(std::next(it).base());
                p.bytes -= bytes;
                return data;
            }
        }
    }
    std::size_t alignment = paged ? UIPixelBlock::pageSize : 64;
    // aligned_alloc expects a size that is a multiple of the alignment: 100 bytes at alignment 64
    // become 128.
    std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    return static_cast<unsigned char*>(std::aligned_alloc(alignment, rounded));
}

void giveBlock(unsigned char* data, std::size_t bytes, bool paged)
{
    auto& p = pool();
    {
        std::lock_guard guard(p.lock);
        // A block above the limit on its own skips the pool and is freed below, outside the lock.
        // For the others the loop is sure to make room: with 60 MiB held and 10 MiB coming in, the
        // oldest go until at most 54 MiB remain.
        if (bytes <= BlockPool::maxBytes) {
            // Evict the oldest blocks rather than the newest, which are the ones a
            // steady stream of same-size images keeps asking for.
            while (!p.free.empty() &&
                   (p.free.size() >= BlockPool::maxBlocks || p.bytes + bytes > BlockPool::maxBytes)) {
                std::free(p.free.front().data);
                p.bytes -= p.free.front().bytes;
                p.free.erase(p.free.begin());
            }
            p.free.push_back({bytes, paged, data});
            p.bytes += bytes;
            return;
        }
    }
    std::free(data);
}

// Cairo tells user data apart by the address of the key, so its contents do not matter.
const cairo_user_data_key_t blockKey{};

// Cairo calls this when the surface is destroyed, which drops the surface's share of the block.
void releaseBlock(void* holder)
{
    delete static_cast<std::shared_ptr<UIPixelBlock>*>(holder);
}

}  // namespace

UIPixelBlock::~UIPixelBlock()
{
    if (data)
        giveBlock(data, bytes, paged);
}

std::shared_ptr<UIPixelBlock> UIPixelBlock::make(std::size_t bytes, bool paged)
{
    // The upper bound keeps the rounding to whole pages, here and in takeBlock, from overflowing.
    if (bytes == 0 || bytes > SIZE_MAX - pageSize)
        return nullptr;
    // The rounded size is what the pool records, so paged requests of the same page count can
    // reuse each other's blocks: 20000 bytes become 32768.
    if (paged)
        bytes = (bytes + pageSize - 1) / pageSize * pageSize;
    unsigned char* data = takeBlock(bytes, paged);
    if (!data)
        return nullptr;
    auto block = std::shared_ptr<UIPixelBlock>(new (std::nothrow) UIPixelBlock, [](UIPixelBlock* b) { delete b; });
    // No block owns the memory yet, so it has to be handed back by hand.
    if (!block) {
        giveBlock(data, bytes, paged);
        return nullptr;
    }
    block->data = data;
    block->bytes = bytes;
    block->paged = paged;
    return block;
}

std::shared_ptr<UIPixelStore> UIPixelStore::make(int width, int height, bool paged)
{
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide)
        return nullptr;
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (stride <= 0)
        return nullptr;
    try {
        auto store = std::make_shared<UIPixelStore>();
        // Both factors are widened before multiplying: at 32767 pixels a side the product is just
        // under 4 GiB, more than an int holds.
        store->block = UIPixelBlock::make(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), paged);
        if (!store->block)
            return nullptr;
        store->width = width;
        store->height = height;
        store->stride = stride;
        return store;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void UIFillPixels(std::uint32_t* first, std::size_t count, std::uint32_t pixel)
{
#if defined(__x86_64__)
    // The string store runs at memset's speed; a plain loop of 32-bit stores is several
    // times slower, and a 600x600 fill happens on every keyboard layout pass.
    asm volatile("rep stosl" : "+D"(first), "+c"(count) : "a"(pixel) : "memory");
#else
    std::fill(first, first + count, pixel);
#endif
}

void UIPixelStore::fill(std::uint32_t pixel) const
{
    // True when all four bytes of the pixel are equal, as in 0 or 0xFFFFFFFF, so memset can do the
    // work. Opaque black, 0xFF000000, fails the test. This path also writes any padding at the row
    // ends.
    if ((pixel & 0xFF) * 0x01010101u == pixel) {
        std::memset(data(), static_cast<int>(pixel & 0xFF), byteCount());
        return;
    }
    // Without padding the rows are contiguous and can be filled in one run; otherwise they are
    // filled one at a time and the padding is left alone.
    if (stride == width * 4) {
        UIFillPixels(row(0), static_cast<std::size_t>(width) * height, pixel);
        return;
    }
    for (int y = 0; y < height; y++)
        UIFillPixels(row(y), width, pixel);
}

// The caller owns the result and must check its status, as a failure yields an error surface or an
// empty one of 0 by 0 pixels, not null.
cairo_surface_t* UIPixelStore::createSurface() const
{
    cairo_surface_t* surface = cairo_image_surface_create_for_data(data(), CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return surface;
    auto* holder = new (std::nothrow) std::shared_ptr<UIPixelBlock>(block);
    // Until the user data is set Cairo does not own the holder, so a failure here has to delete
    // it.
    if (!holder || cairo_surface_set_user_data(surface, &blockKey, holder, releaseBlock) != CAIRO_STATUS_SUCCESS) {
        delete holder;
        cairo_surface_destroy(surface);
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
    }
    return surface;
}
