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
    NSBundleRegisterLoaded("com.apple.UIKit");
}

}  // namespace
