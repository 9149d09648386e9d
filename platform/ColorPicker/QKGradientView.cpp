/*
 * Paints the bounds with a linear gradient between two colours. make keeps both colours and turns
 * user interaction off; draw builds the pattern anew from the current bounds each time, so there
 * is no cached state to refresh. The class has to be registered before make passes it on.
 */
#include "QKGradientView.h"

#include "ColorPickerPrivate.h"
#include "QKColorMath.h"

namespace {

Class gradientViewClass;

void addStop(cairo_pattern_t* pattern, double offset, UIColor* color)
{
    if (color)
        cairo_pattern_add_color_stop_rgba(pattern, offset, QKClampUnit(color->red()), QKClampUnit(color->green()),
                                          QKClampUnit(color->blue()), QKClampUnit(color->alpha()));
}

}  // namespace

void registerGradientViewClass()
{
    gradientViewClass = objc_registerClass("QKGradientView", objc_getClass("UIView"),
                                           objc_makeInstance<QKGradientView>);
}

Ref<QKGradientView> QKGradientView::make(CGRect frame, UIColor* top, UIColor* bottom)
{
    auto view = makeView<QKGradientView>(frame, gradientViewClass);
    if (view) {
        view->m_top = Ref<UIColor>::retain(top);
        view->m_bottom = Ref<UIColor>::retain(bottom);
        view->setUserInteractionEnabled(false);
    }
    return view;
}

void QKGradientView::draw(cairo_t* cr)
{
    CGRect box = bounds();
    // With either colour missing nothing is painted, so the pattern below gets both of its stops.
    if (!(box.size.width > 0 && box.size.height > 0) || !m_top || !m_bottom)
        return;
    cairo_pattern_t* pattern = cairo_pattern_create_linear(0, box.origin.y, 0, box.origin.y + box.size.height);
    addStop(pattern, 0, m_top.get());
    addStop(pattern, 1, m_bottom.get());
    cairo_set_source(cr, pattern);
    cairo_rectangle(cr, box.origin.x, box.origin.y, box.size.width, box.size.height);
    cairo_fill(cr);
    // The context holds its own reference to the source, so this gives up only the one from
    // creation.
    cairo_pattern_destroy(pattern);
}
