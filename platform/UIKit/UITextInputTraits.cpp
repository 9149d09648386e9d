/*
 * Stores the keyboard appearance a text input asks for and hands it out through selectors, which
 * is how UIKeyboardShow reads it.
 */
#include <UIKit/UITextInputTraits.h>

#include "UIKitPrivate.h"

namespace {

NSInteger UITextInputTraits_keyboardAppearance(id self, SEL)
{
    auto* traits = static_cast<UITextInputTraits*>(self);
    // Marks that the value was asked for through the selector; reading storedAppearance directly
    // leaves no such trace.
    traits->getterCalled = true;
    return traits->storedAppearance;
}

void UITextInputTraits_setKeyboardAppearance(id self, SEL, NSInteger appearance)
{
    // The number is kept as given, with no range check.
    static_cast<UITextInputTraits*>(self)->storedAppearance = appearance;
}

}  // namespace

Ref<UITextInputTraits> UITextInputTraits::make()
{
    return makeInstance<UITextInputTraits>("UITextInputTraits");
}

void registerUITextInputTraitsClass()
{
    Class traits = objc_registerClass("UITextInputTraits", objc_getClass("NSObject"), objc_makeInstance<UITextInputTraits>);
    class_addMethod(traits, SELECTOR("keyboardAppearance"), UITextInputTraits_keyboardAppearance);
    class_addMethod(traits, SELECTOR("setKeyboardAppearance:"), UITextInputTraits_setKeyboardAppearance);
}
