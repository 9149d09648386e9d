#include "CGContextInternal.h"

#include <UIKit/UIImage.h>

#include "UIKitPrivate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// `source` drawn over `destination`, both premultiplied.
std::uint32_t compositeOver(std::uint32_t source, std::uint32_t destination)
{
    std::uint32_t inverse = 255 - (source >> 24);
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        std::uint32_t s = (source >> shift) & 0xFF;
        std::uint32_t d = (destination >> shift) & 0xFF;
        std::uint32_t value = s + (d * inverse + 127) / 255;
        result |= std::min<std::uint32_t>(value, 255) << shift;
    }
    return result;
}

bool nearInteger(double value, long& out)
{
    double rounded = std::round(value);
    if (std::fabs(value - rounded) > 1e-6)
        return false;
    out = static_cast<long>(rounded);
    return true;
}

void setColor(double (&target)[4], double red, double green, double blue, double alpha)
{
    target[0] = red;
    target[1] = green;
    target[2] = blue;
    target[3] = alpha;
}

void setSource(cairo_t* cr, const double (&color)[4], double alpha)
{
    cairo_set_source_rgba(cr, clampComponent(color[0]), clampComponent(color[1]), clampComponent(color[2]),
                          clampComponent(color[3]) * clampComponent(alpha));
}

void addRect(cairo_t* cr, const CGRect& rect)
{
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

}  // namespace

std::unique_ptr<CGContext> CGContext::makeBitmap(int width, int height, CGFloat scale, bool opaque, bool paged)
{
    auto store = UIPixelStore::make(width, height, paged);
    if (!store)
        return nullptr;
    std::unique_ptr<CGContext> context(new (std::nothrow) CGContext);
    if (!context)
        return nullptr;
    context->surface =
        cairo_image_surface_create_for_data(store->data(), CAIRO_FORMAT_ARGB32, width, height, store->stride);
    context->cr = cairo_create(context->surface);
    if (cairo_status(context->cr) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_scale(context->cr, scale, scale);
    context->store = std::move(store);
    context->scale = scale;
    context->m_pending = true;
    context->m_pendingPixel = opaque ? 0xFF000000u : 0;
    return context;
}

CGContext::~CGContext()
{
    for (const ReleaseNote& note : releaseNotes)
        note.forget(note.note);
    if (cr)
        cairo_destroy(cr);
    if (surface)
        cairo_surface_destroy(surface);
}

void CGContext::materialize()
{
    if (!m_pending)
        return;
    m_pending = false;
    cairo_surface_flush(surface);
    store->fill(m_pendingPixel);
    cairo_surface_mark_dirty(surface);
}

bool CGContext::prepareToDraw()
{
    materialize();
    if (!m_imageTaken)
        return true;
    if (store.use_count() > 1) {
        auto copy = UIPixelBlock::make(store->byteCount());
        if (!copy)
            return false;
        std::shared_ptr<UIPixelStore> own;
        try {
            own = std::make_shared<UIPixelStore>(*store);
        } catch (const std::bad_alloc&) {
            return false;
        }
        cairo_surface_flush(surface);
        std::memcpy(copy->data, store->data(), store->byteCount());
        // The images keep the store object and get the copy; this context goes on
        // drawing into the memory its surface was made over.
        store->block = std::move(copy);
        store = std::move(own);
    }
    m_imageTaken = false;
    return true;
}

Ref<UIImage> CGContext::takeImage()
{
    if (!store)  // a context over another's drawing (a view's) has no pixels of its own
        return {};
    // Still one colour throughout: the image needs no pixels of its own yet.
    if (m_pending)
        return UIImage::makeSolid(store->width, store->height, scale, m_pendingPixel);
    materialize();
    cairo_surface_flush(surface);
    auto image = UIImage::make(store, scale);
    if (image)
        m_imageTaken = true;
    return image;
}

bool CGContext::fillRectDirectly(CGRect rect, std::uint32_t pixel)
{
    if (state.clipped || exposed)
        return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0)
        return false;
    double x0 = m.xx * rect.origin.x + m.x0;
    double x1 = m.xx * (rect.origin.x + rect.size.width) + m.x0;
    double y0 = m.yy * rect.origin.y + m.y0;
    double y1 = m.yy * (rect.origin.y + rect.size.height) + m.y0;
    if (x1 < x0)
        std::swap(x0, x1);
    if (y1 < y0)
        std::swap(y0, y1);
    // Edges beyond the pixels do not matter, so clamp before asking for whole pixels.
    double width = store->width, height = store->height;
    x0 = std::clamp(x0, 0.0, width);
    x1 = std::clamp(x1, 0.0, width);
    y0 = std::clamp(y0, 0.0, height);
    y1 = std::clamp(y1, 0.0, height);
    long left, right, top, bottom;
    if (!nearInteger(x0, left) || !nearInteger(x1, right) || !nearInteger(y0, top) || !nearInteger(y1, bottom))
        return false;
    if (left >= right || top >= bottom || pixel == 0)
        return true;

    bool whole = left == 0 && top == 0 && right == store->width && bottom == store->height;
    if (m_pending && whole) {
        m_pendingPixel = compositeOver(pixel, m_pendingPixel);
        return true;
    }
    if ((pixel >> 24) != 0xFF)
        return false;
    if (!prepareToDraw())
        return true;
    cairo_surface_flush(surface);
    for (long y = top; y < bottom; y++)
        UIFillPixels(store->row(static_cast<int>(y)) + left, static_cast<std::size_t>(right - left), pixel);
    cairo_surface_mark_dirty_rectangle(surface, static_cast<int>(left), static_cast<int>(top),
                                       static_cast<int>(right - left), static_cast<int>(bottom - top));
    return true;
}

void CGContextSetFillColorWithColor(CGContextRef context, CGColorRef color)
{
    if (context && color)
        setColor(context->state.fill, color->red, color->green, color->blue, color->alpha);
}

void CGContextSetStrokeColorWithColor(CGContextRef context, CGColorRef color)
{
    if (context && color)
        setColor(context->state.stroke, color->red, color->green, color->blue, color->alpha);
}

void CGContextSetRGBFillColor(CGContextRef context, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    if (context)
        setColor(context->state.fill, red, green, blue, alpha);
}

void CGContextSetRGBStrokeColor(CGContextRef context, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    if (context)
        setColor(context->state.stroke, red, green, blue, alpha);
}

void CGContextSetAlpha(CGContextRef context, CGFloat alpha)
{
    if (context)
        context->state.alpha = clampComponent(alpha);
}

void CGContextSetLineWidth(CGContextRef context, CGFloat width)
{
    if (context && std::isfinite(width) && width >= 0)
        context->state.lineWidth = width;
}

void CGContextFillRect(CGContextRef context, CGRect rect)
{
    if (!context || !CGRectIsFinite(rect))
        return;
    rect = CGRectStandardize(rect);
    const auto& fill = context->state.fill;
    double alpha = clampComponent(fill[3]) * context->state.alpha;
    if (context->fillRectDirectly(rect, premultipliedPixel(fill[0], fill[1], fill[2], alpha)))
        return;
    if (!context->prepareToDraw())
        return;
    setSource(context->cr, fill, context->state.alpha);
    addRect(context->cr, rect);
    cairo_fill(context->cr);
}

void CGContextStrokeRect(CGContextRef context, CGRect rect)
{
    if (!context || !CGRectIsFinite(rect) || !context->prepareToDraw())
        return;
    setSource(context->cr, context->state.stroke, context->state.alpha);
    cairo_set_line_width(context->cr, context->state.lineWidth);
    addRect(context->cr, CGRectStandardize(rect));
    cairo_stroke(context->cr);
}

void CGContextClearRect(CGContextRef context, CGRect rect)
{
    if (!context || !CGRectIsFinite(rect) || !context->prepareToDraw())
        return;
    cairo_save(context->cr);
    cairo_set_operator(context->cr, CAIRO_OPERATOR_CLEAR);
    addRect(context->cr, CGRectStandardize(rect));
    cairo_fill(context->cr);
    cairo_restore(context->cr);
}

void CGContextSaveGState(CGContextRef context)
{
    if (!context)
        return;
    context->saved.push_back(context->state);
    cairo_save(context->cr);
}

void CGContextRestoreGState(CGContextRef context)
{
    if (!context || context->saved.empty())
        return;
    context->state = context->saved.back();
    context->saved.pop_back();
    cairo_restore(context->cr);
}

void CGContextTranslateCTM(CGContextRef context, CGFloat tx, CGFloat ty)
{
    if (context && std::isfinite(tx) && std::isfinite(ty))
        cairo_translate(context->cr, tx, ty);
}

void CGContextScaleCTM(CGContextRef context, CGFloat sx, CGFloat sy)
{
    // A scale of zero would leave Cairo's context unusable for good.
    if (context && std::isfinite(sx) && std::isfinite(sy) && sx != 0 && sy != 0)
        cairo_scale(context->cr, sx, sy);
}

void CGContextClipToRect(CGContextRef context, CGRect rect)
{
    if (!context || !CGRectIsFinite(rect))
        return;
    addRect(context->cr, CGRectStandardize(rect));
    cairo_clip(context->cr);
    context->state.clipped = true;
}

cairo_t* CGContextGetCairoContext(CGContextRef context)
{
    if (!context || !context->prepareToDraw())
        return nullptr;
    // Its clip and operator are out of sight from now on.
    context->exposed = true;
    return context->cr;
}

CGContext* CGContext::makeOwnedBitmap(int width, int height)
{
    auto context = makeBitmap(width, height, 1, false, true);
    if (!context)
        return nullptr;
    // Quartz's own orientation: the origin at the bottom left, y up.
    cairo_translate(context->cr, 0, height);
    cairo_scale(context->cr, 1, -1);
    context->releasable = true;
    return context.release();
}

std::unique_ptr<CGContext> CGContext::makeOver(cairo_t* cr)
{
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    std::unique_ptr<CGContext> context(new (std::nothrow) CGContext);
    if (!context)
        return nullptr;
    context->cr = cairo_reference(cr);
    context->exposed = true;
    double dx = 1, dy = 0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    context->scale = std::hypot(dx, dy);
    return context;
}

namespace {

bool finite(CGFloat a, CGFloat b)
{
    return std::isfinite(a) && std::isfinite(b);
}

void fillCurrentPath(CGContextRef context, bool evenOdd, bool preserve)
{
    cairo_t* cr = context->cr;
    setSource(cr, context->state.fill, context->state.alpha);
    cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    if (preserve)
        cairo_fill_preserve(cr);
    else
        cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

void strokeCurrentPath(CGContextRef context)
{
    cairo_t* cr = context->cr;
    setSource(cr, context->state.stroke, context->state.alpha);
    cairo_set_line_width(cr, context->state.lineWidth);
    cairo_stroke(cr);
}

// Keeps later painting on the side of the line through `point` (across `direction`)
// that `direction` points away from.
void clipToHalfPlane(cairo_t* cr, CGPoint point, double dx, double dy)
{
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    double reach = std::hypot(x2 - x1, y2 - y1) + std::hypot(point.x - x1, point.y - y1) + 1;
    double length = std::hypot(dx, dy);
    double ux = dx / length, uy = dy / length;
    double nx = -uy * reach, ny = ux * reach;
    cairo_new_path(cr);
    cairo_move_to(cr, point.x + nx, point.y + ny);
    cairo_line_to(cr, point.x - nx, point.y - ny);
    cairo_line_to(cr, point.x - nx - ux * reach, point.y - ny - uy * reach);
    cairo_line_to(cr, point.x + nx - ux * reach, point.y + ny - uy * reach);
    cairo_close_path(cr);
    cairo_clip(cr);
}

}  // namespace

void CGContextBeginPath(CGContextRef context)
{
    if (context)
        cairo_new_path(context->cr);
}

void CGContextMoveToPoint(CGContextRef context, CGFloat x, CGFloat y)
{
    if (context && finite(x, y))
        cairo_move_to(context->cr, x, y);
}

void CGContextAddLineToPoint(CGContextRef context, CGFloat x, CGFloat y)
{
    if (!context || !finite(x, y))
        return;
    if (cairo_has_current_point(context->cr))
        cairo_line_to(context->cr, x, y);
}

void CGContextAddArc(CGContextRef context, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle,
                     CGFloat endAngle, int clockwise)
{
    if (!context || !finite(x, y) || !finite(radius, startAngle) || !std::isfinite(endAngle) || radius < 0)
        return;
    if (clockwise)
        cairo_arc_negative(context->cr, x, y, radius, startAngle, endAngle);
    else
        cairo_arc(context->cr, x, y, radius, startAngle, endAngle);
}

void CGContextAddRect(CGContextRef context, CGRect rect)
{
    if (!context || !CGRectIsFinite(rect))
        return;
    rect = CGRectStandardize(rect);
    cairo_rectangle(context->cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

void CGContextAddEllipseInRect(CGContextRef context, CGRect rect)
{
    if (!context || !CGRectIsFinite(rect))
        return;
    rect = CGRectStandardize(rect);
    if (!(rect.size.width > 0 && rect.size.height > 0))
        return;
    cairo_t* cr = context->cr;
    cairo_save(cr);
    cairo_new_sub_path(cr);
    cairo_translate(cr, rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2);
    cairo_scale(cr, rect.size.width / 2, rect.size.height / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);
}

void CGContextClosePath(CGContextRef context)
{
    if (context)
        cairo_close_path(context->cr);
}

void CGContextFillPath(CGContextRef context)
{
    CGContextDrawPath(context, kCGPathFill);
}

void CGContextStrokePath(CGContextRef context)
{
    CGContextDrawPath(context, kCGPathStroke);
}

void CGContextDrawPath(CGContextRef context, CGPathDrawingMode mode)
{
    if (!context)
        return;
    if (!context->prepareToDraw()) {
        cairo_new_path(context->cr);
        return;
    }
    switch (mode) {
    case kCGPathFill:
    case kCGPathEOFill:
        fillCurrentPath(context, mode == kCGPathEOFill, false);
        break;
    case kCGPathStroke:
        strokeCurrentPath(context);
        break;
    case kCGPathFillStroke:
    case kCGPathEOFillStroke:
        fillCurrentPath(context, mode == kCGPathEOFillStroke, true);
        strokeCurrentPath(context);
        break;
    default:
        cairo_new_path(context->cr);
        break;
    }
}

void CGContextClip(CGContextRef context)
{
    if (!context)
        return;
    cairo_clip(context->cr);
    context->state.clipped = true;
}

CGRect CGContextGetClipBoundingBox(CGContextRef context)
{
    if (!context)
        return CGRectZero;
    double x1, y1, x2, y2;
    cairo_clip_extents(context->cr, &x1, &y1, &x2, &y2);
    return CGRect{{x1, y1}, {x2 - x1, y2 - y1}};
}

CGSize CGContextConvertSizeToDeviceSpace(CGContextRef context, CGSize size)
{
    if (!context || !finite(size.width, size.height))
        return size;
    double dx = size.width, dy = size.height;
    cairo_user_to_device_distance(context->cr, &dx, &dy);
    return CGSize{dx, dy};
}

void CGContextSetInterpolationQuality(CGContextRef context, CGInterpolationQuality quality)
{
    if (!context)
        return;
    switch (quality) {
    case kCGInterpolationNone:
        context->state.filter = CAIRO_FILTER_NEAREST;
        break;
    case kCGInterpolationLow:
        context->state.filter = CAIRO_FILTER_FAST;
        break;
    case kCGInterpolationHigh:
        context->state.filter = CAIRO_FILTER_BEST;
        break;
    default:
        context->state.filter = CAIRO_FILTER_GOOD;
        break;
    }
}

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image)
{
    if (!context || !image || !image->surface || !CGRectIsFinite(rect) || rect.size.width == 0 ||
        rect.size.height == 0 || !context->prepareToDraw())
        return;
    cairo_t* cr = context->cr;
    cairo_save(cr);
    cairo_translate(cr, rect.origin.x, rect.origin.y + rect.size.height);
    cairo_scale(cr, rect.size.width / static_cast<double>(image->width),
                -rect.size.height / static_cast<double>(image->height));
    cairo_set_source_surface(cr, image->surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), context->state.filter);
    cairo_paint_with_alpha(cr, context->state.alpha);
    cairo_restore(cr);
}

void CGContextDrawLinearGradient(CGContextRef context, CGGradientRef gradient, CGPoint start, CGPoint end,
                                 CGGradientDrawingOptions options)
{
    if (!context || !gradient || gradient->stops.empty() || !finite(start.x, start.y) || !finite(end.x, end.y) ||
        !context->prepareToDraw())
        return;
    double dx = end.x - start.x, dy = end.y - start.y;
    if (dx == 0 && dy == 0)
        return;
    cairo_t* cr = context->cr;
    cairo_pattern_t* pattern = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    for (const auto& stop : gradient->stops)
        cairo_pattern_add_color_stop_rgba(pattern, stop.location, clampComponent(stop.red), clampComponent(stop.green),
                                          clampComponent(stop.blue), clampComponent(stop.alpha));
    bool before = options & kCGGradientDrawsBeforeStartLocation, after = options & kCGGradientDrawsAfterEndLocation;
    cairo_pattern_set_extend(pattern, before || after ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(cr);
    if (before && !after)
        clipToHalfPlane(cr, end, dx, dy);
    else if (after && !before)
        clipToHalfPlane(cr, start, -dx, -dy);
    cairo_set_source(cr, pattern);
    cairo_paint_with_alpha(cr, context->state.alpha);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
}

void CGContextRelease(CGContextRef context)
{
    if (context && context->releasable)
        delete context;
}
