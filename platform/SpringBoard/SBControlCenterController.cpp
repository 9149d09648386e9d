#include <SpringBoard/SBControlCenterController.h>

#include <UIKit/UIAnimation.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIWindow.h>

#include <cmath>

namespace {

constexpr CGFloat contentHeight = 110;
constexpr double slideDuration = 0.25;
constexpr CGFloat dismissDistance = 30;
constexpr CGFloat tapSlop = 10;

// The dimmed screen under the content: a tap above the content or a swipe down on it
// dismisses Control Center. The content's touches come here too, as its superview.
class SBControlCenterOverlayView : public UIView {
public:
    void touchDown(CGPoint point) override
    {
        m_start = point;
        m_travel = 0;
        m_onContent = false;
        if (auto* content = SBControlCenterController::shared().contentView())
            m_onContent = point.y >= content->frame().origin.y;
    }
    void touchMoved(CGPoint point) override { m_travel = std::fmax(m_travel, std::hypot(point.x - m_start.x, point.y - m_start.y)); }
    void touchUp(CGPoint point) override
    {
        touchMoved(point);
        SBControlCenterController& controller = SBControlCenterController::shared();
        if (!controller.isPresented())
            return;
        bool tapAbove = !m_onContent && m_travel < tapSlop;
        bool swipeDown = point.y - m_start.y >= dismissDistance;
        if (tapAbove || swipeDown)
            controller.dismiss();
    }

private:
    CGPoint m_start{};
    CGFloat m_travel = 0;
    bool m_onContent = false;
};

}  // namespace

SBControlCenterController& SBControlCenterController::shared()
{
    static auto* controller = new SBControlCenterController;
    return *controller;
}

SBControlCenterContentContainerView* SBControlCenterController::contentView()
{
    if (!m_content) {
        CGRect screen = UIScreen::mainScreen()->bounds();
        m_content = SBControlCenterContentContainerView::make(
            CGRectMake(0, screen.size.height - contentHeight, screen.size.width, contentHeight));
    }
    return m_content.get();
}

UIView* SBControlCenterController::overlayView()
{
    if (!m_overlay) {
        m_overlay = UIView::make(UIScreen::mainScreen()->bounds(), objc_getClass("SBControlCenterOverlayView"));
        m_overlay->setBackgroundColor(UIColor::make(0, 0, 0, 0.3).get());
    }
    return m_overlay.get();
}

void SBControlCenterController::present()
{
    UIWindow* window = UIWindow::keyWindow();
    if (m_presented || !window)
        return;
    m_presented = true;
    AutoreleasePool pool;
    UIView* overlay = overlayView();
    SBControlCenterContentContainerView* content = contentView();
    CGRect screen = window->bounds();
    overlay->setFrame(screen);
    // Laid out as it is presented, below the screen's edge, then slid in.
    CGRect frame = content->frame();
    frame.origin.y = screen.size.height;
    content->setFrame(frame);
    overlay->addSubview(content);
    window->addSubview(overlay);
    content->setNeedsLayout();
    content->layoutIfNeeded();
    slide(screen.size.height - frame.size.height, false);
}

void SBControlCenterController::dismiss()
{
    if (!m_presented)
        return;
    m_presented = false;
    CGRect screen = overlayView()->bounds();
    slide(screen.size.height, true);
}

void SBControlCenterController::slide(double toY, bool removeAtEnd)
{
    Ref<UIView> overlay = m_overlay;
    Ref<SBControlCenterContentContainerView> content = m_content;
    double fromY = content->frame().origin.y;
    double start = UIAnimationNow();
    UIAnimationStart(this, [overlay, content, fromY, toY, start, removeAtEnd](double now) {
        double t = (now - start) / slideDuration;
        CGRect frame = content->frame();
        frame.origin.y = std::round(UIAnimationEase(fromY, toY, t) * 2) / 2;
        content->setFrame(frame);
        if (t < 1)
            return now + 1.0 / 60;
        if (removeAtEnd)
            overlay->removeFromSuperview();
        return -1.0;
    });
}

void registerControlCenterOverlayClass()
{
    objc_registerClass("SBControlCenterOverlayView", objc_getClass("UIView"), objc_makeInstance<SBControlCenterOverlayView>);
}
