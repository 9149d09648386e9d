// The on-screen keyboard. Its private classes answer the messages the keyboard's own
// code sends them: the text traits are asked for `keyboardAppearance`, the render
// configuration is told `setLightKeyboard:`, the host view is sent `layoutSubviews`,
// and the factory gives the traits of a keyplane's background.
//
// The process has one keyboard: one host view with its render configuration. When a
// text input becomes first responder the keyboard comes in: the traits are asked for
// the appearance, the configuration is told whether to be light, and the host view is
// added to the key window along the bottom of the screen, laid out as it is added and
// again as it takes its height. When the input resigns, the host view is taken away.
// Its keys type into the first responder (`insertText:`, `deleteBackward`).
#pragma once

#include <UIKit/UIKBKeyplaneView.h>
#include <UIKit/UIKBRenderConfig.h>
#include <UIKit/UIKBRenderFactory.h>
#include <UIKit/UIPeripheralHostView.h>
#include <UIKit/UITextField.h>
#include <UIKit/UITextInputTraits.h>

#include <string>

inline constexpr CGFloat UIKeyboardHeight = 216;

// Shows the keyboard for a text input: asks its traits for the appearance, tells the
// render configuration whether to be light, and lays the host view out.
OBJC_EXPORT void UIKeyboardShow(UIPeripheralHostView* host, UITextInputTraits* traits, UIKBRenderConfig* config);

// The process's keyboard host view and render configuration, made on first use and
// kept for the life of the process, on screen or not.
OBJC_EXPORT UIPeripheralHostView* UIKeyboardHostView();
OBJC_EXPORT UIKBRenderConfig* UIKeyboardRenderConfig();
// Whether the keyboard is on screen.
OBJC_EXPORT bool UIKeyboardIsShown();

// Brings the keyboard in for a text input that became first responder, or takes it
// away; text inputs call these.
OBJC_EXPORT void UIKeyboardOrderIn(UITextInputTraits* traits);
OBJC_EXPORT void UIKeyboardOrderOut();

// One key of the keyboard pressed: a letter "a" to "z", or "shift", "delete", "space",
// "return". A letter comes out as a capital while shift is on, which one letter turns
// off. Gives false when the keyboard is not on screen or has no such key.
OBJC_EXPORT bool UIKeyboardTypeKey(const std::string& key);
OBJC_EXPORT bool UIKeyboardShiftIsOn();
// Text typed as a person types it: a capital as shift and its letter, a space or a
// line break through its key; characters without a key on the letter plane go to the
// first responder as they are. Gives false when the keyboard is not on screen.
OBJC_EXPORT bool UIKeyboardTypeText(const std::string& text);
