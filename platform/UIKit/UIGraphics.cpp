#include <UIKit/UIGraphics.h>
#include <UIKit/UIImage.h>

#include "CGContextInternal.h"

#include <cmath>

namespace {

// Contexts that could not be made are kept as none, so that every end matches its
// begin.
// Contexts pushed with UIGraphicsPushContext belong to the caller and are not owned.
struct StackEntry {
    std::unique_ptr<CGContext> owned;
    CGContext* context = nullptr;
};
thread_local std::vector<StackEntry> contextStack;

// Whole pixels for a length in pixels: exact when it is one within rounding noise,
// else rounded up; -1 when there are none or too many.
int pixelCount(double length)
{
    if (!(length > 0) || length > UIPixelStore::maxSide + 1)
        return -1;
    double rounded = std::round(length);
    int count = static_cast<int>(std::fabs(length - rounded) < 1e-6 ? rounded : std::ceil(length));
    return count >= 1 && count <= UIPixelStore::maxSide ? count : -1;
}

}  // namespace

void UIGraphicsBeginImageContext(CGSize size)
{
    UIGraphicsBeginImageContextWithOptions(size, NO, 1);
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, BOOL opaque, CGFloat scale)
{
    if (!(std::isfinite(scale) && scale > 0))
        scale = UIMainScreenScale;
    int width = pixelCount(size.width * scale);
    int height = pixelCount(size.height * scale);
    std::unique_ptr<CGContext> context;
    if (width > 0 && height > 0)
        context = CGContext::makeBitmap(width, height, scale, opaque);
    try {
        CGContext* raw = context.get();
        contextStack.push_back({std::move(context), raw});
    } catch (...) {
    }
}

CGContextRef UIGraphicsGetCurrentContext()
{
    return contextStack.empty() ? nullptr : contextStack.back().context;
}

UIImage* UIGraphicsGetImageFromCurrentImageContext()
{
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context)
        return nullptr;
    return context->takeImage().autorelease();
}

void UIGraphicsEndImageContext()
{
    if (!contextStack.empty())
        contextStack.pop_back();
}

void UIGraphicsPushContext(CGContextRef context)
{
    try {
        contextStack.push_back({nullptr, context});
    } catch (...) {
    }
}

void UIGraphicsPopContext()
{
    if (!contextStack.empty())
        contextStack.pop_back();
}

std::size_t UIGraphicsContextDepth()
{
    return contextStack.size();
}

void UIGraphicsCutContextsTo(std::size_t depth)
{
    while (contextStack.size() > depth)
        contextStack.pop_back();
}
