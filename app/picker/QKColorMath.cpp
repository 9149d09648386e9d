#include "QKColorMath.h"

#include <algorithm>
#include <cmath>

CGFloat QKClampUnit(CGFloat value)
{
    if (!(value > 0))
        return 0;
    return value < 1 ? value : 1;
}

QKRGB QKRGBFromHSB(const QKHSB& hsb)
{
    CGFloat hue = std::isfinite(hsb.hue) ? std::fmod(hsb.hue, 360.0) : 0;
    if (hue < 0)
        hue += 360;
    CGFloat s = QKClampUnit(hsb.saturation), v = QKClampUnit(hsb.brightness);
    CGFloat sector = hue / 60;
    int index = std::min(static_cast<int>(sector), 5);
    CGFloat f = sector - index;
    CGFloat p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (index) {
    case 0:
        return {v, t, p};
    case 1:
        return {q, v, p};
    case 2:
        return {p, v, t};
    case 3:
        return {p, q, v};
    case 4:
        return {t, p, v};
    default:
        return {v, p, q};
    }
}

QKHSB QKHSBFromRGB(const QKRGB& rgb, const QKHSB& previous)
{
    CGFloat r = QKClampUnit(rgb.red), g = QKClampUnit(rgb.green), b = QKClampUnit(rgb.blue);
    CGFloat max = std::max({r, g, b}), min = std::min({r, g, b});
    CGFloat delta = max - min;
    QKHSB hsb = previous;
    hsb.brightness = max;
    if (max == 0)
        return hsb;
    hsb.saturation = delta / max;
    if (delta == 0)
        return hsb;
    CGFloat hue;
    if (max == r)
        hue = (g - b) / delta;
    else if (max == g)
        hue = 2 + (b - r) / delta;
    else
        hue = 4 + (r - g) / delta;
    hue *= 60;
    if (hue < 0)
        hue += 360;
    hsb.hue = hue >= 360 ? 0 : hue;
    return hsb;
}
