/*
 * Keeps one lock and one font map for all text work, made together on first use, and builds Pango
 * contexts from that map with hinting turned off.
 */
#include "UIFonts.h"

namespace {

struct Fonts {
    std::mutex lock;
    PangoFontMap* map = pango_cairo_font_map_new();
};

Fonts& fonts()
{
    static Fonts* instance = new Fonts;  // reachable for the life of the process
    return *instance;
}

}  // namespace

std::mutex& UIFontsLock()
{
    return fonts().lock;
}

PangoContext* UIFontsCreateContext(cairo_t* cr)
{
    PangoContext* context = pango_font_map_create_context(fonts().map);
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinted metrics would be rounded to the pixel grid and so change with the drawing scale.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    if (cr)
        pango_cairo_update_context(cr, context);
    return context;
}
