// An app in miniature: a delegate class built at run time with one ivar, and a window.
#include <QKRuntime.h>
#include <UIKit/UIKit.h>

namespace {

BOOL didFinishLaunching(id self, SEL, id, id)
{
    id window = send<id>(send<id>(CLASS("UIWindow"), SELECTOR("alloc")), SELECTOR("initWithFrame:"),
                         send<CGRect>(send<id>(CLASS("UIScreen"), SELECTOR("mainScreen")), SELECTOR("bounds")));
    object_setIvar(self, class_getInstanceVariable(object_getClass(self), "window"), window);
    send(window, SELECTOR("makeKeyAndVisible"));
    return YES;
}

void dealloc(id self, SEL _cmd)
{
    objc_release(object_getIvar(self, class_getInstanceVariable(object_getClass(self), "window")));
    sendSuper(self, CLASS("UIResponder"), _cmd);
}

}  // namespace

int main(int argc, char** argv)
{
    PoolScope pool;
    Class delegate = objc_allocateClassPair(CLASS("UIResponder"), "AppDelegate", 0);
    class_addIvar(delegate, "window", sizeof(id), 3, "@");
    addMethod(delegate, SELECTOR("application:didFinishLaunchingWithOptions:"), didFinishLaunching);
    addMethod(delegate, SELECTOR("dealloc"), dealloc);
    objc_registerClassPair(delegate);
    return UIApplicationMain(argc, argv, nullptr, STRING("AppDelegate"));
}
