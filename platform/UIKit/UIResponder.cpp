#include <UIKit/UIResponder.h>

#include "UIKitPrivate.h"

namespace {

id UIResponder_nextResponder(id self, SEL)
{
    return static_cast<UIResponder*>(self)->nextResponder();
}

}  // namespace

void registerUIResponderClass()
{
    Class cls = objc_registerClass("UIResponder", objc_getClass("NSObject"), objc_makeInstance<UIResponder>);
    class_addMethod(cls, SELECTOR("nextResponder"), UIResponder_nextResponder);
}
