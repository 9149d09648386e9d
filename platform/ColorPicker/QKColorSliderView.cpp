/*
 * Draws a track with a knob for one component of a colour, and turns a point back into a value.
 * Drawing and hit testing take the same inset and length from knobRadius, so the centre of the
 * knob reads back as the value drawn there. valueAt changes nothing; the value shown moves only
 * through setColor. Registration fills in the class that make hands on, so it has to come first.
 */
#include "QKColorSliderView.h"

#include "ColorPickerPrivate.h"
#include "QKDrawing.h"

#include <UIKit/UIText.h>

#include <algorithm>
#include <cmath>

namespace {

Class sliderViewClass;

constexpr CGFloat trackHeight = 12;

}  // namespace

void registerColorSliderViewClass()
{
    sliderViewClass = objc_registerClass("QKColorSliderView", objc_getClass("UIView"),
                                         objc_makeInstance<QKColorSliderView>);
}

Ref<QKColorSliderView> QKColorSliderView::make(CGRect frame, Kind kind)
{
    auto view = makeView<QKColorSliderView>(frame, sliderViewClass);
    if (view)
        view->m_kind = kind;
    return view;
}

CGFloat QKColorSliderView::value() const
{
    return QKClampUnit(m_kind == Kind::Brightness ? m_hsb.brightness : m_alpha);
}

CGFloat QKColorSliderView::knobRadius() const
{
    // The quarter-width cap leaves at least half the width as travel; a 200 by 30 view gives 14.
    CGRect box = bounds();
    return std::max(0.0, std::min(box.size.height / 2 - 1, box.size.width / 4));
}

CGFloat QKColorSliderView::valueAt(CGPoint point) const
{
    CGRect box = bounds();
    CGFloat inset = knobRadius();
    CGFloat length = box.size.width - 2 * inset;
    // The negated test also catches NaN; where no position can be worked out, the current value
    // stands.
    if (!(length > 0) || !std::isfinite(point.x))
        return value();
    return std::clamp((point.x - box.origin.x - inset) / length, 0.0, 1.0);
}

void QKColorSliderView::draw(cairo_t* cr)
{
    CGRect box = bounds();
    CGFloat inset = knobRadius();
    CGFloat length = box.size.width - 2 * inset;
    if (!(length > 0) || !(box.size.height > 0))
        return;
    CGFloat height = std::min(trackHeight, box.size.height);
    // Half a height is added at both ends so the round caps lie outside the travel: a 200 by 30
    // view has its track from 8 to 192 and its values from 14 to 186.
    CGRect track{{box.origin.x + inset - height / 2, box.origin.y + (box.size.height - height) / 2},
                 {length + height, height}};

    cairo_save(cr);
    UIAddRoundedRect(cr, track, height / 2);
    cairo_clip(cr);
    QKHSB from = m_hsb, to = m_hsb;
    CGFloat fromAlpha = 1, toAlpha = 1;
    if (m_kind == Kind::Brightness) {
        from.brightness = 0;
        to.brightness = 1;
    } else {
        QKFillCheckerboard(cr, track, height / 2);
        fromAlpha = 0;
    }
    QKRGB a = QKRGBFromHSB(from), b = QKRGBFromHSB(to);
    cairo_pattern_t* gradient =
        cairo_pattern_create_linear(box.origin.x + inset, 0, box.origin.x + inset + length, 0);
    cairo_pattern_add_color_stop_rgba(gradient, 0, a.red, a.green, a.blue, fromAlpha);
    cairo_pattern_add_color_stop_rgba(gradient, 1, b.red, b.green, b.blue, toAlpha);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_restore(cr);

    // The clip used up the path, so the outline needs it again; stroked after the restore, it
    // keeps its outer half.
    UIAddRoundedRect(cr, track, height / 2);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    CGFloat x = box.origin.x + inset + value() * length, y = box.origin.y + box.size.height / 2;
    cairo_arc(cr, x, y, inset, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}
