/*
 * Runs the application object's life from launch to termination and reports its state changes to
 * the delegate. UIApplicationMain passes a launch function to the installed host, which decides
 * when to call it and returns once its loop is over; the application is then terminated and
 * released. The state moves between active and background only by way of inactive, and a call that
 * does not fit the current state does nothing.
 */
#include <UIKit/UIApplication.h>
#include <UIKit/UIScreen.h>

#include <Foundation/NSLog.h>
#include <Foundation/NSString.h>

#include "UIKitPrivate.h"

#include <exception>
#include <string>

namespace {

Class applicationClass;
// Does not own the application; UIApplicationMain holds the reference and clears this pointer
// before giving it up.
UIApplication* sharedInstance;

UIApplicationHost& installedHost()
{
    // Starts out empty, in which case UIApplicationMain launches without a main loop.
    static UIApplicationHost* host = new UIApplicationHost;
    return *host;
}

UIApplication* asApplication(id obj)
{
    return objc_cast<UIApplication>(obj);
}

id UIApplication_sharedApplication(id, SEL)
{
    return UIApplication::sharedApplication();
}

id UIApplication_delegate(id self, SEL)
{
    auto* application = asApplication(self);
    return application ? application->delegate() : nullptr;
}

void UIApplication_setDelegate(id self, SEL, id delegate)
{
    if (auto* application = asApplication(self))
        application->setDelegate(delegate);
}

id UIApplication_keyWindow(id, SEL)
{
    return UIWindow::keyWindow();
}

NSInteger UIApplication_applicationState(id self, SEL)
{
    auto* application = asApplication(self);
    return application ? application->applicationState() : UIApplicationStateInactive;
}

CGRect UIApplication_statusBarFrame(id, SEL)
{
    return CGRectMake(0, 0, UIScreen::mainScreen()->bounds().size.width, UIStatusBarHeight);
}

// A class named by the string, which must be a kind of `base`; none for no name.
bool namedClass(id name, Class base, Class* result)
{
    std::string text = NSStringValue(name);
    *result = nullptr;
    // Having no name is not an error: the result stays null and the caller uses its default.
    if (text.empty())
        return true;
    Class cls = objc_getClass(text.c_str());
    if (!cls || (base && !class_isSubclassOf(cls, base))) {
        NSLog("UIApplicationMain: no usable class named " + text);
        return false;
    }
    *result = cls;
    return true;
}

}  // namespace

void registerUIApplicationClass()
{
    // UIResponder is looked up by name, so its class has to be registered earlier.
    applicationClass = objc_registerClass("UIApplication", objc_getClass("UIResponder"), objc_makeInstance<UIApplication>);
    Class cls = applicationClass;
    // Added to the class of the class object, which makes it a class method; the others are
    // instance methods.
    class_addMethod(object_getClass(cls), SELECTOR("sharedApplication"), UIApplication_sharedApplication);
    class_addMethod(cls, SELECTOR("delegate"), UIApplication_delegate);
    class_addMethod(cls, SELECTOR("setDelegate:"), UIApplication_setDelegate);
    class_addMethod(cls, SELECTOR("keyWindow"), UIApplication_keyWindow);
    class_addMethod(cls, SELECTOR("applicationState"), UIApplication_applicationState);
    class_addMethod(cls, SELECTOR("statusBarFrame"), UIApplication_statusBarFrame);
}

UIApplication::~UIApplication()
{
    // Another application object may be destroyed while the shared one lives on, so the pointer is
    // cleared only for its own object.
    if (sharedInstance == this)
        sharedInstance = nullptr;
}

UIApplication* UIApplication::sharedApplication()
{
    return sharedInstance;
}

void UIApplication::tell(SEL sel)
{
    // The extra reference keeps the delegate alive if it is replaced while handling the message.
    // Messages it does not implement are skipped.
    Ref<NSObject> delegate = m_delegate;
    if (delegate && class_respondsToSelector(object_getClass(delegate.get()), sel))
        msgSend<void>(delegate.get(), sel, static_cast<id>(this));
}

void UIApplication::resignActive()
{
    if (m_state != UIApplicationStateActive || m_terminated)
        return;
    // The state changes before the delegate is told, so a delegate that asks for applicationState
    // sees the new value. The other transitions do the same.
    m_state = UIApplicationStateInactive;
    tell(SELECTOR("applicationWillResignActive:"));
}

void UIApplication::enterBackground()
{
    if (m_state != UIApplicationStateInactive || m_terminated)
        return;
    m_state = UIApplicationStateBackground;
    tell(SELECTOR("applicationDidEnterBackground:"));
}

void UIApplication::enterForeground()
{
    if (m_state != UIApplicationStateBackground || m_terminated)
        return;
    // Leaves the application inactive; becomeActive has to follow before it is active again.
    m_state = UIApplicationStateInactive;
    tell(SELECTOR("applicationWillEnterForeground:"));
}

void UIApplication::becomeActive()
{
    if (m_state != UIApplicationStateInactive || m_terminated)
        return;
    m_state = UIApplicationStateActive;
    tell(SELECTOR("applicationDidBecomeActive:"));
}

void UIApplication::terminate()
{
    if (m_terminated)
        return;
    tell(SELECTOR("applicationWillTerminate:"));
    // From here on the transitions above and further calls to terminate return at once.
    m_terminated = true;
}

void UIApplication::finishLaunching()
{
    SEL sel = SELECTOR("application:didFinishLaunchingWithOptions:");
    Ref<NSObject> delegate = m_delegate;
    // The delegate's answer is dropped, so returning NO does not stop the launch.
    if (delegate && class_respondsToSelector(object_getClass(delegate.get()), sel))
        msgSend<BOOL>(delegate.get(), sel, static_cast<id>(this), static_cast<id>(nullptr));
}

void UIApplicationSetHost(UIApplicationHost host)
{
    installedHost() = std::move(host);
}

int UIApplicationMain(int argc, char** argv, id principalClassName, id delegateClassName)
{
    // One application at a time; a new one can be started after the earlier call has cleared
    // sharedInstance.
    if (sharedInstance) {
        NSLog("UIApplicationMain: the application already runs");
        return 1;
    }
    Ref<UIApplication> application;
    auto launch = [&]() -> bool {
        AutoreleasePool pool;
        Class principal = nullptr;
        Class delegateClass = nullptr;
        // Both names are checked before anything is created, so a wrong one fails the launch with
        // nothing to undo.
        if (!namedClass(principalClassName, applicationClass, &principal) ||
            !namedClass(delegateClassName, nullptr, &delegateClass))
            return false;
        id made = msgSend<id>(allocInstance(principal ? principal : applicationClass), SELECTOR("init"));
        application = adopt(asApplication(made));
        if (!application) {
            // The initialiser may return an object of another kind, which adopt did not take over,
            // so its reference is released here.
            objc_release(made);
            return false;
        }
        // Set before the delegate is created, so that the delegate's init can already reach
        // sharedApplication.
        sharedInstance = application.get();
        if (delegateClass) {
            Ref<NSObject> delegate = adopt(msgSend<id>(allocInstance(delegateClass), SELECTOR("init")));
            application->setDelegate(delegate.get());
        }
        // The delegate hears that launching has finished before it hears that the application
        // became active.
        application->finishLaunching();
        application->becomeActive();
        return true;
    };
    int status = 0;
    try {
        // A copy, so that the host may install another one while it runs.
        UIApplicationHost host = installedHost();
        if (host)
            status = host(argc, argv, launch);
        else
            status = launch() ? 0 : 1;
    } catch (const std::exception& error) {
        NSLog(std::string("UIApplicationMain: ") + error.what());
        status = 1;
    } catch (...) {
        NSLog("UIApplicationMain: the main loop failed");
        status = 1;
    }
    // Also reached after the host threw, so an application that was launched still gets its
    // termination message. It is null when launch was not called or failed before creating one.
    if (application) {
        AutoreleasePool pool;
        application->terminate();
        // The delegate goes first, so that what it owns is released while the
        // application can still be asked for.
        application->setDelegate(nullptr);
        sharedInstance = nullptr;
    }
    return status;
}
