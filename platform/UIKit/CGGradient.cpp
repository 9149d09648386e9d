/*
 * Creates and reference-counts colour spaces and gradients. A gradient needs a colour space of
 * three components, and its stops are copied out of the caller's arrays, which may be freed
 * afterwards. Running out of memory gives a null result instead of an exception.
 */
#include <UIKit/CGGradient.h>

#include "CGContextInternal.h"

#include <cmath>
#include <new>

CGColorSpaceRef CGColorSpaceCreateDeviceRGB()
{
    return new (std::nothrow) CGColorSpace;
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space)
{
    return CGRetainObject(space);
}

void CGColorSpaceRelease(CGColorSpaceRef space)
{
    CGReleaseObject(space);
}

std::size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space)
{
    return space ? space->components : 0;
}

CGGradientRef CGGradientCreateWithColorComponents(CGColorSpaceRef space, const CGFloat* components,
                                                  const CGFloat* locations, std::size_t count)
{
    if (!space || !components || count == 0 || count > 1024 || space->components != 3)
        return nullptr;
    auto* gradient = new (std::nothrow) CGGradient;
    if (!gradient)
        return nullptr;
    try {
        for (std::size_t i = 0; i < count; i++) {
            // Without locations the stops are spread evenly from 0 to 1: with five stops, i = 1
            // gives 0.25. A single stop takes 0, which avoids dividing by zero.
            double location = locations ? locations[i] : count == 1 ? 0 : static_cast<double>(i) / (count - 1);
            if (!std::isfinite(location))
                location = 0;
            // Each stop takes four values, so components must hold 4 * count of them.
            const CGFloat* c = components + 4 * i;
            gradient->stops.push_back({location, c[0], c[1], c[2], c[3]});
        }
    } catch (const std::bad_alloc&) {
        delete gradient;
        return nullptr;
    }
    return gradient;
}

CGGradientRef CGGradientRetain(CGGradientRef gradient)
{
    return CGRetainObject(gradient);
}

void CGGradientRelease(CGGradientRef gradient)
{
    CGReleaseObject(gradient);
}
