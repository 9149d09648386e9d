// A horizontal slider for one part of a colour, 0 at the left to 1 at the right: a
// track showing the colours it runs through, and a knob at its value.
#pragma once

#include "QKColorMath.h"

#include <UIKit/UIView.h>

class QKColorSliderView : public UIView {
public:
    enum class Kind { Brightness, Alpha };

    static Ref<QKColorSliderView> make(CGRect frame, Kind kind);

    Kind kind() const { return m_kind; }
    // The colour whose brightness or alpha the slider shows, and its alpha.
    void setColor(const QKHSB& hsb, CGFloat alpha)
    {
        if (hsb.hue != m_hsb.hue || hsb.saturation != m_hsb.saturation || hsb.brightness != m_hsb.brightness ||
            alpha != m_alpha)
            setNeedsDisplay();
        m_hsb = hsb;
        m_alpha = alpha;
    }
    CGFloat value() const;

    // The value under a point of the bounds, held to the ends of the track.
    CGFloat valueAt(CGPoint point) const;

    void draw(cairo_t* cr) override;

private:
    CGFloat knobRadius() const;

    Kind m_kind = Kind::Brightness;
    QKHSB m_hsb;
    CGFloat m_alpha = 1;
};
