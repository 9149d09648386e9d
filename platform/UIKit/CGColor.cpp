#include <UIKit/CGColor.h>

std::size_t CGColorGetNumberOfComponents(CGColorRef color)
{
    return color ? color->numberOfComponents : 0;
}

const CGFloat* CGColorGetComponents(CGColorRef color)
{
    return color ? color->components : nullptr;
}

CGFloat CGColorGetAlpha(CGColorRef color)
{
    return color ? color->alpha : 0;
}
