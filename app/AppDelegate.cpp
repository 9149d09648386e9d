#include "AppDelegate.h"

#include "ColorSettingsViewController.h"

namespace {

id alloc(const char* className)
{
    return msgSend<id>(objc_getClass(className), SELECTOR("alloc"));
}

BOOL AppDelegate_didFinishLaunching(id self, SEL, id, id)
{
    id screen = msgSend<id>(objc_getClass("UIScreen"), SELECTOR("mainScreen"));
    id window = msgSend<id>(alloc("UIWindow"), SELECTOR("initWithFrame:"), msgSend<CGRect>(screen, SELECTOR("bounds")));
    msgSend<void>(self, SELECTOR("setWindow:"), window);
    objc_release(window);

    id screenController = msgSend<id>(alloc("ColorSettingsViewController"), SELECTOR("initWithNibName:bundle:"), nullptr, nullptr);
    id navigation = msgSend<id>(alloc("UINavigationController"), SELECTOR("initWithRootViewController:"), screenController);
    window = msgSend<id>(self, SELECTOR("window"));
    msgSend<void>(window, SELECTOR("setRootViewController:"), navigation);
    objc_release(navigation);
    msgSend<void>(screenController, SELECTOR("setSelectedColor:"), msgSend<id>(objc_getClass("UIColor"), SELECTOR("whiteColor")));
    objc_release(screenController);

    msgSend<void>(window, SELECTOR("setBackgroundColor:"), msgSend<id>(objc_getClass("UIColor"), SELECTOR("whiteColor")));
    msgSend<void>(window, SELECTOR("makeKeyAndVisible"));
    return YES;
}

void AppDelegate_nothing(id, SEL, id) {}

id AppDelegate_window(id self, SEL)
{
    return static_cast<AppDelegate*>(self)->window.get();
}

void AppDelegate_setWindow(id self, SEL, id window)
{
    static_cast<AppDelegate*>(self)->window = Ref<UIView>::retain(static_cast<UIView*>(window));
}

}  // namespace

void registerAppDelegateClass()
{
    Class cls = objc_registerClass("AppDelegate", objc_getClass("UIResponder"), objc_makeInstance<AppDelegate>);
    class_addMethod(cls, SELECTOR("application:didFinishLaunchingWithOptions:"), AppDelegate_didFinishLaunching);
    for (const char* notification : {"applicationWillResignActive:", "applicationDidEnterBackground:",
                                     "applicationWillEnterForeground:", "applicationDidBecomeActive:",
                                     "applicationWillTerminate:"})
        class_addMethod(cls, sel_registerName(notification), AppDelegate_nothing);
    class_addMethod(cls, SELECTOR("window"), AppDelegate_window);
    class_addMethod(cls, SELECTOR("setWindow:"), AppDelegate_setWindow);
}
