// The picker's controls, each a UIView subclass built at run time that draws itself in
// drawRect:. Each make function gives a new view the caller owns; the others do
// nothing for none.
#pragma once

#include "QKColorMath.h"

#include <objc/runtime.h>

// A vertical gradient from one colour at the top of the bounds to another at the
// bottom; it takes no touches.
id QKMakeGradientView(CGRect frame, id top, id bottom);

// The hue and saturation disc: hue round the centre, counter-clockwise from red at
// the right, saturation from the centre out to the rim, all dimmed by brightness. The
// disc is a cached image: a new colour only changes the dimming.
id QKMakeWheelView();
void QKWheelSetHSB(id wheel, const QKHSB& hsb);
// `current` with the hue and saturation under a point of the wheel's bounds. A point
// off the disc takes the nearest point of its rim; the very centre keeps the hue.
QKHSB QKWheelColorAt(id wheel, CGPoint point, const QKHSB& current);
// Where a colour sits on the wheel, in the wheel's superview.
CGPoint QKWheelPointOf(id wheel, const QKHSB& hsb);

// The marker of the wheel's colour: a ring of that colour, centred on a point of its
// superview; it takes no touches.
id QKMakeMarkerView();
void QKMarkerShow(id marker, CGPoint centre, const QKHSB& hsb);

// A horizontal slider for one part of a colour, 0 at the left to 1 at the right: a
// track showing the colours it runs through, and a knob at its value.
enum class QKSliderKind { Brightness, Alpha };
id QKMakeSliderView(QKSliderKind kind);
void QKSliderSetColor(id slider, const QKHSB& hsb, CGFloat alpha);
// The value under a point of the slider's bounds, held to the ends of the track.
CGFloat QKSliderValueAt(id slider, CGPoint point);

// The old colour in the left half beside the new colour in the right half.
id QKMakeComparisonView();
void QKComparisonSetColors(id comparison, id oldColor, id newColor);

// One preset colour, as a rounded square.
id QKMakeSwatchView(id color);
