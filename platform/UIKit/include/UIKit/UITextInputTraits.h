#pragma once

#include <objc/runtime.h>

// What a text input asks of the keyboard. Appearance 0 is the default, 1 dark, 2 light.
class OBJC_EXPORT UITextInputTraits : public NSObject {
public:
    static Ref<UITextInputTraits> make();
    NSInteger storedAppearance = 0;
    bool getterCalled = false;  // set whenever the traits' own getter runs
};
