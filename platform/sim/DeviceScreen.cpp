#include "DeviceScreen.h"

#include <Foundation/Foundation.h>

namespace sim {

namespace {

std::function<Ref<UIView>()> buildScreen;

class DeviceScreenDelegate : public UIResponder {
public:
    Ref<UIWindow> window;
};

BOOL didFinishLaunching(id self, SEL, id, id)
{
    auto* delegate = static_cast<DeviceScreenDelegate*>(self);
    delegate->window = UIWindow::make(msgSend<CGRect>(msgSend<id>(objc_getClass("UIScreen"), SELECTOR("mainScreen")),
                                                      SELECTOR("bounds")));
    delegate->window->addSubview(buildScreen().get());
    delegate->window->makeKeyAndVisible();
    return YES;
}

}  // namespace

int runDeviceScreen(int argc, char** argv, std::function<Ref<UIView>()> build)
{
    buildScreen = std::move(build);
    Class cls = objc_registerClass("DeviceScreenDelegate", objc_getClass("UIResponder"),
                                   objc_makeInstance<DeviceScreenDelegate>);
    class_addMethod(cls, SELECTOR("application:didFinishLaunchingWithOptions:"), didFinishLaunching);
    AutoreleasePool pool;
    return UIApplicationMain(argc, argv, nullptr, NSString::make("DeviceScreenDelegate").autorelease());
}

}  // namespace sim
