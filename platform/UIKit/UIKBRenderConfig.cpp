#include <UIKit/UIKBRenderConfig.h>

#include "UIKitPrivate.h"

namespace {

void UIKBRenderConfig_setLightKeyboard(id self, SEL, BOOL light)
{
    auto* config = static_cast<UIKBRenderConfig*>(self);
    config->lastReceived = light;
    config->lightKeyboard = light;
}

BOOL UIKBRenderConfig_lightKeyboard(id self, SEL)
{
    return static_cast<UIKBRenderConfig*>(self)->lightKeyboard;
}

}  // namespace

Ref<UIKBRenderConfig> UIKBRenderConfig::make()
{
    return makeInstance<UIKBRenderConfig>("UIKBRenderConfig");
}

void registerUIKBRenderConfigClass()
{
    Class config = objc_registerClass("UIKBRenderConfig", objc_getClass("NSObject"), objc_makeInstance<UIKBRenderConfig>);
    class_addMethod(config, SELECTOR("setLightKeyboard:"), UIKBRenderConfig_setLightKeyboard);
    class_addMethod(config, SELECTOR("lightKeyboard"), UIKBRenderConfig_lightKeyboard);
}
