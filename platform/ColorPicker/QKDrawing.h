// Small drawing helpers shared by the picker's controls.
#pragma once

#include <UIKit/CGGeometry.h>
#include <UIKit/UIColor.h>

#include <cairo.h>

// Light and white squares, for what shows through a translucent colour.
void QKFillCheckerboard(cairo_t* cr, CGRect rect, CGFloat cell);
// The colour with its components clamped; transparent for none.
void QKSetSourceColor(cairo_t* cr, UIColor* color);
// Device pixels per point of the context's user space, at least 1.
CGFloat QKDeviceScale(cairo_t* cr);
