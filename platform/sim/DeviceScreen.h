// Device programs whose screen is one view tree: SpringBoard and Notes. They run as
// applications, so they get the host's window, touches and protocol like any app.
#pragma once

#include "AppHost.h"

#include <functional>

namespace sim {

// Runs the application loop with a window that holds the screen `build` makes when
// the application has launched (after the loader has injected its libraries).
int runDeviceScreen(int argc, char** argv, std::function<Ref<UIView>()> build);

}  // namespace sim
