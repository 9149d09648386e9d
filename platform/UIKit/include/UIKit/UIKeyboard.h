// The on-screen keyboard. Its private classes answer the messages the keyboard's own
// code sends them: the text traits are asked for `keyboardAppearance`, the render
// configuration is told `setLightKeyboard:`, the host view is sent `layoutSubviews`,
// and the factory gives the traits of a keyplane's background.
#pragma once

#include <UIKit/UIView.h>

#include <string>
#include <vector>

// What a text input asks of the keyboard. Appearance 0 is the default, 1 dark, 2 light.
class OBJC_EXPORT UITextInputTraits : public NSObject {
public:
    static Ref<UITextInputTraits> make();
    NSInteger storedAppearance = 0;
    bool getterCalled = false;  // set whenever the traits' own getter runs
};

class OBJC_EXPORT UIKBRenderConfig : public NSObject {
public:
    static Ref<UIKBRenderConfig> make();
    BOOL lightKeyboard = YES;
    BOOL lastReceived = YES;  // what the configuration's own setter received last
};

class OBJC_EXPORT UIKBRenderFactory : public NSObject {
public:
    static Ref<UIKBRenderFactory> make(UIKBRenderConfig* config);
    Ref<UIKBRenderConfig> config;
};

// The keys, drawn light or dark as the render configuration says, over a clear
// background so that whatever the backdrop shows is seen between them.
class OBJC_EXPORT UIKBKeyplaneView : public UIView {
public:
    Ref<UIKBRenderConfig> config;
    void draw(cairo_t* cr) override;
};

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

// Shows the keyboard for a text input: asks its traits for the appearance, tells the
// render configuration whether to be light, and lays the host view out.
OBJC_EXPORT void UIKeyboardShow(UIPeripheralHostView* host, UITextInputTraits* traits, UIKBRenderConfig* config);

// A one-line text field, with the traits the keyboard asks about.
class OBJC_EXPORT UITextField : public UIView {
public:
    static Ref<UITextField> make(CGRect frame);
    std::string text;
    std::string placeholder;
    Ref<UITextInputTraits> traits = UITextInputTraits::make();
    void draw(cairo_t* cr) override;
};
