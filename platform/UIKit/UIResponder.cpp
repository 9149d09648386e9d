/*
 * Tracks the single first responder and passes that role from one object to another. A responder
 * that wants it is first asked whether it can, then the present holder is asked to resign, and
 * only then does the role change hands. These questions go through the runtime, so overrides in
 * Objective-C classes get their say, while the registered functions lead from the selectors back
 * to the C++ methods.
 */
#include <UIKit/UIResponder.h>

#include "UIKitPrivate.h"

namespace {

// A strong reference: the first responder stays alive for as long as it holds the role.
Ref<UIResponder>& current()
{
    static auto* responder = new Ref<UIResponder>;
    return *responder;
}

UIResponder* asResponder(id obj)
{
    return objc_cast<UIResponder>(obj);
}

id UIResponder_nextResponder(id self, SEL)
{
    return static_cast<UIResponder*>(self)->nextResponder();
}

BOOL UIResponder_canBecomeFirstResponder(id self, SEL)
{
    auto* responder = asResponder(self);
    return responder && responder->canBecomeFirstResponder();
}

BOOL UIResponder_becomeFirstResponder(id self, SEL)
{
    auto* responder = asResponder(self);
    return responder && responder->becomeFirstResponder();
}

BOOL UIResponder_resignFirstResponder(id self, SEL)
{
    auto* responder = asResponder(self);
    // An object that is not a UIResponder has no role to give up, so the answer is yes.
    return !responder || responder->resignFirstResponder();
}

BOOL UIResponder_isFirstResponder(id self, SEL)
{
    auto* responder = asResponder(self);
    return responder && responder->isFirstResponder();
}

}  // namespace

UIResponder* UIResponder::firstResponder()
{
    return current().get();
}

bool UIResponder::becomeFirstResponder()
{
    if (isFirstResponder())
        return true;
    if (!msgSend<BOOL>(this, SELECTOR("canBecomeFirstResponder")))
        return false;
    // The old responder's resign code may release this object, which must last until the role is
    // its own.
    Ref<UIResponder> keep = Ref<UIResponder>::retain(this);
    if (UIResponder* old = current().get())
        if (!msgSend<BOOL>(old, SELECTOR("resignFirstResponder")))
            return false;
    current() = keep;
    didBecomeFirstResponder();
    return true;
}

bool UIResponder::resignFirstResponder()
{
    if (!isFirstResponder())
        return true;
    Ref<UIResponder> keep = std::move(current());
    // The slot is emptied before the hook runs, so isFirstResponder is already false there, and
    // `keep` holds the object if the slot had the last reference.
    current() = nullptr;
    didResignFirstResponder();
    return true;
}

void registerUIResponderClass()
{
    Class cls = objc_registerClass("UIResponder", objc_getClass("NSObject"), objc_makeInstance<UIResponder>);
    class_addMethod(cls, SELECTOR("nextResponder"), UIResponder_nextResponder);
    class_addMethod(cls, SELECTOR("canBecomeFirstResponder"), UIResponder_canBecomeFirstResponder);
    class_addMethod(cls, SELECTOR("becomeFirstResponder"), UIResponder_becomeFirstResponder);
    class_addMethod(cls, SELECTOR("resignFirstResponder"), UIResponder_resignFirstResponder);
    class_addMethod(cls, SELECTOR("isFirstResponder"), UIResponder_isFirstResponder);
}
