// The application: one per process, made by UIApplicationMain with its delegate, and
// the life cycle it tells the delegate about. Each notification is sent only when the
// delegate answers it, and only on a change of state: becoming active from inactive,
// resigning active, entering the background from inactive, entering the foreground
// from the background, and terminating once.
//
// Runtime methods of UIApplication (a UIResponder): +sharedApplication, delegate,
// setDelegate:, keyWindow, applicationState, statusBarFrame.
//
// The toolkit has no event source of its own. A program that links the simulator's
// app host gets one installed before main runs (see UIApplicationSetHost); without a
// host, UIApplicationMain launches, terminates and returns 0 at once.
#pragma once

#include <UIKit/UIResponder.h>
#include <UIKit/UIWindow.h>

#include <functional>

class NSString;

enum : NSInteger {
    UIApplicationStateActive = 0,
    UIApplicationStateInactive = 1,
    UIApplicationStateBackground = 2,
};

class OBJC_EXPORT UIApplication : public UIResponder {
public:
    ~UIApplication() override;

    // The application UIApplicationMain made, while it runs; none before and after.
    static UIApplication* sharedApplication();

    // The application keeps its delegate.
    NSObject* delegate() const { return m_delegate.get(); }
    void setDelegate(id delegate) { m_delegate = Ref<NSObject>::retain(delegate); }
    NSInteger applicationState() const { return m_state; }
    bool isTerminating() const { return m_terminated; }

    // Active to inactive: applicationWillResignActive:.
    void resignActive();
    // Inactive to background: applicationDidEnterBackground:.
    void enterBackground();
    // Background to inactive: applicationWillEnterForeground:.
    void enterForeground();
    // Inactive to active: applicationDidBecomeActive:.
    void becomeActive();
    // Once: applicationWillTerminate:.
    void terminate();

    // Sends application:didFinishLaunchingWithOptions: (no options) when answered.
    void finishLaunching();

private:
    void tell(SEL sel);

    Ref<NSObject> m_delegate;
    NSInteger m_state = UIApplicationStateInactive;
    bool m_terminated = false;
};

// What runs an application: it gets the program's arguments and a function that
// launches the application (the delegate is made and told that launching finished,
// then the application becomes active) and gives false when it cannot; it runs the
// main loop and gives the exit status. The host ends the application with terminate().
using UIApplicationHost = std::function<int(int argc, char** argv, const std::function<bool()>& launch)>;
OBJC_EXPORT void UIApplicationSetHost(UIApplicationHost host);

// Makes the application, of the principal class (UIApplication when none), and its
// delegate, of the named class (none when no name is given), then hands over to the
// host. Gives the exit status; 1 when a class is missing or the application already
// runs. On return the application and its delegate have been released.
OBJC_EXPORT int UIApplicationMain(int argc, char** argv, id principalClassName, id delegateClassName);
