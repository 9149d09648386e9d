// Hue, saturation and brightness: hue in degrees, 0 up to 360, counter-clockwise
// from red; saturation and brightness 0 to 1.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

struct QKRGB {
    CGFloat red = 0, green = 0, blue = 0;
};

struct QKHSB {
    CGFloat hue = 0, saturation = 0, brightness = 0;
};

// A component clamped to 0...1; 0 when it is not a number.
CGFloat QKClampUnit(CGFloat value);

QKRGB QKRGBFromHSB(const QKHSB& hsb);

// Greys have no hue and black has no saturation either: those parts come from
// `previous`, so that a control showing them does not jump.
QKHSB QKHSBFromRGB(const QKRGB& rgb, const QKHSB& previous);
