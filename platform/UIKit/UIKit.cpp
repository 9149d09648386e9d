#include "UIKitPrivate.h"

#include <Foundation/NSBundle.h>

namespace {

__attribute__((constructor)) void loadUIKit()
{
    registerUIResponderClass();
    registerUIViewClass();
    registerUIImageViewClass();
    registerUIAlertViewClass();
    registerUIImageClass();
    registerUIColorClass();
    registerKeyboardClasses();
    registerUIScreenClass();
    registerUIDeviceClass();
    registerUIBarButtonItemClass();
    registerUINavigationItemClass();
    registerUINavigationBarClass();
    registerUIViewControllerClass();
    registerUINavigationControllerClass();
    registerUIWindowClass();
    registerUIApplicationClass();
    NSBundleRegisterLoaded("com.apple.UIKit");
}

}  // namespace
