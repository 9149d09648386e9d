#include <SpringBoard/SBApplicationController.h>

#include <SpringBoard/SBControlCenterController.h>
#include <SpringBoard/SBIconModel.h>

#include <Foundation/NSLog.h>
#include <UIKit/UIResponder.h>

#include <UIKit/UIAnimation.h>

#include <algorithm>

namespace {

constexpr double settleDelay = 0.3;

}  // namespace

SBApplicationController& SBApplicationController::shared()
{
    static auto* controller = new SBApplicationController;
    return *controller;
}

void SBApplicationController::attach(UIView* homeScreen)
{
    m_home = Ref<UIView>::retain(homeScreen);
    m_appView = SBAppView::make(homeScreen->bounds());
    m_appView->setHidden(true);
    m_statusBar = SBStatusBarView::make(homeScreen->bounds().size.width);
    homeScreen->addSubview(m_appView.get());
    homeScreen->addSubview(m_statusBar.get());
}

SBApplication* SBApplicationController::running(const std::string& bundleIdentifier)
{
    for (auto& app : m_running)
        if (app->bundleIdentifier() == bundleIdentifier && app->isRunning())
            return app.get();
    return nullptr;
}

bool SBApplicationController::launch(const std::string& bundleIdentifier, std::string& why, bool& resumed)
{
    SBIconModel& model = SBIconModel::shared();
    if (!model.application(bundleIdentifier))
        model.reload();
    const SBApplicationInfo* info = model.application(bundleIdentifier);
    if (!info) {
        why = "no application " + bundleIdentifier + " is installed";
        return false;
    }
    if (!m_appView) {
        why = "SpringBoard has no screen to show it on";
        return false;
    }
    SBControlCenterController::shared().dismiss();
    if (UIResponder* responder = UIResponder::firstResponder())
        msgSend<BOOL>(responder, SELECTOR("resignFirstResponder"));
    resumed = running(bundleIdentifier) != nullptr;
    if (m_front == bundleIdentifier && resumed)
        return true;
    if (SBApplication* previous = running(m_front))
        previous->send("background");
    m_front.clear();
    if (resumed) {
        running(bundleIdentifier)->send("foreground");
    } else {
        std::erase_if(m_running, [&](const auto& app) { return app->bundleIdentifier() == bundleIdentifier; });
        std::unique_ptr<SBApplication> app = SBApplication::launch(*info, why);
        if (!app) {
            refresh();
            return false;
        }
        m_running.push_back(std::move(app));
    }
    if (!running(bundleIdentifier)) {
        why = bundleIdentifier + " ended as it came to the front";
        refresh();
        return false;
    }
    m_front = bundleIdentifier;
    refresh();
    return true;
}

void SBApplicationController::refresh()
{
    SBApplication* app = running(m_front);
    if (!app)
        m_front.clear();
    bool front = !m_front.empty() && app->readFrame(m_appView->surface());
    if (!front)
        m_front.clear();
    m_appView->setHidden(!front);
    m_appView->setNeedsDisplay();
    m_statusBar->setDark(front);
    m_statusBar->refreshTime();
}

bool SBApplicationController::goHome()
{
    if (SBIconModel::shared().reload() && m_home)
        m_home->setNeedsDisplay();
    if (m_front.empty())
        return false;
    if (SBApplication* app = running(m_front))
        app->send("background");
    m_front.clear();
    refresh();
    return true;
}

std::optional<std::string> SBApplicationController::forward(const std::string& line)
{
    SBApplication* app = running(m_front);
    if (!app)
        return std::nullopt;
    std::optional<std::string> answer = app->send(line);
    // A finger's move does not wait for the frame: the frame is read at the next step of
    // the main loop (the window's next frame, or before the next command), once for every
    // move that came before it.
    bool moved = line.starts_with("touch move ");
    if (!moved)
        refresh();
    // What the input set moving (a key shown pressed for a moment) is shown once it has.
    UIAnimationStart(
        this,
        [this, pending = moved](double now) mutable {
            refresh();
            if (!pending)
                return -1.0;
            pending = false;
            return now + settleDelay;
        },
        moved ? UIAnimationNow() : UIAnimationNow() + settleDelay);
    return answer;
}

void SBApplicationController::terminateAll()
{
    UIAnimationStop(this);
    for (auto& app : m_running)
        app->terminate();
    m_running.clear();
    m_front.clear();
    if (m_appView)
        refresh();
}
