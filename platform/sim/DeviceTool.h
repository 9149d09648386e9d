// The device tool's command that starts the device's programs on a device root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

// The folder this tool was built into, beside the device programs; lib/ and share/
// are its siblings.
std::filesystem::path toolFolder();

// Replaces the tool with the device program PROGRAM, passing ARGS on. SpringBoard and
// Notes run from the build's folder, the settings app from its bundle in the device
// root; when that is not installed it says so and gives 1.
int runProgram(const std::vector<std::string>& args);

}  // namespace sim
