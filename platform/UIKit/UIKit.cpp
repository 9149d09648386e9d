/*
 * Registers the toolkit's classes as the library loads, before any of them can be instantiated.
 * Registration functions look up superclasses by name, so a new call belongs after the one for its
 * superclass: UIViewController, for instance, comes before UINavigationController.
 */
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
    registerUITextInputTraitsClass();
    registerUIKBRenderConfigClass();
    registerUIKBRenderFactoryClass();
    registerUIKBKeyplaneViewClass();
    registerUIPeripheralHostViewClass();
    registerUITextFieldClass();
    registerUIScreenClass();
    registerUIDeviceClass();
    registerUIBarButtonItemClass();
    registerUINavigationItemClass();
    registerUINavigationBarClass();
    registerUIViewControllerClass();
    registerUINavigationControllerClass();
    registerUIWindowClass();
    registerUITouchClasses();
    registerUIApplicationClass();
    // Announced last, when the classes are in place.
    NSBundleRegisterLoaded("com.apple.UIKit");
}

}  // namespace
