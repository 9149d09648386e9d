// A virtual X server for the window tests, and what they do on it: start programs
// with it as their display, find their windows, click, press keys and read pixels.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// Whether a program can be found on PATH.
bool installed(const char* program);

// Waits for the process to end; its exit status (128 + signal when killed), or -1
// when it did not end in time (it is then killed).
int waitExit(pid_t pid, std::chrono::seconds timeout);

class VirtualDisplay {
public:
    // Starts Xvfb on a display number of its own choosing; name() is empty on failure.
    explicit VirtualDisplay(const std::string& screen = "800x1200x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return m_name; }

    // Runs a shell command with DISPLAY set to this display.
    std::pair<std::string, int> run(const std::string& command) const;

private:
    pid_t m_pid = -1;
    std::string m_name;
};

}  // namespace testing_support
