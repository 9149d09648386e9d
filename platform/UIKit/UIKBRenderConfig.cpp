/*
 * Registers a class whose light-keyboard flag crosses the runtime as a signed char or as a BOOL,
 * depending on the device's processor. Registration installs one setter and getter pair and
 * records the choice, which sendLightKeyboard reads to pass an argument of the matching type. Both
 * setters end in one store, so the value is kept as a signed char either way.
 */
#include <UIKit/UIKBRenderConfig.h>

#include "UIKitPrivate.h"

#include <Foundation/NSPathUtilities.h>


namespace {

// Settled when the class is registered, so that sends and the method agree.
bool signedCharFlag = false;

bool deviceIs32Bit()
{
    return NSDeviceProcessor() == "armv7" || NSDeviceProcessor() == "armv7s";
}

void store(id self, signed char light)
{
    auto* config = static_cast<UIKBRenderConfig*>(self);
    config->lastReceived = light;
    config->lightKeyboard = light;
}

void UIKBRenderConfig_setLightKeyboard(id self, SEL, BOOL light)
{
    store(self, light ? 1 : 0);
}

void UIKBRenderConfig_setLightKeyboardChar(id self, SEL, signed char light)
{
    store(self, light);
}

BOOL UIKBRenderConfig_lightKeyboard(id self, SEL)
{
    // Any non-zero value reads as YES, -1 included.
    return static_cast<UIKBRenderConfig*>(self)->lightKeyboard != 0;
}

signed char UIKBRenderConfig_lightKeyboardChar(id self, SEL)
{
    return static_cast<UIKBRenderConfig*>(self)->lightKeyboard;
}

}  // namespace

Ref<UIKBRenderConfig> UIKBRenderConfig::make()
{
    return makeInstance<UIKBRenderConfig>("UIKBRenderConfig");
}

bool UIKBRenderConfig::takesSignedChar()
{
    return signedCharFlag;
}

void UIKBRenderConfig::sendLightKeyboard(id config, signed char flag)
{
    // The argument must have the type the installed setter takes: a flag of 2 is stored as 2 by
    // the signed char setter, but as 1 by the BOOL one.
    if (signedCharFlag)
        msgSend<void>(config, SELECTOR("setLightKeyboard:"), flag);
    else
        msgSend<void>(config, SELECTOR("setLightKeyboard:"), BOOL(flag != 0));
}

void registerUIKBRenderConfigClass()
{
    Class config = objc_registerClass("UIKBRenderConfig", objc_getClass("NSObject"), objc_makeInstance<UIKBRenderConfig>);
    signedCharFlag = deviceIs32Bit();
    if (signedCharFlag) {
        class_addMethod(config, SELECTOR("setLightKeyboard:"), UIKBRenderConfig_setLightKeyboardChar);
        class_addMethod(config, SELECTOR("lightKeyboard"), UIKBRenderConfig_lightKeyboardChar);
    } else {
        class_addMethod(config, SELECTOR("setLightKeyboard:"), UIKBRenderConfig_setLightKeyboard);
        class_addMethod(config, SELECTOR("lightKeyboard"), UIKBRenderConfig_lightKeyboard);
    }
}
