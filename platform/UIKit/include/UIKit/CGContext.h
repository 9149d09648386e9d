// Drawing contexts of the graphics layer: a CGContextRef wraps a Cairo context over a
// bitmap. Every function does nothing (or answers zero) for no context or no colour.
#pragma once

#include <UIKit/CGColor.h>
#include <UIKit/CGGeometry.h>

#include <cairo.h>

struct CGContext;
using CGContextRef = CGContext*;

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

// The Cairo context underneath, for drawing that the functions above do not offer;
// none for no context. The caller is about to draw: an image taken from the context
// earlier keeps its own pixels. The caller does not own the result.
OBJC_EXPORT cairo_t* CGContextGetCairoContext(CGContextRef context);
