#pragma once

#include <UIKit/UIKBKeyplaneView.h>
#include <UIKit/UIKBRenderConfig.h>
#include <UIKit/UIView.h>

// The keyboard's host view: the backdrop view below, the keyplane above it.
class OBJC_EXPORT UIPeripheralHostView : public UIView {
public:
    static Ref<UIPeripheralHostView> make(CGRect frame, UIKBRenderConfig* config);
    // The host's own backdrop view, or none; replacing it discards the old one.
    UIView* backdropView() const { return m_backdrop.get(); }
    void setBackdropView(UIView* backdrop);
    UIKBKeyplaneView* keyplaneView() const { return m_keyplane.get(); }
    void setConfig(UIKBRenderConfig* config);
    // The platform's own layout: the backdrop at the top-left corner, the keyplane
    // over the whole host.
    void layoutOwnSubviews();

private:
    Ref<UIView> m_backdrop;
    Ref<UIKBKeyplaneView> m_keyplane;
};
