/*
 * Draws view trees with Cairo, into a context the caller supplies or into a new image, and
 * collects the screen areas that need drawing again. UIRenderView and UIRenderScreen share one
 * helper that opens an image context, runs renderTree over the view and its subviews and takes the
 * image; the screen variant also draws the topmost alert over a dimmed background. Damage
 * rectangles gather in a list until UIDisplayTakeDamage removes them all.
 */
#include <UIKit/UIAlertView.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIGraphics.h>
#include <UIKit/UIRender.h>

#include "UIKitPrivate.h"

#include <cmath>

namespace {

std::vector<CGRect>& damage()
{
    static auto* list = new std::vector<CGRect>;
    return *list;
}

constexpr std::size_t maxDamageRects = 16;

// Whether the view's bounds, with the margin its content may spill into, meet the
// area being drawn (the clip).
bool meetsClip(cairo_t* cr, CGRect bounds)
{
    double x1, y1, x2, y2;
    // The extents come back in the current user space, which renderTree has already moved to the
    // view's bounds, so the two rectangles can be compared at any depth.
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    CGRect clip{{x1, y1}, {x2 - x1, y2 - y1}};
    return CGRectIntersectsRect(CGRectInset(bounds, -UIDisplayDamageMargin, -UIDisplayDamageMargin), clip);
}

// Draws the view in its bounds' coordinates. A view outside the area being drawn
// draws nothing of its own, but its subviews may reach into it.
void renderTree(cairo_t* cr, UIView* view)
{
    // Written as a negated comparison so that an alpha that is not a number also counts as
    // invisible. The whole subtree is skipped.
    if (view->isHidden() || !(view->alpha() > 0))
        return;
    // Drawing runs code of the view's class, which might drop the last other reference to the
    // view.
    Ref<UIView> keep = Ref<UIView>::retain(view);
    CGRect bounds = view->bounds();
    bool visible = meetsClip(cr, bounds);
    // Subviews of a clipping view cannot show outside it, so the whole subtree can be left out
    // here.
    if (!visible && view->clipsToBounds())
        return;
    cairo_save(cr);
    if (view->clipsToBounds()) {
        cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
        cairo_clip(cr);
    }
    bool translucent = view->alpha() < 1;
    // The view and its subviews are drawn opaquely into a group and blended once at the end, so
    // overlapping parts do not show through each other. Each push needs the pop below, so nothing
    // may return in between.
    if (translucent)
        cairo_push_group(cr);
    if (UIColor* color = visible ? view->backgroundColor() : nullptr) {
        cairo_set_source_rgba(cr, clampComponent(color->red()), clampComponent(color->green()),
                              clampComponent(color->blue()), clampComponent(color->alpha()));
        cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
        cairo_fill(cr);
    }
    if (visible) {
        cairo_save(cr);
        view->draw(cr);
        cairo_restore(cr);
        view->drawThroughRuntime(cr);
    }
    // This is a copy, so drawing code that adds or removes subviews does not disturb the loop.
    auto subviews = view->subviews();
    for (auto& subview : subviews) {
        CGRect frame = subview->frame();
        CGRect inner = subview->bounds();
        cairo_save(cr);
        // Puts the subview's bounds origin at its frame origin. With a frame at (10, 20) and
        // bounds scrolled to (0, 50) the shift is (10, -30), and the point (0, 50) lands on (10,
        // 20).
        cairo_translate(cr, frame.origin.x - inner.origin.x, frame.origin.y - inner.origin.y);
        renderTree(cr, subview.get());
        cairo_restore(cr);
    }
    if (translucent) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, view->alpha());
    }
    cairo_restore(cr);
}

Ref<UIImage> render(id object, CGFloat scale, bool withAlerts)
{
    auto* view = objc_cast<UIView>(object);
    if (!view)
        return nullptr;
    CGSize size = view->bounds().size;
    // A size that is not a number fails this test too.
    if (!(size.width > 0 && size.height > 0))
        return nullptr;
    UIGraphicsBeginImageContextWithOptions(size, NO, scale);
    Ref<UIImage> image;
    if (cairo_t* cr = CGContextGetCairoContext(UIGraphicsGetCurrentContext())) {
        UIRenderViewInContext(cr, view);
        if (withAlerts)
            UIRenderAlertsInContext(cr, size);
        // The image is retained before the context it came from ends. The end call sits outside
        // the condition because the begin call needs its counterpart even when there is no Cairo
        // context.
        image = Ref<UIImage>::retain(UIGraphicsGetImageFromCurrentImageContext());
    }
    UIGraphicsEndImageContext();
    return image;
}

}  // namespace

void UIRenderViewInContext(cairo_t* cr, UIView* view)
{
    if (!cr || !view || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return;
    CGRect bounds = view->bounds();
    cairo_save(cr);
    // The top left corner of the view's bounds goes to the context's current origin; the view's
    // own frame plays no part.
    cairo_translate(cr, -bounds.origin.x, -bounds.origin.y);
    renderTree(cr, view);
    cairo_restore(cr);
}

void UIRenderAlertsInContext(cairo_t* cr, CGSize screenSize)
{
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return;
    Ref<UIAlertView> alert = UIAlertViewTopmost();
    if (!alert || alert->isHidden())
        return;
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
    cairo_rectangle(cr, 0, 0, screenSize.width, screenSize.height);
    cairo_fill(cr);
    // The alert is centred by its preferred size, not its frame. On a 320 by 568 screen a box of
    // 270 by 141 goes to x 25 and y 214, rounded from 213.5.
    CGSize box = alert->preferredSize();
    // Whole points, so that the box's edges and text sit on pixel boundaries.
    cairo_translate(cr, std::round((screenSize.width - box.width) / 2), std::round((screenSize.height - box.height) / 2));
    renderTree(cr, alert.get());
    cairo_restore(cr);
}

Ref<UIImage> UIRenderView(id view, CGFloat scale)
{
    return render(view, scale, false);
}

Ref<UIImage> UIRenderScreen(id view, CGFloat scale)
{
    return render(view, scale, true);
}

bool UIWritePNG(UIImage* image, const std::string& path)
{
    if (!image || image->pixelWidth() == 0)
        return false;
    cairo_surface_t* surface = image->createSurface();
    bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
                   cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    // Surfaces in an error state are released as well, so this runs whatever the outcome.
    cairo_surface_destroy(surface);
    return written;
}

// Keeps at most maxDamageRects rectangles. A new one is merged into the first it intersects, and
// the grown rectangle is not compared with the rest, so entries may overlap. When the list is
// full, a rectangle that meets none of the others collapses everything into one union, which may
// cover more than was damaged but never less.
void UIDisplayAddDamage(CGRect rect)
{
    rect = CGRectStandardize(rect);
    if (!CGRectIsFinite(rect) || CGRectIsEmpty(rect))
        return;
    auto& list = damage();
    for (CGRect& held : list)
        if (CGRectIntersectsRect(held, rect)) {
            held = CGRectUnion(held, rect);
            return;
        }
    if (list.size() < maxDamageRects) {
        list.push_back(rect);
        return;
    }
    CGRect all = rect;
    for (const CGRect& held : list)
        all = CGRectUnion(all, held);
    list.assign(1, all);
}

std::vector<CGRect> UIDisplayTakeDamage()
{
    std::vector<CGRect> taken;
    // Swapping with an empty vector hands over the list and clears it in one go, so each rectangle
    // is reported once.
    taken.swap(damage());
    return taken;
}
