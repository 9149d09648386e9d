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

std::unique_ptr<CGContext> CGContext::makeBitmap(int width, int height, CGFloat scale, bool opaque)
{
    auto store = UIPixelStore::make(width, height);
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
