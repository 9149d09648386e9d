// Colour values handed to the graphics layer. A UIColor owns its CGColor, so the
// reference is valid for as long as the colour is.
#pragma once

#include <objc/runtime.h>

#include <cstddef>

struct CGColor {
    // In the colour's own space: red, green, blue, alpha, or white, alpha.
    CGFloat components[4] = {0, 0, 0, 0};
    std::size_t numberOfComponents = 4;
    // The same colour as unclamped red, green, blue and alpha, for drawing.
    CGFloat red = 0, green = 0, blue = 0, alpha = 0;
};
using CGColorRef = CGColor*;

namespace objc {
template <>
struct TypeEncoding<CGColor*> {
    static constexpr std::string_view value = "^{CGColor=}";
    static constexpr std::string_view value32 = value;
};
}  // namespace objc

// Colour spaces: the device's RGB space is the only one with a use here.
struct CGColorSpace;
using CGColorSpaceRef = CGColorSpace*;
OBJC_EXPORT CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
OBJC_EXPORT CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
OBJC_EXPORT void CGColorSpaceRelease(CGColorSpaceRef space);
// Components of a colour in the space, alpha not counted; 0 for none.
OBJC_EXPORT std::size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space);

// All of these answer zero (or none) for no colour.
OBJC_EXPORT std::size_t CGColorGetNumberOfComponents(CGColorRef color);
OBJC_EXPORT const CGFloat* CGColorGetComponents(CGColorRef color);
OBJC_EXPORT CGFloat CGColorGetAlpha(CGColorRef color);
