/*
 * Fills the rounded bounds with the colour kept by make and outlines them in white; the class has
 * to be registered before make uses it.
 */
#include "QKColorSwatchView.h"

#include "ColorPickerPrivate.h"
#include "QKDrawing.h"

#include <UIKit/UIText.h>

#include <algorithm>

namespace {

Class swatchViewClass;

}  // namespace

void registerColorSwatchViewClass()
{
    swatchViewClass = objc_registerClass("QKColorSwatchView", objc_getClass("UIView"),
                                         objc_makeInstance<QKColorSwatchView>);
}

Ref<QKColorSwatchView> QKColorSwatchView::make(CGRect frame, UIColor* color)
{
    auto view = makeView<QKColorSwatchView>(frame, swatchViewClass);
    if (view)
        view->m_color = Ref<UIColor>::retain(color);
    return view;
}

void QKColorSwatchView::draw(cairo_t* cr)
{
    CGRect box = bounds();
    if (!(box.size.width > 0 && box.size.height > 0))
        return;
    // The shorter side sets the corners: a 50 by 40 view gets a radius of 8.
    CGFloat radius = std::min(box.size.width, box.size.height) / 5;
    UIAddRoundedRect(cr, box, radius);
    QKSetSourceColor(cr, m_color.get());
    // The path is kept for the outline, which still shows when there is no colour and the fill is
    // transparent.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}
