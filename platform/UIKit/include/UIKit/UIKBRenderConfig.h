#pragma once

#include <objc/runtime.h>

// The keyboard's render configuration: whether the keys are drawn light.
class OBJC_EXPORT UIKBRenderConfig : public NSObject {
public:
    static Ref<UIKBRenderConfig> make();
    BOOL lightKeyboard = YES;
    BOOL lastReceived = YES;  // what the configuration's own setter received last
};
