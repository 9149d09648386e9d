// The device tool's commands that install the built deliverables into a device root
// and start the device's programs on it.
#pragma once

#include <string>
#include <vector>

namespace sim {

// Copies the hook library and its filter into the device root, creating its folders;
// prints {"installed": [device paths]}. Gives the exit status.
int installDeliverables(const std::vector<std::string>& args);
// Replaces the tool with the device program PROGRAM, passing ARGS on.
int runProgram(const std::vector<std::string>& args);

}  // namespace sim
