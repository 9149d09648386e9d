// Colour gradients of the graphics layer, drawn with CGContextDrawLinearGradient.
#pragma once

#include <UIKit/CGColor.h>

#include <cstddef>

struct CGGradient;
using CGGradientRef = CGGradient*;

// `count` colours of the space's components plus alpha each, at `locations` from 0 to
// 1 (spread evenly from 0 to 1 when none); none without a space, colours or count.
OBJC_EXPORT CGGradientRef CGGradientCreateWithColorComponents(CGColorSpaceRef space, const CGFloat* components,
                                                              const CGFloat* locations, std::size_t count);
OBJC_EXPORT CGGradientRef CGGradientRetain(CGGradientRef gradient);
OBJC_EXPORT void CGGradientRelease(CGGradientRef gradient);
