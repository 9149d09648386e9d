/*
 * Stateless helpers for painting with cairo. The checkerboard saves and restores the context
 * around its work, while QKSetSourceColor leaves its colour set as the source for the caller's
 * next fill.
 */
#include "QKDrawing.h"

#include "QKColorMath.h"

#include <algorithm>
#include <cmath>

void QKFillCheckerboard(cairo_t* cr, CGRect rect, CGFloat cell)
{
    // A cell of zero would otherwise be a divisor below.
    if (!(cell > 0) || !(rect.size.width > 0) || !(rect.size.height > 0))
        return;
    cairo_save(cr);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
    // Only the cells that can show, however large the rectangle.
    double left, top, right, bottom;
    cairo_clip_extents(cr, &left, &top, &right, &bottom);
    // Cells are counted from the corner of the rectangle, not of the clip, so the pattern stays
    // put when only part is redrawn.
    long firstColumn = static_cast<long>(std::floor((left - rect.origin.x) / cell));
    long lastColumn = static_cast<long>(std::ceil((right - rect.origin.x) / cell));
    long firstRow = static_cast<long>(std::floor((top - rect.origin.y) / cell));
    long lastRow = static_cast<long>(std::ceil((bottom - rect.origin.y) / cell));
    // Grey goes where row and column add up to an even number: from column 0, row 1 starts at
    // column 1.
    for (long row = firstRow; row < lastRow; row++)
        for (long column = firstColumn + ((firstColumn + row) % 2 != 0); column < lastColumn; column += 2)
            cairo_rectangle(cr, rect.origin.x + column * cell, rect.origin.y + row * cell, cell, cell);
    cairo_fill(cr);
    cairo_restore(cr);
}

void QKSetSourceColor(cairo_t* cr, UIColor* color)
{
    if (!color) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        return;
    }
    cairo_set_source_rgba(cr, QKClampUnit(color->red()), QKClampUnit(color->green()), QKClampUnit(color->blue()),
                          QKClampUnit(color->alpha()));
}

CGFloat QKDeviceScale(cairo_t* cr)
{
    double dx = 1, dy = 0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    // The length of a transformed unit step, so a rotated context still gives its true scale.
    CGFloat scale = std::hypot(dx, dy);
    return std::isfinite(scale) && scale > 1 ? scale : 1;
}
