#include <SpringBoard/SBControlCenterContentContainerView.h>

#include <cmath>

namespace {

void setGrey(cairo_t* cr, double grey, double alpha)
{
    cairo_set_source_rgba(cr, grey, grey, grey, alpha);
}

}  // namespace

Ref<SBControlCenterContentContainerView> SBControlCenterContentContainerView::make(CGRect frame)
{
    return adopt(static_cast<SBControlCenterContentContainerView*>(
        UIView::make(frame, objc_getClass("SBControlCenterContentContainerView")).leak()));
}

void SBControlCenterContentContainerView::draw(cairo_t* cr)
{
    CGFloat width = bounds().size.width;
    // A row of five round toggles, then the brightness slider.
    for (int i = 0; i < 5; i++) {
        double x = width / 10 + i * width / 5;
        cairo_arc(cr, x, 28, 19, 0, 2 * M_PI);
        setGrey(cr, i == 1 ? 1.0 : 0.15, i == 1 ? 0.95 : 0.55);
        cairo_fill(cr);
    }
    setGrey(cr, 0.1, 0.5);
    cairo_rectangle(cr, 24, 66, width - 48, 4);
    cairo_fill(cr);
    setGrey(cr, 1, 0.9);
    cairo_rectangle(cr, 24, 66, (width - 48) * 0.6, 4);
    cairo_fill(cr);
    cairo_arc(cr, 24 + (width - 48) * 0.6, 68, 9, 0, 2 * M_PI);
    cairo_fill(cr);
}
