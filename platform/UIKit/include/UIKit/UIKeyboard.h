// The on-screen keyboard. Its private classes answer the messages the keyboard's own
// code sends them: the text traits are asked for `keyboardAppearance`, the render
// configuration is told `setLightKeyboard:`, the host view is sent `layoutSubviews`,
// and the factory gives the traits of a keyplane's background.
#pragma once

#include <UIKit/UIKBKeyplaneView.h>
#include <UIKit/UIKBRenderConfig.h>
#include <UIKit/UIKBRenderFactory.h>
#include <UIKit/UIPeripheralHostView.h>
#include <UIKit/UITextField.h>
#include <UIKit/UITextInputTraits.h>

// Shows the keyboard for a text input: asks its traits for the appearance, tells the
// render configuration whether to be light, and lays the host view out.
OBJC_EXPORT void UIKeyboardShow(UIPeripheralHostView* host, UITextInputTraits* traits, UIKBRenderConfig* config);
