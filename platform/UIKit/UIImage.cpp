/*
 * Holds an image either as a pixel store or as one solid colour with a size. A solid image gets
 * real pixels only when store() is asked for them, while single-pixel reads answer from the colour
 * directly. PNG input from a path or from memory is decoded by cairo, then painted into a new
 * store. Sizes are kept in pixels and divided by the scale to give points.
 */
#include <UIKit/UIImage.h>

#include "UIKitPrivate.h"
#include "UIPixelStore.h"

#include <cmath>
#include <cstring>

namespace {

Class imageClass;

CGSize UIImage_size(id self, SEL)
{
    auto* image = objc_cast<UIImage>(self);
    return image ? image->size() : CGSize{};
}

CGFloat UIImage_scale(id self, SEL)
{
    auto* image = objc_cast<UIImage>(self);
    return image ? image->scale() : 1;
}

}  // namespace

void registerUIImageClass()
{
    imageClass = objc_registerClass("UIImage", objc_getClass("NSObject"), objc_makeInstance<UIImage>);
    class_addMethod(imageClass, SELECTOR("size"), UIImage_size);
    class_addMethod(imageClass, SELECTOR("scale"), UIImage_scale);
}

UIImage::~UIImage() = default;

namespace {

Ref<UIImage> newImage()
{
    return adopt(objc_cast<UIImage>(msgSend<id>(allocInstance(imageClass), SELECTOR("init"))));
}

// Keeps the scale a finite positive number, since size() divides by it; zero, negative, infinite
// and NaN scales become 1.
CGFloat validScale(CGFloat scale)
{
    return std::isfinite(scale) && scale > 0 ? scale : 1;
}

}  // namespace

Ref<UIImage> UIImage::make(std::shared_ptr<UIPixelStore> store, CGFloat scale)
{
    if (!store)
        return nullptr;
    auto image = newImage();
    if (!image)
        return nullptr;
    // The dimensions are read before the store is moved from, as the pointer is null afterwards.
    image->m_width = store->width;
    image->m_height = store->height;
    image->m_store = std::move(store);
    image->m_scale = validScale(scale);
    return image;
}

// Records only the size and the colour, so even a large solid image allocates no pixels here.
// Sides outside 1 to maxSide give no image.
Ref<UIImage> UIImage::makeSolid(int pixelWidth, int pixelHeight, CGFloat scale, std::uint32_t pixel)
{
    if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > UIPixelStore::maxSide || pixelHeight > UIPixelStore::maxSide)
        return nullptr;
    auto image = newImage();
    if (!image)
        return nullptr;
    image->m_width = pixelWidth;
    image->m_height = pixelHeight;
    image->m_solid = pixel;
    image->m_scale = validScale(scale);
    return image;
}

std::shared_ptr<UIPixelStore> UIImage::store() const
{
    // The lock makes concurrent callers share one store instead of each filling its own. If
    // allocation fails, null is returned and the next call tries again.
    std::lock_guard guard(m_storeLock);
    if (!m_store && m_solid) {
        m_store = UIPixelStore::make(m_width, m_height);
        if (m_store)
            m_store->fill(*m_solid);
    }
    return m_store;
}

// An image of a decoded PNG's pixels; none when it did not decode.
Ref<UIImage> UIImage::fromPNGSurface(cairo_surface_t* file)
{
    Ref<UIImage> image;
    // This function owns the surface it is given and destroys it on every path, including a failed
    // decode, where cairo still returns an error surface.
    if (cairo_surface_status(file) == CAIRO_STATUS_SUCCESS) {
        auto store = UIPixelStore::make(cairo_image_surface_get_width(file), cairo_image_surface_get_height(file));
        if (store) {
            cairo_surface_t* target = store->createSurface();
            cairo_t* cr = cairo_create(target);
            // SOURCE copies colour and alpha as they are instead of blending them over what the
            // store holds.
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, file, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(target);
            cairo_surface_destroy(target);
            image = make(std::move(store), 1);
        }
    }
    cairo_surface_destroy(file);
    return image;
}

Ref<UIImage> UIImage::readPNG(const std::string& path)
{
    return fromPNGSurface(cairo_image_surface_create_from_png(path.c_str()));
}

Ref<UIImage> UIImage::PNGFromData(std::string_view bytes)
{
    // Serves cairo from the front of the view and shortens it by what was taken. A request for 16
    // bytes with 10 left is a read error, so truncated data gives no image.
    auto read = [](void* closure, unsigned char* to, unsigned int length) {
        auto* rest = static_cast<std::string_view*>(closure);
        if (rest->size() < length)
            return CAIRO_STATUS_READ_ERROR;
        std::memcpy(to, rest->data(), length);
        rest->remove_prefix(length);
        return CAIRO_STATUS_SUCCESS;
    };
    return fromPNGSurface(cairo_image_surface_create_from_png_stream(read, &bytes));
}

CGSize UIImage::size() const
{
    return CGSize{pixelWidth() / m_scale, pixelHeight() / m_scale};
}

UIImagePixel UIImage::pixelAt(CGPoint point) const
{
    // With scale 2, x = 10.3 becomes 20.6 and so pixel 20. Rounding down matters below zero: -0.5
    // becomes -1 and is rejected, where a plain cast would give 0. The negated test also rejects
    // NaN before the casts to int.
    double x = std::floor(point.x * m_scale);
    double y = std::floor(point.y * m_scale);
    if (!(x >= 0 && y >= 0 && x < pixelWidth() && y < pixelHeight()))
        return {};
    return pixelAtPixel(static_cast<int>(x), static_cast<int>(y));
}

UIImagePixel UIImage::pixelAtPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return {};
    std::uint32_t pixel = 0;
    if (m_solid) {
        pixel = *m_solid;
    } else {
        if (!m_store)
            return {};
        pixel = m_store->row(y)[x];
    }
    std::uint32_t alpha = pixel >> 24;
    if (alpha == 0)
        return {};
    // Stored channels are multiplied by alpha; this divides it out, rounding to nearest. Channel
    // 64 at alpha 128 gives (16320 + 64) / 128 = 128. A channel above its alpha would pass 255, so
    // the result is capped.
    auto unpremultiply = [alpha](std::uint32_t channel) {
        std::uint32_t value = (channel * 255 + alpha / 2) / alpha;
        return static_cast<std::uint8_t>(value > 255 ? 255 : value);
    };
    return UIImagePixel{unpremultiply((pixel >> 16) & 0xFF), unpremultiply((pixel >> 8) & 0xFF),
                        unpremultiply(pixel & 0xFF), static_cast<std::uint8_t>(alpha)};
}

// Returns a surface the caller must destroy. Without pixels it is an empty 0 by 0 one rather than
// null, so callers have to check its size.
cairo_surface_t* UIImage::createSurface() const
{
    auto pixels = store();
    if (!pixels)
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
    return pixels->createSurface();
}
