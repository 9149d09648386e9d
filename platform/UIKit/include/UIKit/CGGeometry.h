// Geometry helpers of the device's graphics layer; the structs themselves come with
// the object model's type encodings.
#pragma once

#include <objc/TypeEncoding.h>

#include <cmath>

inline constexpr CGRect CGRectZero{};

inline CGPoint CGPointMake(CGFloat x, CGFloat y)
{
    return CGPoint{x, y};
}

inline CGSize CGSizeMake(CGFloat width, CGFloat height)
{
    return CGSize{width, height};
}

inline bool CGRectIsFinite(const CGRect& rect)
{
    return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) && std::isfinite(rect.size.width) &&
           std::isfinite(rect.size.height);
}

// The same rectangle with a non-negative width and height.
inline CGRect CGRectStandardize(CGRect rect)
{
    if (rect.size.width < 0) {
        rect.origin.x += rect.size.width;
        rect.size.width = -rect.size.width;
    }
    if (rect.size.height < 0) {
        rect.origin.y += rect.size.height;
        rect.size.height = -rect.size.height;
    }
    return rect;
}

// The rectangle grown by dx and dy on each side (shrunk when they are negative).
inline CGRect CGRectInset(CGRect rect, CGFloat dx, CGFloat dy)
{
    rect = CGRectStandardize(rect);
    return CGRect{{rect.origin.x + dx, rect.origin.y + dy}, {rect.size.width - 2 * dx, rect.size.height - 2 * dy}};
}

inline bool CGRectIsEmpty(const CGRect& rect)
{
    return !(rect.size.width > 0 && rect.size.height > 0);
}

// The smallest rectangle holding both; an empty one counts as none.
inline CGRect CGRectUnion(CGRect a, CGRect b)
{
    if (CGRectIsEmpty(a))
        return b;
    if (CGRectIsEmpty(b))
        return a;
    CGFloat left = std::fmin(a.origin.x, b.origin.x), top = std::fmin(a.origin.y, b.origin.y);
    CGFloat right = std::fmax(a.origin.x + a.size.width, b.origin.x + b.size.width);
    CGFloat bottom = std::fmax(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return CGRect{{left, top}, {right - left, bottom - top}};
}

inline bool CGRectIntersectsRect(const CGRect& a, const CGRect& b)
{
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}
