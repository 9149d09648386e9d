#include "AppDelegate.h"

#include <CoreGraphics/CoreGraphics.h>
#include <QKRuntime.h>
#include <UIKit/UIKit.h>

#include <bit>
#include <cstdint>

namespace {

// The class as built at registration, and the superclass its dealloc goes on to.
Class appDelegateClass = nullptr;
Class appDelegateSuperclass = nullptr;
Ivar windowIvar = nullptr;

id alloc(const char* className)
{
    return send<id>(objc_getClass(className), SELECTOR("alloc"));
}

BOOL AppDelegate_didFinishLaunching(id self, SEL, id, id)
{
    id screen = send<id>(CLASS("UIScreen"), SELECTOR("mainScreen"));
    id window = send<id>(alloc("UIWindow"), SELECTOR("initWithFrame:"), send<CGRect>(screen, SELECTOR("bounds")));
    send(self, SELECTOR("setWindow:"), window);
    objc_release(window);

    id screenController = send<id>(alloc("ColorSettingsViewController"), SELECTOR("initWithNibName:bundle:"), nullptr, nullptr);
    id navigation = send<id>(alloc("UINavigationController"), SELECTOR("initWithRootViewController:"), screenController);
    window = send<id>(self, SELECTOR("window"));
    send(window, SELECTOR("setRootViewController:"), navigation);
    objc_release(navigation);
    send(screenController, SELECTOR("setSelectedColor:"), send<id>(CLASS("UIColor"), SELECTOR("whiteColor")));
    objc_release(screenController);

    send(window, SELECTOR("setBackgroundColor:"), send<id>(CLASS("UIColor"), SELECTOR("whiteColor")));
    send(window, SELECTOR("makeKeyAndVisible"));
    return YES;
}

void AppDelegate_nothing(id, SEL, id) {}

id AppDelegate_window(id self, SEL)
{
    return object_getIvar(self, windowIvar);
}

void AppDelegate_setWindow(id self, SEL, id window)
{
    id old = object_getIvar(self, windowIvar);
    object_setIvar(self, windowIvar, objc_retain(window));
    objc_release(old);
}

void AppDelegate_dealloc(id self, SEL _cmd)
{
    id window = object_getIvar(self, windowIvar);
    object_setIvar(self, windowIvar, nullptr);
    objc_release(window);
    sendSuper(self, appDelegateSuperclass, _cmd);
}

}  // namespace

void registerAppDelegateClass()
{
    if (appDelegateClass)
        return;
    Class superclass = objc_getClass("UIResponder");
    Class cls = objc_allocateClassPair(superclass, "AppDelegate", 0);
    if (!cls)
        return;
    class_addIvar(cls, "window", sizeof(id), static_cast<std::uint8_t>(std::countr_zero(alignof(id))), "@");
    addMethod(cls, SELECTOR("application:didFinishLaunchingWithOptions:"), AppDelegate_didFinishLaunching);
    for (const char* notification : {"applicationWillResignActive:", "applicationDidEnterBackground:",
                                     "applicationWillEnterForeground:", "applicationDidBecomeActive:",
                                     "applicationWillTerminate:"})
        addMethod(cls, sel_registerName(notification), AppDelegate_nothing);
    addMethod(cls, SELECTOR("window"), AppDelegate_window);
    addMethod(cls, SELECTOR("setWindow:"), AppDelegate_setWindow);
    addMethod(cls, SELECTOR("dealloc"), AppDelegate_dealloc);
    objc_registerClassPair(cls);
    appDelegateClass = cls;
    appDelegateSuperclass = superclass;
    windowIvar = class_getInstanceVariable(cls, "window");
}
