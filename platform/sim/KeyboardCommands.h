// The screen of a device program with a text field and the keyboard, and the
// automation commands that reach the keyboard, the hook library's tint and alerts:
//   key NAME     a tap on the keyboard's key (a..z, shift, delete, space, return)
//                -> {"text": the focused field's text, "keyboardShown"}
// and, in `screen`: firstResponder, text (the focused field's, else the screen's
// field's) and keyboardShown.
#pragma once

#include "AppHost.h"

#include <UIKit/UIKit.h>
#include <UIKit/UIKeyboard.h>

namespace sim {

constexpr CGFloat screenWidth = 320;
constexpr CGFloat screenHeight = 568;
constexpr CGFloat keyboardHeight = UIKeyboardHeight;

struct KeyboardScreen {
    Ref<UIView> root;  // the whole screen
    Ref<UITextField> field;
    Ref<UIKBRenderConfig> config = Ref<UIKBRenderConfig>::retain(UIKeyboardRenderConfig());
    Ref<UIKBRenderFactory> factory = UIKBRenderFactory::make(config.get());
    // Host 0 is the process's keyboard, on screen while a text field is first
    // responder; `keyboard new` adds others that are never shown.
    std::vector<Ref<UIPeripheralHostView>> hosts;

    // The screen with `field`, which the caller has placed; the keyboard comes in when
    // the field becomes first responder.
    KeyboardScreen(Ref<UIView> screen, Ref<UITextField> textField);
    // Adds the keyboard's commands to the running application's protocol.
    void registerCommands();

private:
    // The host view a command names after its verb (host 0 when it names none).
    UIPeripheralHostView* host(const Command& command);
    UIPeripheralHostView* host(const std::string& index);
};

}  // namespace sim
