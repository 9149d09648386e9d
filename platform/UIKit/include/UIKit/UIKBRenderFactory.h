#pragma once

#include <UIKit/UIKBRenderConfig.h>

// Gives the traits the keyboard draws a keyplane's background with.
class OBJC_EXPORT UIKBRenderFactory : public NSObject {
public:
    static Ref<UIKBRenderFactory> make(UIKBRenderConfig* config);
    Ref<UIKBRenderConfig> config;
};
