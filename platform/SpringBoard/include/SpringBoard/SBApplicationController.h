// The applications SpringBoard has launched, and the one in front. A tap on an icon (or
// `launch`) brings an application to the front, started in its own process the first
// time; home sends it to the background, suspended, as on iOS 7, and a second launch
// brings it back as it was. A respring ends them all. While an application is in
// front, SpringBoard shows its screen under the status bar, and Control Center and the
// HUD come over it.
#pragma once

#include <SpringBoard/SBAppView.h>
#include <SpringBoard/SBApplication.h>
#include <SpringBoard/SBStatusBarView.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class OBJC_EXPORT SBApplicationController {
public:
    static SBApplicationController& shared();

    // Puts the application view (hidden until an application is in front) and the
    // status bar on the home screen view, over what it holds so far.
    void attach(UIView* homeScreen);

    // Brings the installed application to the front; false, with the reason in `why`,
    // when it is not installed or cannot start. `resumed`: it was already running.
    bool launch(const std::string& bundleIdentifier, std::string& why, bool& resumed);
    // The bundle identifier of the application in front; empty on the home screen.
    const std::string& frontApplication() const { return m_front; }
    // Back to the home screen, the application in front suspended; the installed
    // applications are read again. False when the home screen was in front.
    bool goHome();
    // Sends a command line to the application in front, then shows its screen again;
    // none when there is none or it has ended (the home screen is then in front).
    std::optional<std::string> forward(const std::string& line);
    // Shows the screen of the application in front as it is now.
    void refresh();
    // The process of a running application, or none.
    SBApplication* running(const std::string& bundleIdentifier);
    // Ends every application's process, as a respring does.
    void terminateAll();

    SBAppView* appView() { return m_appView.get(); }
    SBStatusBarView* statusBar() { return m_statusBar.get(); }

private:

    std::vector<std::unique_ptr<SBApplication>> m_running;
    std::string m_front;
    Ref<UIView> m_home;
    Ref<SBAppView> m_appView;
    Ref<SBStatusBarView> m_statusBar;
};
