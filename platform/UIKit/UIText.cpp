/*
 * Measures and draws single lines of text with Pango, and adds rounded rectangles to Cairo paths.
 * Measuring and drawing both build a short-lived Line under the shared font lock, so they agree on
 * font and size. UITextDraw uses the source colour already set on the context, and
 * UIAddRoundedRect leaves filling or stroking to its caller.
 */
#include <UIKit/UIText.h>

#include "UIFonts.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <mutex>

namespace {

// A layout of the text in points; the metrics do not depend on the scale drawn at.
class Line {
public:
    Line(cairo_t* cr, const std::string& text, UITextStyle style) : m_context(UIFontsCreateContext(cr))
    {
        m_layout = pango_layout_new(m_context);
        PangoFontDescription* font = pango_font_description_from_string(UIFontFamilies);
        // An absolute size is not scaled by the font resolution. Pango counts in 1/1024 units, so
        // 15 points become 15360.
        pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
        pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(m_layout, font);
        pango_font_description_free(font);
        // Line breaks in the text do not start a new line in this mode.
        pango_layout_set_single_paragraph_mode(m_layout, TRUE);
        pango_layout_set_text(m_layout, text.c_str(), static_cast<int>(text.size()));
    }
    // A copy would release the same Pango objects twice.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line()
    {
        g_object_unref(m_layout);
        g_object_unref(m_context);
    }

    CGSize size() const
    {
        int width = 0, height = 0;
        pango_layout_get_size(m_layout, &width, &height);
        return CGSize{static_cast<CGFloat>(width) / PANGO_SCALE, static_cast<CGFloat>(height) / PANGO_SCALE};
    }
    void limitWidth(CGFloat width)
    {
        pango_layout_set_width(m_layout, static_cast<int>(width * PANGO_SCALE));
        // Ellipsizing only works once a width is set, so the two calls belong together.
        pango_layout_set_ellipsize(m_layout, PANGO_ELLIPSIZE_END);
    }
    PangoLayout* layout() const { return m_layout; }

private:
    PangoContext* m_context;
    PangoLayout* m_layout;
};

}  // namespace

CGSize UITextMeasure(const std::string& text, UITextStyle style)
{
    std::lock_guard guard(UIFontsLock());
    return Line(nullptr, text, style).size();
}

void UITextDraw(cairo_t* cr, const std::string& text, UITextStyle style, CGRect box, int alignment)
{
    if (!cr || text.empty() || !(box.size.width > 0))
        return;
    // Declared before the line, so the line's Pango objects are released while the lock is still
    // held.
    std::lock_guard guard(UIFontsLock());
    Line line(cr, text, style);
    CGSize size = line.size();
    if (size.width > box.size.width) {
        line.limitWidth(box.size.width);
        // The shortened text has a new width, which the alignment below depends on.
        size = line.size();
    }
    // Negative alignment means left, 0 centred and positive right. Text 60 wide in a box 100 wide
    // at x 10 starts at 10, 30 or 50.
    CGFloat x = box.origin.x;
    if (alignment == 0)
        x += (box.size.width - size.width) / 2;
    else if (alignment > 0)
        x += box.size.width - size.width;
    cairo_move_to(cr, x, box.origin.y + (box.size.height - size.height) / 2);
    pango_cairo_update_layout(cr, line.layout());
    pango_cairo_show_layout(cr, line.layout());
}

void UIAddRoundedRect(cairo_t* cr, CGRect rect, CGFloat radius)
{
    if (!cr)
        return;
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    // The radius is kept between 0 and half the shorter side, so opposite corners cannot overlap:
    // a 40 by 12 rectangle asked for 10 gets 6.
    radius = std::max(0.0, std::min({radius, w / 2, h / 2}));
    // Without a new sub-path the first arc would be joined to the current point by a stray line.
    // Cairo itself draws the straight sides between the arcs.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}
