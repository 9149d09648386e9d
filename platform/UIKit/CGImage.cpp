/*
 * Creates bitmap contexts that own their pixels, gives access to those pixels, and turns the drawn
 * content into images. The calls on a context test `releasable` and give null, zero or false
 * without it. Handing out the pixel pointer is recorded in dataHandedOut, which image creation
 * consults later.
 */
#include <UIKit/CGImage.h>

#include "CGContextInternal.h"

#include <new>

CGImage::~CGImage()
{
    if (surface)
        cairo_surface_destroy(surface);
}

CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo)
{
    constexpr CGBitmapInfo native = kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little;
    // One pixel layout is accepted: 8 bits per component, premultiplied alpha first, in
    // little-endian 32-bit words. Caller-supplied memory is refused, and the side limit is checked
    // before the sizes are narrowed to int.
    if (data || !space || space->components != 3 || bitsPerComponent != 8 ||
        (bitmapInfo & (kCGBitmapAlphaInfoMask | kCGBitmapByteOrderMask)) != native || width == 0 || height == 0 ||
        width > UIPixelStore::maxSide || height > UIPixelStore::maxSide)
        return nullptr;
    CGContext* context = CGContext::makeOwnedBitmap(static_cast<int>(width), static_cast<int>(height));
    // The stride is known only once the store exists. Passing 0 accepts whatever it is; another
    // value has to equal it.
    if (context && bytesPerRow != 0 && bytesPerRow != static_cast<std::size_t>(context->store->stride)) {
        delete context;
        return nullptr;
    }
    return context;
}

void* CGBitmapContextGetData(CGContextRef context)
{
    if (!context || !context->releasable || !context->prepareToDraw())
        return nullptr;
    // Completes Cairo's pending drawing, so that the pixels are up to date for direct access.
    cairo_surface_flush(context->surface);
    // The caller writes the pixels behind Cairo's back.
    cairo_surface_mark_dirty(context->surface);
    context->dataHandedOut = true;
    return context->store->data();
}

void* CGBitmapContextGetPages(CGContextRef context, std::size_t* size)
{
    void* data = CGBitmapContextGetData(context);
    // A null context also gives null data, so the context is dereferenced only when it exists.
    if (size)
        *size = data ? context->store->block->bytes : 0;
    return data;
}

bool CGBitmapContextAddReleaseNote(CGContextRef context, void (*forget)(void* note), void* note)
{
    // On false nothing was stored, so the note is still the caller's to deal with.
    if (!context || !context->releasable || !forget)
        return false;
    try {
        context->releaseNotes.push_back({forget, note});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::size_t CGBitmapContextGetWidth(CGContextRef context)
{
    return context && context->releasable ? static_cast<std::size_t>(context->store->width) : 0;
}

std::size_t CGBitmapContextGetHeight(CGContextRef context)
{
    return context && context->releasable ? static_cast<std::size_t>(context->store->height) : 0;
}

std::size_t CGBitmapContextGetBytesPerRow(CGContextRef context)
{
    return context && context->releasable ? static_cast<std::size_t>(context->store->stride) : 0;
}

CGImageRef CGBitmapContextCreateImage(CGContextRef context)
{
    if (!context || !context->releasable)
        return nullptr;
    // Tells Cairo that pixels may have changed without it, before the content is taken as an
    // image.
    if (!context->exposed)
        cairo_surface_mark_dirty(context->surface);
    Ref<UIImage> picture = context->takeImage();
    // The images get a copy; the context keeps the memory handed out.
    if (!picture || (context->dataHandedOut && !context->prepareToDraw()))
        return nullptr;
    auto* image = new (std::nothrow) CGImage;
    if (!image)
        return nullptr;
    image->surface = picture->createSurface();
    if (!image->surface || cairo_surface_status(image->surface) != CAIRO_STATUS_SUCCESS) {
        delete image;
        return nullptr;
    }
    image->image = std::move(picture);
    // Read through image->image, because the move has emptied picture.
    image->width = static_cast<std::size_t>(image->image->pixelWidth());
    image->height = static_cast<std::size_t>(image->image->pixelHeight());
    return image;
}

CGImageRef CGImageRetain(CGImageRef image)
{
    return CGRetainObject(image);
}

void CGImageRelease(CGImageRef image)
{
    CGReleaseObject(image);
}

std::size_t CGImageGetWidth(CGImageRef image)
{
    return image ? image->width : 0;
}

std::size_t CGImageGetHeight(CGImageRef image)
{
    return image ? image->height : 0;
}
