// Respring: restarting the SpringBoard that runs on a device root, as the device does
// after an add-on is installed or removed, or when the user asks for it.
#pragma once

#include <optional>
#include <string>

namespace sim {

// Restarts the SpringBoard running on the device root (QKT_DEVICE_ROOT) in place.
// Gives false, with the reason in `message`, when none is running there.
bool respringSpringBoard(std::string& message);

}  // namespace sim
