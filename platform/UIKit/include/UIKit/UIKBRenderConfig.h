#pragma once

#include <objc/runtime.h>

// The keyboard's render configuration: whether the keys are drawn light. Its
// `setLightKeyboard:` takes the flag as the device's processor has BOOL: a signed char
// on a 32-bit device, which keeps every value it is sent, else a bool.
class OBJC_EXPORT UIKBRenderConfig : public NSObject {
public:
    static Ref<UIKBRenderConfig> make();
    // Whether the setter takes a signed char (the device is 32-bit).
    static bool takesSignedChar();
    // Sends `setLightKeyboard:` to the configuration with the flag as the setter takes
    // it: the signed char itself, or whether it is nonzero.
    static void sendLightKeyboard(id config, signed char flag);

    signed char lightKeyboard = 1;
    signed char lastReceived = 1;  // what the configuration's own setter received last
};
