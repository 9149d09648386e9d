// Immutable bitmap images: premultiplied ARGB32 pixels, a size in points and a scale.
#pragma once

#include <UIKit/CGGeometry.h>
#include <objc/runtime.h>

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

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
    // Reads a PNG file at scale 1; none when it cannot be read.
    static Ref<UIImage> readPNG(const std::string& path);

    CGSize size() const;
    CGFloat scale() const { return m_scale; }
    int pixelWidth() const;
    int pixelHeight() const;

    // The pixel that covers the point; all zero outside the image.
    UIImagePixel pixelAt(CGPoint point) const;
    UIImagePixel pixelAtPixel(int x, int y) const;

    // A new Cairo surface over the pixels, to draw the image from; the caller destroys
    // it, and draws nothing into it.
    cairo_surface_t* createSurface() const;

private:
    std::shared_ptr<UIPixelStore> m_store;
    CGFloat m_scale = 1;
};
