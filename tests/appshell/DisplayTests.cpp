// The app host's window on a display: a virtual X server, the test application in a
// window, and mouse clicks made with xdotool at window coordinates (2 pixels a point).
#include <DeviceSession.h>
#include <VirtualDisplay.h>

#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using testing_support::DeviceRoot;
using testing_support::installed;
using testing_support::runCommand;
using testing_support::VirtualDisplay;
using testing_support::waitExit;

// Runs the real application in a child process on a virtual X server and follows it through its
// log, which is the child's standard error. The test finds the window by name, clicks at points of
// the application's screen, and waits for the line that each click should cause before it goes on.
// SIGTERM then has to bring an orderly end. TearDown kills the child if a failed check stopped the
// test before that.
std::string readFile(const std::filesystem::path& path)
{
    // A file that is not there yet reads as empty, so waitFor can start before the child has
    // created its log.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits until the file holds the text; false after the timeout.
bool waitFor(const std::filesystem::path& path, const std::string& text, std::chrono::seconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // The whole file is read each time, so text written before the call counts too; wait for
        // text that earlier steps cannot have produced.
        if (readFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class Display : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also skips the test body, but TearDown still runs, with m_app at -1.
        if (!installed("Xvfb") || !installed("xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are needed for the window test";
    }
    void TearDown() override
    {
        // The test for a positive value matters, since kill with -1 would signal every process
        // this user may signal. waitpid then collects the child so that it does not remain as a
        // zombie.
        if (m_app > 0) {
            kill(m_app, SIGKILL);
            waitpid(m_app, nullptr, 0);
        }
    }

    pid_t startApp(const std::string& display, const std::filesystem::path& log)
    {
        // These strings are made before the fork, which leaves the child little to do before
        // execl.
        std::string binary = testing_support::deviceBin("appshell_app").string();
        std::string rootPath = root.path().string();
        std::string logPath = log.string();
        m_app = fork();
        if (m_app == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            int logFile = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The log lines go to standard error, so that descriptor becomes the file; input and
            // ordinary output go to /dev/null.
            dup2(logFile, 2);
            setenv("DISPLAY", display.c_str(), 1);
            // The virtual display has no session bus; said so, the window's libraries
            // do not try to start one.
            setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
            setenv("QKT_DEVICE_ROOT", rootPath.c_str(), 1);
            execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and buffered output
            // that the child copied from the test process.
            _exit(127);
        }
        return m_app;
    }

    // Clicks at a point of the application's screen.
    void click(const std::string& display, const std::string& window, CGPoint point)
    {
        // Coordinates count from the window's corner, at two pixels a point: (30, 42) becomes 60
        // 84.
        std::string command = "DISPLAY=" + display + " xdotool mousemove --window " + window + " " +
                              std::to_string(std::lround(point.x * 2)) + " " + std::to_string(std::lround(point.y * 2)) +
                              " click 1";
        EXPECT_EQ(runCommand(command).second, 0) << command;
    }

    DeviceRoot root;
    pid_t m_app = -1;
};

TEST_F(Display, MouseClicksOnTheWindowReachTheBarButtonsAndTheAlert)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    auto log = root.path() / "app.log";
    pid_t app = startApp(display.name(), log);

    // --sync waits for a matching window, and timeout ends the wait after 30 seconds with a
    // failing status. The anchors keep longer names from matching.
    auto [found, status] = runCommand("DISPLAY=" + display.name() +
                                      " timeout 30 xdotool search --sync --onlyvisible --name '^appshell_app$'");
    ASSERT_EQ(status, 0) << readFile(log);
    // xdotool prints one window id a line; the first is used.
    std::string window = found.substr(0, found.find('\n'));
    auto geometry = runCommand("DISPLAY=" + display.name() + " xdotool getwindowgeometry " + window).first;
    // The screen of 320 by 568 points at two pixels each.
    EXPECT_NE(geometry.find("640x1136"), std::string::npos) << geometry;

    // The bar spans y 20 to 64, so 42 is its middle. The left button has to come first, because
    // Save is disabled until toggle has run.
    click(display.name(), window, CGPoint{30, 42});
    ASSERT_TRUE(waitFor(log, "toggle", std::chrono::seconds(20))) << readFile(log);
    click(display.name(), window, CGPoint{300, 42});
    ASSERT_TRUE(waitFor(log, "save: from the right button=1", std::chrono::seconds(20))) << readFile(log);

    // The same alert, measured here: its second button is on the right of the bottom row.
    AutoreleasePool pool;
    // The title, message and buttons must be the same as in ShellViewController_save, since the
    // box is measured from them.
    auto alert = UIAlertView::make("Saved", "All done", nullptr, "OK");
    alert->addButton(NSString::make("Again").get());
    CGSize box = alert->preferredSize();
    CGPoint origin{std::round((320 - box.width) / 2), std::round((568 - box.height) / 2)};
    // Three quarters across is the middle of the right half. For a box of 270 by 150, the origin
    // is (25, 209) and the click goes to (227.5, 337).
    CGPoint again{origin.x + box.width * 3 / 4, origin.y + box.height - 22};
    // Checks the computed point against the alert's own hit test, so that a change of layout fails
    // here and not as a timeout below.
    ASSERT_EQ(alert->buttonIndexAt(CGPoint{again.x - origin.x, again.y - origin.y}), 1);
    click(display.name(), window, again);
    ASSERT_TRUE(waitFor(log, "alert clicked 1", std::chrono::seconds(20))) << readFile(log);

    kill(app, SIGTERM);
    // Status 0 shows that the signal led to a normal exit and did not simply kill the process.
    EXPECT_EQ(waitExit(app, std::chrono::seconds(20)), 0) << readFile(log);
    m_app = -1;
    EXPECT_NE(readFile(log).find("delegate applicationWillTerminate:"), std::string::npos) << readFile(log);
}

}  // namespace
