// Text and shapes drawn by the toolkit and its programs: one line of text measured and
// drawn through one Pango font map for the whole process, under its lock, and rounded
// rectangles.
#pragma once

#include <UIKit/CGGeometry.h>
#include <objc/runtime.h>

#include <cairo.h>

#include <string>

struct UITextStyle {
    CGFloat size = 17;
    bool bold = false;
};

// The size of the text on one line, in points.
OBJC_EXPORT CGSize UITextMeasure(const std::string& text, UITextStyle style);

// Draws the text on one line, centred vertically in the box and placed horizontally by
// `alignment` (-1 left, 0 centre, 1 right); text wider than the box is cut short with
// an ellipsis. The source colour is the context's.
OBJC_EXPORT void UITextDraw(cairo_t* cr, const std::string& text, UITextStyle style, CGRect box, int alignment);

// Adds a rectangle with rounded corners to the context's path, as a new sub-path.
OBJC_EXPORT void UIAddRoundedRect(cairo_t* cr, CGRect rect, CGFloat radius);
