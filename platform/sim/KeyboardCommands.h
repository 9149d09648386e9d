// The screen of a device program with a text field and the keyboard, and the
// automation commands that reach the keyboard, the hook library's tint and alerts.
#pragma once

#include "AppHost.h"

#include <UIKit/UIKit.h>
#include <UIKit/UIKeyboard.h>

namespace sim {

constexpr CGFloat screenWidth = 320;
constexpr CGFloat screenHeight = 568;
constexpr CGFloat keyboardHeight = 216;

struct KeyboardScreen {
    Ref<UIView> root;  // the whole screen
    Ref<UITextField> field;
    Ref<UIKBRenderConfig> config = UIKBRenderConfig::make();
    Ref<UIKBRenderFactory> factory = UIKBRenderFactory::make(config.get());
    std::vector<Ref<UIPeripheralHostView>> hosts;  // host 0 is on screen

    // Builds the screen with the keyboard up for `field`, which the caller has placed.
    KeyboardScreen(Ref<UIView> screen, Ref<UITextField> textField);
    // Adds the keyboard's commands to the running application's protocol.
    void registerCommands();

private:
    // The host view a command names after its verb (host 0 when it names none).
    UIPeripheralHostView* host(const Command& command);
    UIPeripheralHostView* host(const std::string& index);
};

}  // namespace sim
