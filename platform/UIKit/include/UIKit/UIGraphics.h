// Bitmap image contexts: a stack per thread, the topmost being the current context.
#pragma once

#include <UIKit/CGContext.h>

class UIImage;

// Not opaque, scale 1.
OBJC_EXPORT void UIGraphicsBeginImageContext(CGSize size);
// A scale of 0 (or any value that is not a positive number) means the main screen's
// scale. An opaque context starts opaque black, any other fully transparent. A size
// that gives no pixels pushes a context that is none, so that the matching end still
// balances.
OBJC_EXPORT void UIGraphicsBeginImageContextWithOptions(CGSize size, BOOL opaque, CGFloat scale);
OBJC_EXPORT CGContextRef UIGraphicsGetCurrentContext();
// The current context's pixels as an autoreleased image, or none without a context.
// Drawing on afterwards does not change the image.
OBJC_EXPORT UIImage* UIGraphicsGetImageFromCurrentImageContext();
OBJC_EXPORT void UIGraphicsEndImageContext();
// Makes a context the current one until the matching pop; the caller keeps owning it.
OBJC_EXPORT void UIGraphicsPushContext(CGContextRef context);
OBJC_EXPORT void UIGraphicsPopContext();

// The scale of the simulated device's screen.
inline constexpr CGFloat UIMainScreenScale = 2;
