// Drawing contexts of the graphics layer: a CGContextRef wraps a Cairo context over a
// bitmap. Every function does nothing (or answers zero) for no context or no colour.
#pragma once

#include <UIKit/CGColor.h>
#include <UIKit/CGGeometry.h>

#include <cstdint>

#include <cairo.h>

struct CGContext;
using CGContextRef = CGContext*;
struct CGImage;
using CGImageRef = CGImage*;
struct CGGradient;
using CGGradientRef = CGGradient*;

using CGPathDrawingMode = std::int32_t;
enum : CGPathDrawingMode {
    kCGPathFill = 0,
    kCGPathEOFill = 1,
    kCGPathStroke = 2,
    kCGPathFillStroke = 3,
    kCGPathEOFillStroke = 4,
};

using CGInterpolationQuality = std::int32_t;
enum : CGInterpolationQuality {
    kCGInterpolationDefault = 0,
    kCGInterpolationNone = 1,
    kCGInterpolationLow = 2,
    kCGInterpolationHigh = 3,
    kCGInterpolationMedium = 4,
};

using CGGradientDrawingOptions = std::uint32_t;
enum : CGGradientDrawingOptions {
    kCGGradientDrawsBeforeStartLocation = 1 << 0,
    kCGGradientDrawsAfterEndLocation = 1 << 1,
};

OBJC_EXPORT void CGContextSetFillColorWithColor(CGContextRef context, CGColorRef color);
OBJC_EXPORT void CGContextSetStrokeColorWithColor(CGContextRef context, CGColorRef color);
OBJC_EXPORT void CGContextSetRGBFillColor(CGContextRef context, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
OBJC_EXPORT void CGContextSetRGBStrokeColor(CGContextRef context, CGFloat red, CGFloat green, CGFloat blue,
                                            CGFloat alpha);
OBJC_EXPORT void CGContextSetAlpha(CGContextRef context, CGFloat alpha);
OBJC_EXPORT void CGContextSetLineWidth(CGContextRef context, CGFloat width);

OBJC_EXPORT void CGContextFillRect(CGContextRef context, CGRect rect);
OBJC_EXPORT void CGContextStrokeRect(CGContextRef context, CGRect rect);
// Makes the rectangle fully transparent.
OBJC_EXPORT void CGContextClearRect(CGContextRef context, CGRect rect);

OBJC_EXPORT void CGContextSaveGState(CGContextRef context);
OBJC_EXPORT void CGContextRestoreGState(CGContextRef context);
OBJC_EXPORT void CGContextTranslateCTM(CGContextRef context, CGFloat tx, CGFloat ty);
OBJC_EXPORT void CGContextScaleCTM(CGContextRef context, CGFloat sx, CGFloat sy);
OBJC_EXPORT void CGContextClipToRect(CGContextRef context, CGRect rect);

// The current path, in user space. Filling, stroking and clipping use it up.
OBJC_EXPORT void CGContextBeginPath(CGContextRef context);
OBJC_EXPORT void CGContextMoveToPoint(CGContextRef context, CGFloat x, CGFloat y);
OBJC_EXPORT void CGContextAddLineToPoint(CGContextRef context, CGFloat x, CGFloat y);
// An arc round (x, y) from one angle to another, in radians; `clockwise` 0 runs the
// angles upwards. A line joins it to the current point when there is one.
OBJC_EXPORT void CGContextAddArc(CGContextRef context, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle,
                                 CGFloat endAngle, int clockwise);
OBJC_EXPORT void CGContextAddRect(CGContextRef context, CGRect rect);
OBJC_EXPORT void CGContextAddEllipseInRect(CGContextRef context, CGRect rect);
OBJC_EXPORT void CGContextClosePath(CGContextRef context);
// Non-zero winding, as CGContextDrawPath with kCGPathFill.
OBJC_EXPORT void CGContextFillPath(CGContextRef context);
OBJC_EXPORT void CGContextStrokePath(CGContextRef context);
OBJC_EXPORT void CGContextDrawPath(CGContextRef context, CGPathDrawingMode mode);
// Intersects the clip with the current path (non-zero winding).
OBJC_EXPORT void CGContextClip(CGContextRef context);
// The smallest rectangle of user space that holds the clip.
OBJC_EXPORT CGRect CGContextGetClipBoundingBox(CGContextRef context);
// A size of user space in device pixels (signs follow the axes).
OBJC_EXPORT CGSize CGContextConvertSizeToDeviceSpace(CGContextRef context, CGSize size);

OBJC_EXPORT void CGContextSetInterpolationQuality(CGContextRef context, CGInterpolationQuality quality);
// The image fills the rectangle with its first row at the rectangle's maximum y, as
// in a context whose y axis points up: in a context that UIKit made (y down) it shows
// upside down unless the caller flips the CTM.
OBJC_EXPORT void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
// Paints the clip with the gradient from `start` (location 0) to `end` (location 1);
// the options extend its end colours beyond either point.
OBJC_EXPORT void CGContextDrawLinearGradient(CGContextRef context, CGGradientRef gradient, CGPoint start,
                                             CGPoint end, CGGradientDrawingOptions options);

// Releases a context made by CGBitmapContextCreate; the contexts UIKit makes are its
// own and are left alone.
OBJC_EXPORT void CGContextRelease(CGContextRef context);

// The Cairo context underneath, for drawing that the functions above do not offer;
// none for no context. The caller is about to draw: an image taken from the context
// earlier keeps its own pixels. The caller does not own the result.
OBJC_EXPORT cairo_t* CGContextGetCairoContext(CGContextRef context);
