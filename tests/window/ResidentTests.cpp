// What a program costs in a window: its frames are drawn in memory and only copied to
// the display, so no graphics driver is loaded and the program stays small.
#include "ToolFixture.h"
#include "XClient.h"

#include <DeviceSession.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace testing_support;

constexpr long residentLimitKiB = 40 * 1024;

// A sanitizer's shadow memory and quarantine are not the program's: its resident size is
// judged in the optimised builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The process's resident memory in KiB (VmRSS), or -1 when it is gone.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The graphics libraries mapped into the process, one per line.
std::string graphicsLibraries(pid_t pid)
{
    static const char* const drivers[] = {"libGL", "libEGL", "libGLX", "libgallium", "_dri.so", "libLLVM", "libvulkan"};
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line, found;
    while (std::getline(maps, line)) {
        std::string file = line.substr(line.rfind(' ') + 1);
        for (const char* driver : drivers)
            if (file.find(driver) != std::string::npos && found.find(file) == std::string::npos)
                found += file + "\n";
    }
    return found;
}

// The window test on each processor's device root: the simulated build's, and the
// phone's package on the arm64 machine and on the 32-bit one (armv7 and armv7s).
class Resident : public OpenTool, public ::testing::WithParamInterface<Build> {
protected:
    Resident() : OpenTool(GetParam()) {}

    // The program's resident size is within the limit and it loaded no graphics driver.
    void expectSmall(pid_t pid, const std::string& program)
    {
        long resident = residentKiB(pid);
        ASSERT_GT(resident, 0) << program << " is gone\n" << log();
        if (!sanitized) {
            EXPECT_LE(resident, residentLimitKiB) << program << " holds " << resident / 1024 << " MB";
        }
        EXPECT_EQ(graphicsLibraries(pid), "") << program << " loaded a graphics driver";
        std::printf("%s on %s: %ld KiB resident\n", program.c_str(), buildName(GetParam()), resident);
        RecordProperty(program + "_resident_kib", std::to_string(resident));
    }
};

TEST_P(Resident, EachWindowedProgramHoldsAtMost40MBAndLoadsNoGraphicsDriver)
{
    VirtualDisplay display("2560x1400x24");
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    XClient x(display.name());
    ASSERT_TRUE(x.connected());
    const std::vector<std::string> programs{"SpringBoard", "Notes", "quartzkeytints"};
    open(display, programs);
    for (const std::string& program : programs)
        ASSERT_NE(x.waitForWindow(program), 0u) << program << " has no window\n" << log();
    // Past the first frames: what a window holds while it waits for the next event.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    auto opened = nlohmann::json::parse(readFile(root.path() / "open.out"));
    ASSERT_EQ(opened["opened"].size(), programs.size()) << opened;
    for (const auto& entry : opened["opened"])
        expectSmall(entry["pid"], entry["program"]);
}

// The phone's window with the settings app in front: SpringBoard holds the app's frame
// besides its own screen.
TEST_P(Resident, ThePhoneWithAnAppInFrontHoldsAtMost40MB)
{
    VirtualDisplay display("1400x1300x24");
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    XClient x(display.name());
    ASSERT_TRUE(x.connected());
    open(display);
    unsigned long phone = x.waitForWindow("SpringBoard");
    ASSERT_NE(phone, 0u) << log();
    auto opened = nlohmann::json::parse(readFile(root.path() / "open.out"));
    ASSERT_EQ(opened["opened"].size(), 1u) << opened;
    // The settings app's icon, the second: Notes, then QuartzKeyTints, by name.
    std::string click = "xdotool mousemove --window " + std::to_string(phone) + " 244 212 click 1";
    ASSERT_EQ(display.run(click).second, 0) << click;
    // Its navigation bar's light grey where the wallpaper was, once it is in front.
    bool front = false;
    for (int i = 0; i < 400 && !front; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Pixels pixels = x.grab(phone);
        if (pixels.width > 500 && pixels.height > 84) {
            Rgb bar = pixels.at(500, 84);
            front = bar[0] > 190 && bar[1] > 220 && bar[2] > 230;
        }
    }
    ASSERT_TRUE(front) << "the settings app did not come to the front\n" << log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    expectSmall(opened["opened"][0]["pid"], "SpringBoard with an app in front");
}

INSTANTIATE_TEST_SUITE_P(Builds, Resident,
                         ::testing::Values(Build::Simulated, Build::Phone, Build::PhoneArmv7, Build::PhoneArmv7s),
                         [](const auto& info) { return std::string(buildName(info.param)); });

}  // namespace
