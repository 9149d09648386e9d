#include "ScreenCompositor.h"

#include <UIKit/UIKit.h>

#include <algorithm>
#include <cmath>

namespace sim {

void drawScreen(cairo_t* cr)
{
    UIWindow* window = UIWindow::keyWindow();
    if (window && !window->isHidden()) {
        Ref<UIWindow> keep = Ref<UIWindow>::retain(window);
        CGRect frame = window->frame();
        cairo_save(cr);
        cairo_translate(cr, frame.origin.x, frame.origin.y);
        UIRenderViewInContext(cr, window);
        cairo_restore(cr);
    }
    UIRenderAlertsInContext(cr, UIScreen::mainScreen()->bounds().size);
}

ScreenCompositor::ScreenCompositor()
{
    UIScreen* screen = UIScreen::mainScreen();
    m_scale = screen->scale();
    m_width = static_cast<int>(screen->bounds().size.width * m_scale);
    m_height = static_cast<int>(screen->bounds().size.height * m_scale);
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, m_width, m_height);
}

ScreenCompositor::ScreenCompositor(unsigned char* pixels, int stride)
{
    UIScreen* screen = UIScreen::mainScreen();
    m_scale = screen->scale();
    m_width = static_cast<int>(screen->bounds().size.width * m_scale);
    m_height = static_cast<int>(screen->bounds().size.height * m_scale);
    m_surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, m_width, m_height, stride);
}

int ScreenCompositor::strideFor(int width)
{
    return cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
}

ScreenCompositor::~ScreenCompositor()
{
    cairo_surface_destroy(m_surface);
}

std::vector<PixelRect> ScreenCompositor::render()
{
    AutoreleasePool pool;
    if (UIWindow* window = UIWindow::keyWindow()) {
        Ref<UIWindow> keep = Ref<UIWindow>::retain(window);
        msgSend<void>(window, SELECTOR("layoutIfNeeded"));
    }
    std::vector<CGRect> damage = UIDisplayTakeDamage();
    std::vector<PixelRect> drawn;
    if (m_everything) {
        drawn.push_back({0, 0, m_width, m_height});
    } else {
        for (const CGRect& rect : damage) {
            int x1 = std::max(0, static_cast<int>(std::floor(rect.origin.x * m_scale)));
            int y1 = std::max(0, static_cast<int>(std::floor(rect.origin.y * m_scale)));
            int x2 = std::min(m_width, static_cast<int>(std::ceil((rect.origin.x + rect.size.width) * m_scale)));
            int y2 = std::min(m_height, static_cast<int>(std::ceil((rect.origin.y + rect.size.height) * m_scale)));
            if (x2 > x1 && y2 > y1)
                drawn.push_back({x1, y1, x2 - x1, y2 - y1});
        }
    }
    m_everything = false;
    if (drawn.empty() || cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS)
        return drawn;
    cairo_t* cr = cairo_create(m_surface);
    for (const PixelRect& rect : drawn)
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_scale(cr, m_scale, m_scale);
    drawScreen(cr);
    cairo_destroy(cr);
    cairo_surface_flush(m_surface);
    return drawn;
}

}  // namespace sim
