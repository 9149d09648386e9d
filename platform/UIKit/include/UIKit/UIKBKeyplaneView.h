#pragma once

#include <UIKit/UIKBRenderConfig.h>
#include <UIKit/UIView.h>

// The keys, drawn light or dark as the render configuration says, over a clear
// background so that whatever the backdrop shows is seen between them.
class OBJC_EXPORT UIKBKeyplaneView : public UIView {
public:
    Ref<UIKBRenderConfig> config;
    void draw(cairo_t* cr) override;
};
