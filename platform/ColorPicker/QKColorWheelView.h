// The hue and saturation disc: hue round the centre, counter-clockwise from red at
// the right, saturation from the centre out to the rim, all dimmed by brightness,
// with a marker at the colour it shows.
#pragma once

#include "QKColorMath.h"

#include <UIKit/UIView.h>

class QKColorWheelView : public UIView {
public:
    static Ref<QKColorWheelView> make(CGRect frame);
    ~QKColorWheelView() override;

    const QKHSB& hsb() const { return m_hsb; }
    // Only the marker and the dimming change: the disc itself stays a cached image.
    void setHSB(const QKHSB& hsb)
    {
        if (hsb.hue != m_hsb.hue || hsb.saturation != m_hsb.saturation || hsb.brightness != m_hsb.brightness)
            setNeedsDisplay();
        m_hsb = hsb;
    }

    // `current` with the hue and saturation under a point of the bounds. A point off
    // the disc takes the nearest point of its rim; the very centre keeps the hue.
    QKHSB colorAt(CGPoint point, const QKHSB& current) const;

    void draw(cairo_t* cr) override;

private:
    struct Disc {
        CGPoint center;
        CGFloat radius = 0;
    };
    Disc disc() const;
    cairo_surface_t* discImage(int pixels);

    QKHSB m_hsb;
    cairo_surface_t* m_discImage = nullptr;
};
