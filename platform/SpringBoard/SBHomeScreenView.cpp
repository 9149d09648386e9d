#include <SpringBoard/SpringBoard.h>

#include <Foundation/NSLog.h>
#include <UIKit/UIImage.h>

#include <UIKit/UIText.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIWindow.h>

#include <cmath>

namespace {

// How close to the bottom edge a swipe must begin, and how far up it must go.
constexpr CGFloat edgeZone = 10;
constexpr CGFloat swipeDistance = 40;
// A touch that moves less than this is a tap.
constexpr CGFloat tapSlop = 10;

// iOS 7's grid on a 4-inch screen, below the search field.
constexpr int columns = 4;
constexpr CGFloat iconSize = 60;
constexpr CGFloat firstLeft = 16, columnPitch = 76;
constexpr CGFloat firstTop = 76, rowPitch = 88;
constexpr CGFloat iconRadius = 13;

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
    const auto& applications = SBIconModel::shared().applications();
    for (std::size_t i = 0; i < applications.size(); i++)
        drawIcon(cr, i);
    // The grabber that shows where Control Center comes from.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
    UIAddRoundedRect(cr, CGRectMake(bounds().size.width / 2 - 18, height - 9, 36, 4), 2);
    cairo_fill(cr);
}

bool SBHomeScreenView::iconFrame(std::size_t index, CGRect& frame)
{
    CGFloat top = firstTop + static_cast<CGFloat>(index / columns) * rowPitch;
    if (top + rowPitch > UIScreen::mainScreen()->bounds().size.height)
        return false;
    frame = CGRectMake(firstLeft + static_cast<CGFloat>(index % columns) * columnPitch, top, iconSize, iconSize);
    return true;
}

void SBHomeScreenView::drawIcon(cairo_t* cr, std::size_t index)
{
    CGRect frame;
    const auto& applications = SBIconModel::shared().applications();
    if (!iconFrame(index, frame))
        return;
    const SBApplicationInfo& app = applications[index];
    cairo_save(cr);
    UIAddRoundedRect(cr, frame, iconRadius);
    cairo_clip(cr);
    cairo_surface_t* image = app.icon ? app.icon->createSurface() : nullptr;
    if (image) {
        cairo_translate(cr, frame.origin.x, frame.origin.y);
        cairo_scale(cr, frame.size.width / app.icon->pixelWidth(), frame.size.height / app.icon->pixelHeight());
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_surface_destroy(image);
    } else {
        // A bundle without an icon of its own gets a plain one.
        cairo_pattern_t* plain = cairo_pattern_create_linear(0, frame.origin.y, 0, frame.origin.y + frame.size.height);
        cairo_pattern_add_color_stop_rgb(plain, 0, 0.92, 0.92, 0.94);
        cairo_pattern_add_color_stop_rgb(plain, 1, 0.74, 0.74, 0.78);
        cairo_set_source(cr, plain);
        cairo_paint(cr);
        cairo_pattern_destroy(plain);
    }
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    UITextDraw(cr, app.displayName, UITextStyle{12, false},
               CGRectMake(frame.origin.x - 8, frame.origin.y + frame.size.height + 2, frame.size.width + 16, 16), 0);
}

std::string SBHomeScreenView::iconAt(CGPoint point) const
{
    const auto& applications = SBIconModel::shared().applications();
    for (std::size_t i = 0; i < applications.size(); i++) {
        CGRect frame;
        if (!iconFrame(i, frame))
            break;
        if (point.x >= frame.origin.x && point.x < frame.origin.x + frame.size.width && point.y >= frame.origin.y &&
            point.y < frame.origin.y + frame.size.height)
            return applications[i].bundleIdentifier;
    }
    return "";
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
    if (!tap)
        return;
    if (std::string icon = iconAt(m_start); !icon.empty() && icon == iconAt(point)) {
        std::string why;
        bool resumed = false;
        if (!SBApplicationController::shared().launch(icon, why, resumed))
            NSLog("SpringBoard: cannot open " + icon + ": " + why);
        return;
    }
    // A tap on the home screen, off the search field, ends text entry.
    if (UIResponder* responder = UIResponder::firstResponder())
        msgSend<BOOL>(responder, SELECTOR("resignFirstResponder"));
}

void SBHomeScreenView::touchCancelled()
{
    m_fromBottomEdge = false;
}
