// A small application over the app host, for the application shell's tests: one
// window, a navigation stack with one screen, two bar buttons, a pad that logs its
// touches, and an alert. Everything it is told is logged, so that a test can follow it.
//
//   appshell_app [--script FILE|-] [--delegate CLASS]
#include <AppHost.h>

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

#include <cstdio>
#include <string_view>

namespace {

// Registers the application's classes with the runtime before main runs, then hands control to
// UIApplicationMain with a delegate class chosen by name. The launch callback builds a window
// around a navigation stack with one screen, and that screen makes its container, touch pad and
// bar buttons when loadView is sent. Taps and alert choices come back as selectors on the same
// controller, and each callback writes a log line that a test can wait for. A separate command
// gives the left button a target that is then released.
std::string number(CGFloat value)
{
    char text[32];
    // %g drops trailing zeros, so 20.0 is logged as "20" and 20.5 as "20.5". Its six significant
    // digits fit well within the 32 bytes.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Logs each phase of a touch with the point in its own coordinates.
class TouchPad : public UIView {
public:
    void touchDown(CGPoint p) override { NSLog("pad down " + number(p.x) + " " + number(p.y)); }
    void touchMoved(CGPoint p) override { NSLog("pad moved " + number(p.x) + " " + number(p.y)); }
    void touchUp(CGPoint p) override { NSLog("pad up " + number(p.x) + " " + number(p.y)); }
};

class ShellViewController : public UIViewController {
public:
    ~ShellViewController() override { NSLog("controller released"); }
    // Counts loadView calls and is logged after the increment, so the first build shows 1 and a
    // higher number means that the view was built again.
    int loads = 0;
};

// The side argument is the getter to send, leftBarButtonItem or rightBarButtonItem, so one helper
// serves both buttons.
UIBarButtonItem* barButton(id controller, SEL side)
{
    id item = msgSend<id>(controller, SELECTOR("navigationItem"));
    return objc_cast<UIBarButtonItem>(msgSend<id>(item, side));
}

// Stands in for the inherited loadView, so it has to make the view itself and hand it over with
// setView:. The log line comes before anything is built and so records the state of window and
// stack at the moment the view was asked for.
void ShellViewController_loadView(id self, SEL)
{
    auto* controller = objc_cast<ShellViewController>(self);
    // There may be no key window yet; the && then logs 0 instead of asking a null window whether
    // it is hidden.
    UIWindow* key = UIWindow::keyWindow();
    NSLog("loadView " + std::to_string(++controller->loads) + " key-and-visible=" +
          std::to_string(key && !key->isHidden()) +
          " in-navigation=" + std::to_string(controller->navigationController() != nullptr));

    CGRect frame = msgSend<CGRect>(msgSend<id>(objc_getClass("UIScreen"), SELECTOR("mainScreen")),
                                   SELECTOR("applicationFrame"));
    Ref<UIView> container = UIView::make(frame);
    container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    container->setBackgroundColor(UIColor::makeWhite(0.9, 1).get());
    msgSend<void>(self, SELECTOR("setView:"), container.get());
    // The class argument makes the runtime create a TouchPad, so its overrides run behind the
    // Ref<UIView>. The pad covers x 20 to 220 and y 100 to 300, so a touch at (30, 110) in the
    // container is logged as 10 10.
    Ref<UIView> pad = UIView::make(CGRectMake(20, 100, 200, 200), objc_getClass("TouchPad"));
    pad->setBackgroundColor(UIColor::make(0.2, 0.4, 0.8, 1).get());
    container->addSubview(pad.get());

    msgSend<void>(self, SELECTOR("setTitle:"), NSString::make("Shell").autorelease());
    id item = msgSend<id>(self, SELECTOR("navigationItem"));
    // The selector's form decides the arguments: "save:" receives the tapped button as sender,
    // while "toggle" takes none. Both have to match methods added in registerClasses.
    auto right = UIBarButtonItem::make("Save", UIBarButtonItemStyleDone, self, SELECTOR("save:"));
    msgSend<void>(item, SELECTOR("setRightBarButtonItem:"), right.get());
    auto left = UIBarButtonItem::make("Enable", UIBarButtonItemStylePlain, self, SELECTOR("toggle"));
    msgSend<void>(item, SELECTOR("setLeftBarButtonItem:"), left.get());
    // Save starts disabled, which is why the left button's first title is "Enable": the title
    // names what the next tap will do.
    msgSend<void>(right.get(), SELECTOR("setEnabled:"), NO);
}

// Reads the state from the right button itself, so there is no separate flag to keep in step. The
// first tap finds Save disabled, enables it and retitles the left button "Disable"; the second
// undoes both.
void ShellViewController_toggle(id self, SEL)
{
    UIBarButtonItem* right = barButton(self, SELECTOR("rightBarButtonItem"));
    UIBarButtonItem* left = barButton(self, SELECTOR("leftBarButtonItem"));
    bool enable = !right->isEnabled();
    right->setEnabled(enable);
    left->setTitle(NSString::make(enable ? "Disable" : "Enable").get());
    // Logged after both changes, so a test that waits for this line can tap Save next and find it
    // enabled.
    NSLog("toggle");
}

void ShellViewController_save(id self, SEL, id sender)
{
    NSLog("save: from the right button=" + std::to_string(sender == barButton(self, SELECTOR("rightBarButtonItem"))));
    // alloc gives this function a reference of its own, which objc_release returns after show; the
    // strings are left to the autorelease pool. Passing self as delegate brings the choice to
    // ShellViewController_clicked.
    id alert = msgSend<id>(msgSend<id>(objc_getClass("UIAlertView"), SELECTOR("alloc")),
                           SELECTOR("initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:"),
                           NSString::make("Saved").autorelease(), NSString::make("All done").autorelease(), self,
                           NSString::make("OK").autorelease(), NSString::make("Again").autorelease());
    msgSend<void>(alert, SELECTOR("show"));
    objc_release(alert);
}

void ShellViewController_clicked(id, SEL, id, NSInteger index)
{
    // Index 0 is the cancel button "OK" and index 1 is "Again".
    NSLog("alert clicked " + std::to_string(index));
}

// Answers the left button's action, for a target that goes away.
void StrayTarget_toggle(id, SEL)
{
    // strayTarget drops its reference before it returns, so this line after that command would
    // mean that the button had kept its target alive.
    NSLog("stray toggle");
}

class AppDelegate : public UIResponder {
public:
    ~AppDelegate() override { NSLog("delegate released"); }
    // Keeps the window, and through it the navigation stack and screen, alive once the launch
    // callback's local references are gone.
    Ref<UIWindow> window;
};

BOOL AppDelegate_didFinishLaunching(id self, SEL, id, id options)
{
    NSLog(std::string("didFinishLaunching options=") + (options ? "some" : "none"));
    auto* delegate = objc_cast<AppDelegate>(self);
    delegate->window = UIWindow::make(UIScreen::mainScreen()->bounds());
    Ref<UIViewController> screen = UIViewController::make(objc_getClass("ShellViewController"));
    Ref<UINavigationController> navigation = UINavigationController::make(screen.get());
    msgSend<void>(delegate->window.get(), SELECTOR("setRootViewController:"), navigation.get());
    delegate->window->setBackgroundColor(UIColor::makeWhite(1, 1).get());
    // The two lines around makeKeyAndVisible show, by where the loadView line falls, whether the
    // view was built before, during or after that call.
    NSLog("making key and visible");
    msgSend<void>(delegate->window.get(), SELECTOR("makeKeyAndVisible"));
    NSLog("made key and visible");
    return YES;
}

// The text to log is a template argument, so each notification gets its own function with the
// plain callback signature.
template <const char* Name>
void AppDelegate_log(id, SEL, id application)
{
    NSLog(std::string("delegate ") + Name +
          (application == UIApplication::sharedApplication() ? "" : " from another application"));
}

// These are named arrays because a string literal cannot be a template argument. AppDelegate_log
// prints this text and not the selector it received, so each one must match the selector it is
// registered under.
constexpr char willResign[] = "applicationWillResignActive:";
constexpr char didEnterBackground[] = "applicationDidEnterBackground:";
constexpr char willEnterForeground[] = "applicationWillEnterForeground:";
constexpr char didBecomeActive[] = "applicationDidBecomeActive:";
constexpr char willTerminate[] = "applicationWillTerminate:";

nlohmann::json strayTarget(const sim::Command&)
{
    UIWindow* window = UIWindow::keyWindow();
    auto* navigation = objc_cast<UINavigationController>(window ? window->rootViewController() : nullptr);
    if (!navigation)
        throw sim::CommandError("no navigation stack");
    // The button is set in loadView, so the command has to come after the screen has built its
    // view.
    UIBarButtonItem* left = navigation->topViewController()->navigationItem()->leftBarButtonItem();
    // adopt takes over the creation reference without adding one, so the reset below releases the
    // last reference held here.
    Ref<NSObject> stray = adopt(class_createInstance(objc_getClass("StrayTarget")));
    left->setTarget(stray.get());
    // The id is taken while the object is alive. target() returns a temporary that ends with this
    // statement and so does not prolong the object's life.
    nlohmann::json before = sim::objectID(left->target().get());
    stray = nullptr;
    return {{"target", before}, {"now", sim::objectID(left->target().get())}};
}

sim::AppCommand strayTargetCommand{"stray-target", strayTarget};

// The constructor attribute runs this before main, so the delegate class already exists when
// UIApplicationMain looks it up by name.
__attribute__((constructor)) void registerClasses()
{
    Class controller = objc_registerClass("ShellViewController", objc_getClass("UIViewController"),
                                          objc_makeInstance<ShellViewController>);
    class_addMethod(controller, SELECTOR("loadView"), ShellViewController_loadView);
    class_addMethod(controller, SELECTOR("toggle"), ShellViewController_toggle);
    class_addMethod(controller, SELECTOR("save:"), ShellViewController_save);
    class_addMethod(controller, SELECTOR("alertView:clickedButtonAtIndex:"), ShellViewController_clicked);
    objc_registerClass("TouchPad", objc_getClass("UIView"), objc_makeInstance<TouchPad>);
    // No instance maker is given, because StrayTarget has no C++ type or fields of its own.
    Class stray = objc_registerClass("StrayTarget", objc_getClass("NSObject"), nullptr);
    class_addMethod(stray, SELECTOR("toggle"), StrayTarget_toggle);

    // AppDelegate answers every notification; QuietDelegate only some of them.
    Class full = objc_registerClass("AppDelegate", objc_getClass("UIResponder"), objc_makeInstance<AppDelegate>);
    // Both names create the same C++ type, so the cast to AppDelegate in the launch callback works
    // for either.
    Class quiet = objc_registerClass("QuietDelegate", objc_getClass("UIResponder"), objc_makeInstance<AppDelegate>);
    for (Class cls : {full, quiet}) {
        class_addMethod(cls, SELECTOR("application:didFinishLaunchingWithOptions:"), AppDelegate_didFinishLaunching);
        class_addMethod(cls, SELECTOR("applicationDidEnterBackground:"), AppDelegate_log<didEnterBackground>);
        class_addMethod(cls, SELECTOR("applicationDidBecomeActive:"), AppDelegate_log<didBecomeActive>);
    }
    class_addMethod(full, SELECTOR("applicationWillResignActive:"), AppDelegate_log<willResign>);
    class_addMethod(full, SELECTOR("applicationWillEnterForeground:"), AppDelegate_log<willEnterForeground>);
    class_addMethod(full, SELECTOR("applicationWillTerminate:"), AppDelegate_log<willTerminate>);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before the first autoreleased string and outlive UIApplicationMain, which is given
    // one.
    AutoreleasePool pool;
    std::string delegate = "AppDelegate";
    // Stopping one short of argc keeps argv[i + 1] in range: a final --delegate without a value is
    // ignored and the default stays. If the option is repeated, the last one wins.
    for (int i = 1; i + 1 < argc; i++)
        if (std::string_view(argv[i]) == "--delegate")
            delegate = argv[i + 1];
    return UIApplicationMain(argc, argv, nullptr, NSString::make(delegate).autorelease());
}
