#include <SpringBoard/SBHUDController.h>

#include <UIKit/UIAnimation.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIWindow.h>

#include <algorithm>

SBHUDController& SBHUDController::shared()
{
    static auto* controller = new SBHUDController;
    return *controller;
}

SBHUDView* SBHUDController::hudView()
{
    if (!m_hud) {
        CGRect screen = UIScreen::mainScreen()->bounds();
        m_hud = SBHUDView::make(CGRectMake(screen.size.width / 2 - 80, 160, 160, 90));
        m_hud->setLevel(m_volume);
    }
    return m_hud.get();
}

bool SBHUDController::isShown() const
{
    return m_hud && m_hud->superview() && m_hud->alpha() > 0;
}

void SBHUDController::changeVolume(int steps)
{
    m_volume = std::clamp(m_volume + steps, 0, maxVolume);
    hudView()->setLevel(m_volume);
    show();
}

void SBHUDController::show()
{
    UIWindow* window = UIWindow::keyWindow();
    if (!window)
        return;
    AutoreleasePool pool;
    Ref<SBHUDView> hud = m_hud;
    window->addSubview(hud.get());  // on top of whatever else shows
    hud->setAlpha(1);
    // Laid out at each press.
    hud->setNeedsLayout();
    hud->layoutIfNeeded();
    double fadeStart = UIAnimationNow() + fadeDelay;
    UIAnimationStart(
        this,
        [hud, fadeStart](double now) {
            double t = (now - fadeStart) / fadeDuration;
            hud->setAlpha(std::clamp(1 - t, 0.0, 1.0));
            if (t < 1)
                return now + 1.0 / 60;
            hud->removeFromSuperview();
            hud->setAlpha(1);
            return -1.0;
        },
        fadeStart);
}
