// Immutable bitmap images: premultiplied ARGB32 pixels, a size in points and a scale.
#pragma once

#include <UIKit/CGGeometry.h>
#include <objc/runtime.h>

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct UIPixelStore;

// One pixel, unpremultiplied, each channel 0 to 255.
struct UIImagePixel {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    friend bool operator==(const UIImagePixel&, const UIImagePixel&) = default;
};

class OBJC_EXPORT UIImage : public NSObject {
public:
    ~UIImage() override;

    // An image over the pixels of a store; none when there is no store.
    static Ref<UIImage> make(std::shared_ptr<UIPixelStore> store, CGFloat scale);
    // An image of one colour, given as a premultiplied ARGB32 pixel. Its pixels are
    // only written when something asks for a surface over them.
    static Ref<UIImage> makeSolid(int pixelWidth, int pixelHeight, CGFloat scale, std::uint32_t pixel);
    // Reads a PNG file at scale 1; none when it cannot be read.
    static Ref<UIImage> readPNG(const std::string& path);
    // The same from a PNG file's bytes.
    static Ref<UIImage> PNGFromData(std::string_view bytes);

    CGSize size() const;
    CGFloat scale() const { return m_scale; }
    int pixelWidth() const { return m_width; }
    int pixelHeight() const { return m_height; }
    // The colour of every pixel, when the image is known to be of one colour.
    std::optional<std::uint32_t> solidPixel() const { return m_solid; }

    // The pixel that covers the point; all zero outside the image.
    UIImagePixel pixelAt(CGPoint point) const;
    UIImagePixel pixelAtPixel(int x, int y) const;

    // A new Cairo surface over the pixels, to draw the image from; the caller destroys
    // it, and draws nothing into it.
    cairo_surface_t* createSurface() const;

private:
    static Ref<UIImage> fromPNGSurface(cairo_surface_t* file);
    std::shared_ptr<UIPixelStore> store() const;

    mutable std::mutex m_storeLock;
    mutable std::shared_ptr<UIPixelStore> m_store;
    std::optional<std::uint32_t> m_solid;
    int m_width = 0;
    int m_height = 0;
    CGFloat m_scale = 1;
};
