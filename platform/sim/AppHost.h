// The simulator's host for applications. A program that links the AppHost library
// runs UIApplicationMain's main loop here:
//
//   --script FILE | -     headless, over the automation protocol (DeviceProgram);
//   otherwise             a window of 320 by 568 points at 2x when DISPLAY is set and
//                         one can be opened (the mouse makes touches, closing the
//                         window terminates the application), else headless reading
//                         the protocol from standard input.
//
// The loader runs before the application launches. After launching, after every
// command and after every touch, the key window is laid out.
//
// Commands besides DeviceProgram's own (loaded, methods, hooklog):
//   tap X Y                      a touch down and up at a point of the screen
//                                -> {"tapped": the view (or alert) touched, or null}
//   drag X1 Y1 X2 Y2 [STEPS]     down, STEPS moves (8 unless given), up -> {"ok": true}
//   screen                       -> {"title", "left", "right", "window", "alert"}
//   views                        the key window's views, depth first, with frames in
//                                the window's coordinates -> {"views": [...]}
//   alert tap INDEX              dismisses the alert on top with that button
//                                -> {"alert": the next alert on top, or null}
//   background, foreground       the application's life cycle -> {"ok": true}
//   screenshot PATH              the screen as a PNG -> {"screenshot", "size"}
//   type TEXT                    types into the first responder through the keyboard's
//                                keys, as a person does -> {"text": the field's text}
//   swipe up|down                up: a drag from the bottom edge up to the middle of
//                                the screen; down: a drag from 90 points above the
//                                bottom edge down to it (on Control Center when it
//                                shows) -> {"ok": true}
//   wait SECONDS                 lets time pass, so animations run (at most 10 s)
//                                -> {"ok": true}
//   touch down|move|up X Y       one phase of a finger's touch at a point of the screen,
//                                as a window's mouse makes them
//                                -> {"touched": the view (or alert) touched, or null}
//   frame PATH                   the screen at its scale over the start of PATH, kept
//                                mapped from one frame to the next: a header, then the
//                                pixels (Cairo's ARGB32, premultiplied; SBAppFrame.h),
//                                each frame drawing only what changed -> {"frame": PATH,
//                                "size": [w, h], "counter": N, "drawn": [top, bottom]}
//
// Before every command, animations whose time has come take their step.
//
// In the window the computer's keyboard types into the first responder (Backspace
// deletes, Return is the return key), and a program with hardware buttons
// (setHardwareButtons: SpringBoard) shows them in a strip to the right of the screen;
// a click presses one. The keys of the hardware buttons (none of them types):
//   F1            volume down
//   F2            volume up
//   F3 or Home    home
// A window sleeps until an event comes or an animation moves, and redraws only what
// changed.
// The window is titled with the program's name, and opens where QKT_WINDOW_POSITION
// ("X,Y") says, else centred. Closing it ends only its program.
//
// An application adds its own commands with addAppCommand, or with an AppCommand
// object defined in one of its sources.
#pragma once

#include "DeviceProgram.h"

#include <UIKit/UIKit.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Adds a command to the protocol of the program that runs the application: before
// UIApplicationMain (from a static initialiser) or while it runs. A command of the
// same name as another replaces it.
void addAppCommand(const std::string& name, Handler handler);

// Adds a command when the program starts: `static sim::AppCommand picker{"picker", handler};`
struct AppCommand {
    AppCommand(const std::string& name, Handler handler) { addAppCommand(name, std::move(handler)); }
};

// Adds fields to the answer of `screen`.
void addScreenFields(std::function<void(nlohmann::json&)> fields);

// The device's hardware buttons, by name, pressed by `press`: shown beside the screen
// in the window and reached by their keys (see above).
void setHardwareButtons(std::vector<std::string> names, std::function<void(const std::string&)> press);

// While the program waits for input (a command, an event), a descriptor that becomes
// readable runs `ready` on the main thread, between two commands or events.
void watchDescriptor(int fd, std::function<void()> ready);

// Before the program runs itself again in place: the protocol's script position and
// status, and the window's position (QKT_WINDOW_POSITION), for the next process; the
// window closes. Gives the program's arguments.
char** prepareRestart();

// A route that every command of the protocol passes first: when it gives an answer,
// that is the command's; when none, the command runs as it would without the route.
void setCommandRoute(std::function<std::optional<nlohmann::json>(const Command&)> route);

// A route for what the window's keyboard types (text, or a key: delete, return) before
// it reaches this process's keyboard: true when the route has taken it.
void setTypingRoute(std::function<bool(const std::string& textOrKey, bool key)> route);

// Lays the key window out, as the host does after every change.
void layoutScreen();
// What the screen shows: the key window and the alert on top, at the screen's scale,
// black where no window is.
Ref<UIImage> renderScreen();
// The bar button as the protocol shows it, or null.
nlohmann::json barButtonJSON(UIBarButtonItem* item);

}  // namespace sim
