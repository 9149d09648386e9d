#include "QKColorComparisonView.h"

#include "ColorPickerPrivate.h"
#include "QKDrawing.h"

#include <UIKit/UIText.h>

namespace {

Class comparisonViewClass;

constexpr CGFloat cornerRadius = 6;

}  // namespace

void registerColorComparisonViewClass()
{
    comparisonViewClass =
        objc_registerClass("QKColorComparisonView", objc_getClass("UIView"), objc_makeInstance<QKColorComparisonView>);
}

Ref<QKColorComparisonView> QKColorComparisonView::make(CGRect frame)
{
    return makeView<QKColorComparisonView>(frame, comparisonViewClass);
}

void QKColorComparisonView::draw(cairo_t* cr)
{
    CGRect box = bounds();
    if (!(box.size.width > 0 && box.size.height > 0))
        return;
    CGFloat half = box.size.width / 2;
    cairo_save(cr);
    UIAddRoundedRect(cr, box, cornerRadius);
    cairo_clip(cr);
    QKFillCheckerboard(cr, box, 5);
    QKSetSourceColor(cr, m_oldColor.get());
    cairo_rectangle(cr, box.origin.x, box.origin.y, half, box.size.height);
    cairo_fill(cr);
    QKSetSourceColor(cr, m_newColor.get());
    cairo_rectangle(cr, box.origin.x + half, box.origin.y, box.size.width - half, box.size.height);
    cairo_fill(cr);
    cairo_restore(cr);
    UIAddRoundedRect(cr, box, cornerRadius);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}
