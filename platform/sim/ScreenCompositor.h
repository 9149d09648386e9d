// The screen as a window shows it: one image at the screen's scale, kept from frame to
// frame, in which each frame redraws only what changed (the screen's damage, see
// UIRender.h) unless the whole screen is asked for.
#pragma once

#include <UIKit/CGGeometry.h>

#include <cairo.h>

#include <vector>

namespace sim {

// Draws the key window and the alerts over it into a context in points.
void drawScreen(cairo_t* cr);

struct PixelRect {
    int x, y, width, height;
};

class ScreenCompositor {
public:
    ScreenCompositor();
    // Draws into the caller's pixels instead (ARGB32, opaque, `stride` bytes a row),
    // which must outlive the compositor.
    ScreenCompositor(unsigned char* pixels, int stride);
    ~ScreenCompositor();
    ScreenCompositor(const ScreenCompositor&) = delete;
    ScreenCompositor& operator=(const ScreenCompositor&) = delete;

    // The next frame draws the whole screen.
    void invalidate() { m_everything = true; }
    // Lays the screen out, then draws what changed; gives the areas of the image that
    // were drawn (none when nothing changed).
    std::vector<PixelRect> render();

    cairo_surface_t* surface() const { return m_surface; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The stride of an image of the screen's pixel width, as the compositor draws it.
    static int strideFor(int width);
    CGFloat scale() const { return m_scale; }

private:
    cairo_surface_t* m_surface = nullptr;
    int m_width = 0;
    int m_height = 0;
    CGFloat m_scale = 1;
    bool m_everything = true;
};

}  // namespace sim
