// What the window tests share: a device root with the package installed, and
// `tintsim open` started on a virtual display, ended when the test ends.
#pragma once

#include <DeviceSession.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class OpenTool : public ::testing::Test {
protected:
    explicit OpenTool(Build build = Build::Simulated) : root(build) {}

    void SetUp() override
    {
        if (!installed("Xvfb") || !installed("xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are needed for the window test";
        root.install();
    }
    void TearDown() override
    {
        if (m_tool > 0) {
            kill(m_tool, SIGTERM);
            waitExit(m_tool, std::chrono::seconds(20));
        }
    }

    // Starts `tintsim open [PROGRAMS]` on the display; its output goes to open.out and
    // its errors to open.err in the root.
    void open(const VirtualDisplay& display, const std::vector<std::string>& programs = {})
    {
        std::string tool = deviceBin("tintsim").string();
        std::string rootPath = root.path().string();
        std::string out = (root.path() / "open.out").string(), err = (root.path() / "open.err").string();
        m_tool = fork();
        if (m_tool == 0) {
            dup2(::open("/dev/null", O_RDONLY), 0);
            dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            setenv("DISPLAY", display.name().c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
            std::vector<const char*> argv{tool.c_str(), "--root", rootPath.c_str(), "open"};
            for (const std::string& program : programs)
                argv.push_back(program.c_str());
            argv.push_back(nullptr);
            execv(tool.c_str(), const_cast<char* const*>(argv.data()));
            _exit(127);
        }
    }

    std::string log() const { return readFile(root.path() / "open.out") + readFile(root.path() / "open.err"); }

    DeviceRoot root;
    pid_t m_tool = -1;
};

}  // namespace testing_support
