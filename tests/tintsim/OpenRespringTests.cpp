// The device tool's window commands where no window can open, and respring.
#include <DeviceSession.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testing_support::DeviceRoot;
using testing_support::DeviceSession;
using testing_support::runCommand;

class ToolCommand : public ::testing::Test {
protected:
    // Runs tintsim on the root with the environment prefix; standard error in `errors`.
    std::pair<std::string, int> tintsim(const std::string& arguments, const std::string& environment = "")
    {
        auto result = runCommand(environment + " '" + testing_support::deviceBin("tintsim").string() + "' --root '" +
                                 root.path().string() + "' " + arguments + " 2>'" + (root.path() / "stderr").string() +
                                 "' </dev/null");
        std::ifstream in(root.path() / "stderr");
        std::stringstream text;
        text << in.rdbuf();
        errors = text.str();
        return result;
    }

    DeviceRoot root;
    std::string errors;
};

TEST_F(ToolCommand, OpenSaysSoWhenNoWindowCanOpen)
{
    struct Case {
        std::string environment;
        std::string arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"env -u DISPLAY", "open", 1, "no display: DISPLAY is not set"},
        {"env DISPLAY=", "open Notes", 1, "no display: DISPLAY is not set"},
        // A display number nothing listens on.
        {"env DISPLAY=:987", "open", 1, "cannot connect to the X server at DISPLAY=:987"},
        {"env DISPLAY=:987", "open Calculator", 2, "unknown program 'Calculator'"},
        {"env DISPLAY=:987", "open Notes SpringBoard Notes", 2, "Notes is named twice"},
    };
    for (const Case& c : cases) {
        auto [out, status] = tintsim(c.arguments, c.environment);
        EXPECT_EQ(status, c.status) << c.environment << " " << c.arguments;
        EXPECT_EQ(out, "") << c.arguments;
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.arguments << ": " << errors;
    }
}

// What a person reads before opening the windows: the commands and the keys of the
// hardware buttons.
TEST_F(ToolCommand, HelpListsTheWindowCommandsAndTheButtonsKeys)
{
    auto [out, status] = runCommand("'" + testing_support::deviceBin("tintsim").string() + "' --help");
    EXPECT_EQ(status, 0);
    for (const char* text : {"open [SpringBoard|Notes|quartzkeytints...]", "respring", "contact-sheet", "F1  volume down",
                             "F2  volume up", "F3 or Home  home"})
        EXPECT_NE(out.find(text), std::string::npos) << text << " is not in\n" << out;
}

TEST_F(ToolCommand, RespringWithNoSpringBoardRunningFails)
{
    auto [out, status] = tintsim("respring");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(errors.find("no SpringBoard is running"), std::string::npos) << errors;

    std::tie(out, status) = tintsim("respring now");
    EXPECT_EQ(status, 2);
    EXPECT_NE(errors.find("usage: tintsim [--root DIR] respring"), std::string::npos) << errors;
}

// The command over the restart itself (tested with the SpringBoard library): one JSON
// line while a SpringBoard runs on the root, and the same failure as with none once it
// has ended.
TEST_F(ToolCommand, RespringAnswersWhileASpringBoardRunsAndFailsOnceItHasEnded)
{
    {
        DeviceSession springBoard("SpringBoard", root);
        auto [out, status] = tintsim("respring");
        EXPECT_EQ(status, 0) << errors;
        EXPECT_EQ(out, "{\"resprung\":true}\n");
        EXPECT_EQ(springBoard.send("screen")["keyboardShown"], false) << "the restarted SpringBoard answers";
        EXPECT_EQ(springBoard.finish(), 0) << springBoard.log();
    }
    auto [out, status] = tintsim("respring");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(errors.find("no SpringBoard is running on " + root.path().string()), std::string::npos) << errors;
}

}  // namespace
