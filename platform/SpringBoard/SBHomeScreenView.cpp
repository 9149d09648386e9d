#include <SpringBoard/SpringBoard.h>

#include <UIKit/UIText.h>
#include <UIKit/UIWindow.h>

#include <cmath>

namespace {

// How close to the bottom edge a swipe must begin, and how far up it must go.
constexpr CGFloat edgeZone = 10;
constexpr CGFloat swipeDistance = 40;
// A touch that moves less than this is a tap.
constexpr CGFloat tapSlop = 10;

}  // namespace

Ref<SBHomeScreenView> SBHomeScreenView::make(CGRect frame)
{
    auto view = adopt(static_cast<SBHomeScreenView*>(UIView::make(frame, objc_getClass("SBHomeScreenView")).leak()));
    WeakRef<SBHomeScreenView> weak(view.get());
    UIWindow::setSystemGestureClaim([weak](CGPoint point) -> UIView* {
        Ref<SBHomeScreenView> home = weak.get();
        CGRect rect;
        if (!home || !home->screenRect(rect) || SBControlCenterController::shared().isPresented())
            return nullptr;
        CGFloat bottom = rect.origin.y + rect.size.height;
        return point.y >= bottom - edgeZone && point.y < bottom ? home.get() : nullptr;
    });
    return view;
}

void SBHomeScreenView::draw(cairo_t* cr)
{
    CGFloat height = bounds().size.height;
    cairo_pattern_t* wallpaper = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgb(wallpaper, 0, 0.16, 0.33, 0.55);
    cairo_pattern_add_color_stop_rgb(wallpaper, 1, 0.55, 0.25, 0.45);
    cairo_set_source(cr, wallpaper);
    cairo_paint(cr);
    cairo_pattern_destroy(wallpaper);
    static const double colours[][3] = {{0.30, 0.85, 0.39}, {0.20, 0.67, 0.96}, {1.00, 0.80, 0.00},
                                        {1.00, 0.23, 0.19}, {0.35, 0.34, 0.84}, {1.00, 0.58, 0.00},
                                        {0.56, 0.56, 0.58}, {0.20, 0.78, 0.35}};
    for (int i = 0; i < 8; i++) {
        double x = 19 + (i % 4) * 76, y = 76 + (i / 4) * 88;
        UIAddRoundedRect(cr, CGRectMake(x, y, 60, 60), 14);
        cairo_set_source_rgb(cr, colours[i][0], colours[i][1], colours[i][2]);
        cairo_fill(cr);
    }
    // The grabber that shows where Control Center comes from.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
    UIAddRoundedRect(cr, CGRectMake(bounds().size.width / 2 - 18, height - 9, 36, 4), 2);
    cairo_fill(cr);
}

void SBHomeScreenView::touchDown(CGPoint point)
{
    m_start = point;
    m_travel = 0;
    m_presented = false;
    m_fromBottomEdge = point.y >= bounds().size.height - edgeZone;
}

void SBHomeScreenView::touchMoved(CGPoint point)
{
    m_travel = std::fmax(m_travel, std::hypot(point.x - m_start.x, point.y - m_start.y));
    if (m_fromBottomEdge && !m_presented && m_start.y - point.y >= swipeDistance) {
        m_presented = true;
        SBControlCenterController::shared().present();
    }
}

void SBHomeScreenView::touchUp(CGPoint point)
{
    touchMoved(point);
    bool tap = m_travel < tapSlop && !m_presented;
    m_fromBottomEdge = false;
    // A tap on the home screen, off the search field, ends text entry.
    if (tap)
        if (UIResponder* responder = UIResponder::firstResponder())
            msgSend<BOOL>(responder, SELECTOR("resignFirstResponder"));
}

void SBHomeScreenView::touchCancelled()
{
    m_fromBottomEdge = false;
}
