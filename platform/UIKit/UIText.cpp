#include "UIText.h"

#include <pango/pangocairo.h>

#include <mutex>

namespace {

// DejaVu Sans has no full-width punctuation; the list lets Pango take it from the
// CJK font.
constexpr const char* fontFamilies = "DejaVu Sans, WenQuanYi Micro Hei";

// Pango's default map is per thread and its objects are not thread-safe.
struct Fonts {
    std::mutex lock;
    PangoFontMap* map = pango_cairo_font_map_new();
};

Fonts& fonts()
{
    static Fonts* instance = new Fonts;
    return *instance;
}

// A layout of the text in points; the metrics do not depend on the scale drawn at.
class Line {
public:
    Line(cairo_t* cr, const std::string& text, UITextStyle style) : m_context(pango_font_map_create_context(fonts().map))
    {
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(m_context, options);
        cairo_font_options_destroy(options);
        if (cr)
            pango_cairo_update_context(cr, m_context);
        m_layout = pango_layout_new(m_context);
        PangoFontDescription* font = pango_font_description_from_string(fontFamilies);
        pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
        pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(m_layout, font);
        pango_font_description_free(font);
        pango_layout_set_single_paragraph_mode(m_layout, TRUE);
        pango_layout_set_text(m_layout, text.c_str(), static_cast<int>(text.size()));
    }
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
    std::lock_guard guard(fonts().lock);
    return Line(nullptr, text, style).size();
}

void UITextDraw(cairo_t* cr, const std::string& text, UITextStyle style, CGRect box, int alignment)
{
    if (!cr || text.empty() || !(box.size.width > 0))
        return;
    std::lock_guard guard(fonts().lock);
    Line line(cr, text, style);
    CGSize size = line.size();
    if (size.width > box.size.width) {
        line.limitWidth(box.size.width);
        size = line.size();
    }
    CGFloat x = box.origin.x;
    if (alignment == 0)
        x += (box.size.width - size.width) / 2;
    else if (alignment > 0)
        x += box.size.width - size.width;
    cairo_move_to(cr, x, box.origin.y + (box.size.height - size.height) / 2);
    pango_cairo_update_layout(cr, line.layout());
    pango_cairo_show_layout(cr, line.layout());
}
