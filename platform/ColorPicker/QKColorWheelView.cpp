/*
 * Draws a disc of hues and saturations with a marker, and turns a point back into a colour. draw
 * asks discImage for a picture of the disc at full brightness, which is rebuilt only when its
 * pixel size changes, and then dims it with black. colorAt and the marker use the same centre and
 * radius from disc, so one undoes the other. colorAt leaves the view as it is; the marker moves
 * through setHSB.
 */
#include "QKColorWheelView.h"

#include "ColorPickerPrivate.h"
#include "QKDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

Class wheelViewClass;

constexpr int maxDiscPixels = 2048;
constexpr CGFloat markerRadius = 8;

std::uint32_t channel(CGFloat value)
{
    // The clamp keeps a component within its eight bits, so it can't spill into its neighbour when
    // shifted.
    return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

// The disc at full brightness, premultiplied, its rim antialiased.
void fillDisc(cairo_surface_t* surface, int pixels)
{
    // Cairo needs a flush before its pixels are written directly, and the mark_dirty at the end to
    // notice the change.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    double radius = pixels / 2.0;
    for (int y = 0; y < pixels; y++) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        double dy = y + 0.5 - radius;
        for (int x = 0; x < pixels; x++) {
            double dx = x + 0.5 - radius;
            double distance = std::hypot(dx, dy);
            // Cover falls from 1 to 0 across one pixel at the rim: half a pixel inside is full,
            // exactly on the radius is 0.5.
            double cover = std::clamp(radius - distance + 0.5, 0.0, 1.0);
            if (cover <= 0) {
                row[x] = 0;
                continue;
            }
            // Rows run downward, so dy is negated to make hue grow counter-clockwise; a pixel
            // straight above the centre gets 90.
            double hue = std::atan2(-dy, dx) * 180 / M_PI;
            QKRGB rgb = QKRGBFromHSB({hue < 0 ? hue + 360 : hue, std::min(distance / radius, 1.0), 1});
            // ARGB32 holds premultiplied colour, so each component is scaled by cover as well as
            // the alpha.
            row[x] = channel(cover) << 24 | channel(rgb.red * cover) << 16 | channel(rgb.green * cover) << 8 |
                     channel(rgb.blue * cover);
        }
    }
    cairo_surface_mark_dirty(surface);
}

}  // namespace

void registerColorWheelViewClass()
{
    wheelViewClass = objc_registerClass("QKColorWheelView", objc_getClass("UIView"),
                                        objc_makeInstance<QKColorWheelView>);
}

Ref<QKColorWheelView> QKColorWheelView::make(CGRect frame)
{
    return makeView<QKColorWheelView>(frame, wheelViewClass);
}

QKColorWheelView::~QKColorWheelView()
{
    if (m_discImage)
        cairo_surface_destroy(m_discImage);
}

QKColorWheelView::Disc QKColorWheelView::disc() const
{
    CGRect box = bounds();
    return {{box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2},
            std::max(0.0, std::min(box.size.width, box.size.height) / 2)};
}

QKHSB QKColorWheelView::colorAt(CGPoint point, const QKHSB& current) const
{
    Disc d = disc();
    QKHSB hsb = current;
    double dx = point.x - d.center.x, dy = point.y - d.center.y;
    double distance = std::hypot(dx, dy);
    if (!(d.radius > 0) || !std::isfinite(distance))
        return hsb;
    // With a radius of 60, a point 30 straight above the centre gives saturation 0.5 and hue 90.
    hsb.saturation = std::min(distance / d.radius, 1.0);
    if (distance > 0) {
        double hue = std::atan2(-dy, dx) * 180 / M_PI;
        hsb.hue = hue < 0 ? hue + 360 : hue;
        // A tiny negative angle plus 360 can round to 360 itself, which would break the range of 0
        // up to 360.
        if (hsb.hue >= 360)
            hsb.hue = 0;
    }
    return hsb;
}

cairo_surface_t* QKColorWheelView::discImage(int pixels)
{
    if (m_discImage && cairo_image_surface_get_width(m_discImage) == pixels)
        return m_discImage;
    if (m_discImage)
        cairo_surface_destroy(m_discImage);
    m_discImage = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    // Cairo reports failure through an error surface, not a null one. Dropping it lets the next
    // draw try again, while this one goes on with just the rim and marker.
    if (cairo_surface_status(m_discImage) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(m_discImage);
        m_discImage = nullptr;
        return nullptr;
    }
    fillDisc(m_discImage, pixels);
    return m_discImage;
}

void QKColorWheelView::draw(cairo_t* cr)
{
    Disc d = disc();
    if (!(d.radius > 0))
        return;
    // A radius of 60 at two device pixels per point asks for 240 pixels; above the cap the image
    // is stretched instead.
    int pixels = static_cast<int>(std::clamp(std::ceil(2 * d.radius * QKDeviceScale(cr)), 1.0, double(maxDiscPixels)));
    if (cairo_surface_t* image = discImage(pixels)) {
        cairo_save(cr);
        cairo_translate(cr, d.center.x - d.radius, d.center.y - d.radius);
        cairo_scale(cr, 2 * d.radius / pixels, 2 * d.radius / pixels);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        // Black over the disc at one less brightness gives each pixel its colour
        // at that brightness.
        cairo_set_source_rgba(cr, 0, 0, 0, 1 - QKClampUnit(m_hsb.brightness));
        // The image serves as its own mask, so the black stays within the disc and its soft rim.
        cairo_mask_surface(cr, image, 0, 0);
        cairo_restore(cr);
    }
    cairo_arc(cr, d.center.x, d.center.y, d.radius, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    double angle = m_hsb.hue * M_PI / 180;
    double distance = QKClampUnit(m_hsb.saturation) * d.radius;
    double x = d.center.x + std::cos(angle) * distance, y = d.center.y - std::sin(angle) * distance;
    QKRGB rgb = QKRGBFromHSB(m_hsb);
    cairo_arc(cr, x, y, markerRadius, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, rgb.red, rgb.green, rgb.blue);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    // The white ring reaches from 6.5 to 9.5, so this one, from 9.5 to 10.5, sits right outside it
    // and sets it off from pale colours.
    cairo_arc(cr, x, y, markerRadius + 2, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}
