#include <SpringBoard/SBHUDView.h>

#include <cmath>

namespace {

void setGrey(cairo_t* cr, double grey, double alpha)
{
    cairo_set_source_rgba(cr, grey, grey, grey, alpha);
}

}  // namespace

Ref<SBHUDView> SBHUDView::make(CGRect frame)
{
    return adopt(static_cast<SBHUDView*>(UIView::make(frame, objc_getClass("SBHUDView")).leak()));
}

void SBHUDView::setLevel(int level)
{
    if (level == m_level)
        return;
    m_level = level;
    setNeedsDisplay();
}

void SBHUDView::draw(cairo_t* cr)
{
    CGFloat width = bounds().size.width, height = bounds().size.height;
    // A speaker, then the volume steps.
    double cx = width / 2, cy = height * 0.38;
    setGrey(cr, 0.1, 0.75);
    cairo_rectangle(cr, cx - 18, cy - 8, 10, 16);
    cairo_fill(cr);
    cairo_move_to(cr, cx - 8, cy - 8);
    cairo_line_to(cr, cx + 6, cy - 18);
    cairo_line_to(cr, cx + 6, cy + 18);
    cairo_line_to(cr, cx - 8, cy + 8);
    cairo_close_path(cr);
    cairo_fill(cr);
    double step = (width - 24) / 16;
    for (int i = 0; i < 16; i++) {
        setGrey(cr, 0.1, i < m_level ? 0.8 : 0.25);
        cairo_rectangle(cr, 12 + i * step + 1, height - 22, step - 2, 6);
        cairo_fill(cr);
    }
}
