// The drawing context behind a CGContextRef.
#pragma once

#include <UIKit/CGContext.h>

#include "UIPixelStore.h"

#include <UIKit/UIImage.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

struct CGContext {
    struct GState {
        double fill[4] = {0, 0, 0, 1};
        double stroke[4] = {0, 0, 0, 1};
        double alpha = 1;
        double lineWidth = 1;
        bool clipped = false;
        cairo_filter_t filter = CAIRO_FILTER_GOOD;
    };

    // A bitmap context of the given pixel size whose user space is in points; none
    // when the pixels cannot be had.
    static std::unique_ptr<CGContext> makeBitmap(int width, int height, CGFloat scale, bool opaque,
                                                 bool paged = false);

    // A bitmap context for CGBitmapContextCreate: scale 1, y up, released by
    // CGContextRelease, its pixels whole pages that keep their place for its life.
    static CGContext* makeOwnedBitmap(int width, int height);
    // A context drawing into another Cairo context (a view's drawRect:); none when it
    // cannot be had. Its fills never write pixels directly: the Cairo context's clip
    // and groups are out of its sight.
    static std::unique_ptr<CGContext> makeOver(cairo_t* cr);

    CGContext() = default;
    CGContext(const CGContext&) = delete;
    CGContext& operator=(const CGContext&) = delete;
    ~CGContext();

    // Gets the pixels ready to be drawn on: the deferred first fill is done, and images
    // taken earlier are given pixels of their own. False when memory runs out.
    bool prepareToDraw();
    // The pixels as they are now, as an image that later drawing leaves alone.
    Ref<UIImage> takeImage();
    // Fills a rectangle given in user space by writing pixels directly, when the
    // rectangle lies on pixel boundaries; false when Cairo must do it.
    bool fillRectDirectly(CGRect rect, std::uint32_t pixel);

    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::shared_ptr<UIPixelStore> store;
    CGFloat scale = 1;
    GState state;
    std::vector<GState> saved;
    // The Cairo context was handed out, so its state may differ from `state`.
    bool exposed = false;
    // Made by CGBitmapContextCreate: CGContextRelease deletes it.
    bool releasable = false;
    // CGBitmapContextGetData gave the pixels' memory out: the caller may write it at
    // any time, so an image taken must get pixels of its own at once.
    bool dataHandedOut = false;
    // Run as the context goes, before its pixels' memory is freed.
    struct ReleaseNote {
        void (*forget)(void* note);
        void* note;
    };
    std::vector<ReleaseNote> releaseNotes;

private:
    void materialize();

    // While the whole context is one colour (it starts so, and whole fills keep it so)
    // its pixels are not written: an image taken then is that colour, and the pixels are
    // filled only when something else is drawn.
    bool m_pending = false;
    std::uint32_t m_pendingPixel = 0;
    bool m_imageTaken = false;
};

// The reference counting of Core Graphics' own types (each starts with one reference,
// held in `references`): a retain gives the object, the last release deletes it.
template <typename T>
T* CGRetainObject(T* object)
{
    if (object)
        object->references.fetch_add(1, std::memory_order_relaxed);
    return object;
}

template <typename T>
void CGReleaseObject(T* object)
{
    if (object && object->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete object;
}

// An image: pixels that never change, and a surface over them to draw from.
struct CGImage {
    std::atomic<long> references{1};
    Ref<UIImage> image;
    cairo_surface_t* surface = nullptr;
    std::size_t width = 0, height = 0;

    CGImage() = default;
    CGImage(const CGImage&) = delete;
    CGImage& operator=(const CGImage&) = delete;
    ~CGImage();
};

struct CGGradient {
    struct Stop {
        double location;
        double red, green, blue, alpha;
    };
    std::atomic<long> references{1};
    std::vector<Stop> stops;
};

struct CGColorSpace {
    std::atomic<long> references{1};
    std::size_t components = 3;
};

// The depth of this thread's stack of current contexts, and a cut back to a depth
// taken before (what was begun above it and not ended is ended).
std::size_t UIGraphicsContextDepth();
void UIGraphicsCutContextsTo(std::size_t depth);
