// What the parts of the application host share: the registry of the program's
// commands, watches and hardware buttons; the automation protocol's commands
// (AppProtocol.cpp); the window on the display (AppWindow.cpp).
#pragma once

#include "AppHost.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim::host {

class DisplayWindow;


struct Registry {
    std::map<std::string, Handler> commands;
    DeviceProgram* program = nullptr;
    std::vector<std::function<void(nlohmann::json&)>> screenFields;
    std::vector<std::string> buttons;
    std::function<void(const std::string&)> pressButton;
    std::vector<std::pair<int, std::function<void()>>> watches;
    DisplayWindow* window = nullptr;
    std::function<std::optional<nlohmann::json>(const Command&)> route;
    std::function<bool(const std::string&, bool)> typingRoute;
    char** argv = nullptr;
};

Registry& registry();

// A touch at a point of the screen, followed by a layout pass; gives what it touched.
Ref<NSObject> touch(UITouchPhase phase, CGPoint point);

// Types text (or a key) as the window's keyboard does: through the typing route, else
// into this process's keyboard.
void typeFromKeyboard(const std::string& textOrKey, bool key);

// Every command is preceded by the animations' due steps, and followed by a layout
// pass, also when it fails half-way.
Handler layingOut(Handler handler);

// Gives the program the host's commands (unless the application has its own of the
// same name), the application's, and the descriptors watched.
void registerCommands(DeviceProgram& program);

// Runs the program in a window on the display until the window closes; none when no
// window opens (no display, or a build without SDL).
std::optional<int> runInWindow();

// Before the program runs itself again in place: the window's position on the
// display, and the window closed; false when there is no window.
bool closeWindow(int& x, int& y);

}  // namespace sim::host
