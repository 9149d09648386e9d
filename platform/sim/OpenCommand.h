// The device tool's commands for programs in windows: open them side by side, and
// respring the SpringBoard that runs on a device root.
#pragma once

#include <string>
#include <vector>

namespace sim {

// Starts the named device programs (SpringBoard, Notes and quartzkeytints when none
// are named) in windows placed side by side on the display, prints
// {"opened": [{"program", "pid", "position"}...]} and waits until every window is
// closed. Exits 1 without a display or when a program fails, 2 on bad usage.
int openPrograms(const std::vector<std::string>& args);

// Restarts the SpringBoard running on the device root in place; prints
// {"resprung": true}. Exits 1 with the reason on standard error when none runs.
int respring(const std::vector<std::string>& args);

}  // namespace sim
