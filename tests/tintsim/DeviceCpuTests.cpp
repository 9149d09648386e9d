// Device roots of the phone's processors: a root takes the processor it is made with,
// keeps it, and hands it to every program the tool starts on it.
#include <DeviceSession.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Build;
using testing_support::DeviceRoot;
using testing_support::DeviceSession;

namespace {

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ToolRun {
    std::string out;
    std::string errors;
    int status = -1;
    json answer() const { return json::parse(out); }
};

// tintsim on the root, the arguments already quoted.
ToolRun tintsim(const DeviceRoot& root, const std::string& arguments)
{
    fs::path errors = root.path().parent_path() / (root.path().filename().string() + ".stderr");
    auto [out, status] = testing_support::runCommand("'" + testing_support::deviceBin("tintsim").string() + "' --root '" +
                                                     root.path().string() + "' " + arguments + " 2>'" +
                                                     errors.string() + "' </dev/null");
    ToolRun run{out, slurp(errors), status};
    fs::remove(errors);
    return run;
}

bool hasPackage(const json& listed, const std::string& name)
{
    for (const json& package : listed["packages"])
        if (package["package"] == name)
            return true;
    return false;
}

TEST(DeviceCpu, ANewRootTakesTheProcessorGivenAndKeepsIt)
{
    const struct {
        std::string option;
        std::string kept;
    } cases[] = {{"", "arm64"}, {"--cpu armv7 ", "armv7"}, {"--cpu=armv7s ", "armv7s"}, {"--cpu arm64e ", "arm64e"}};
    for (const auto& c : cases) {
        DeviceRoot root;
        ToolRun made = tintsim(root, c.option + "list");
        ASSERT_EQ(made.status, 0) << c.option << made.errors;
        EXPECT_EQ(made.answer()["cpu"], c.kept);
        EXPECT_TRUE(hasPackage(made.answer(), "mobilesubstrate")) << made.out;
        for (const std::string& again : {std::string("list"), "--cpu " + c.kept + " list"}) {
            ToolRun run = tintsim(root, again);
            EXPECT_EQ(run.status, 0) << again << run.errors;
            EXPECT_EQ(run.answer()["cpu"], c.kept) << again;
        }
    }
}

TEST(DeviceCpu, AnotherProcessorForAnExistingRootIsRefusedNamingBoth)
{
    const struct {
        const char* made;  // none: a root made before roots kept their processor
        std::string asked;
        std::string kept;
    } cases[] = {{"armv7s", "arm64", "armv7s"}, {"arm64", "armv7", "arm64"}, {nullptr, "armv7s", "arm64"},
                 {"arm64e", "arm64", "arm64e"}};
    for (const auto& c : cases) {
        DeviceRoot root;
        ASSERT_EQ(tintsim(root, std::string("--cpu ") + (c.made ? c.made : "arm64") + " list").status, 0);
        if (!c.made)
            fs::remove(root.path() / "var/lib/processor");
        const std::string database = slurp(root.path() / "var/lib/dpkg/status");
        for (const char* command : {"list", "install", "remove", "settings create", "run Notes"}) {
            ToolRun refused = tintsim(root, "--cpu " + c.asked + " " + command);
            EXPECT_EQ(refused.status, 1) << c.asked << " " << command;
            EXPECT_EQ(refused.out, "") << command;
            EXPECT_NE(refused.errors.find(c.kept), std::string::npos) << refused.errors;
            EXPECT_NE(refused.errors.find("not " + c.asked), std::string::npos) << refused.errors;
        }
        EXPECT_EQ(slurp(root.path() / "var/lib/dpkg/status"), database);
        EXPECT_FALSE(fs::exists(root.settingsPath()));
        EXPECT_EQ(tintsim(root, "list").answer()["cpu"], c.kept);
    }
}

TEST(DeviceCpu, AnUnknownProcessorIsBadUsage)
{
    DeviceRoot root;
    for (const char* option : {"--cpu x86_64", "--cpu ARMV7", "--cpu", "--cpu="}) {
        ToolRun run = tintsim(root, std::string(option) + " list");
        EXPECT_EQ(run.status, 2) << option;
        EXPECT_NE(run.errors.find("--cpu"), std::string::npos) << option << ": " << run.errors;
    }
    EXPECT_TRUE(fs::is_empty(root.path()));
}

// The environment a running process was started with.
std::string environmentOf(pid_t pid)
{
    std::string text = slurp("/proc/" + std::to_string(pid) + "/environ");
    for (char& c : text)
        if (c == '\0')
            c = '\n';
    return "\n" + text;
}

TEST(DeviceCpu, ProgramsStartedOnTheRootRunOnItsProcessor)
{
    // The simulated build's own package installs and runs on any processor.
    DeviceRoot root(Build::Simulated, "armv7s");
    root.install();
    EXPECT_EQ(tintsim(root, "list").answer()["cpu"], "armv7s");

    // `run` replaces the tool with the program, in the same process.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        close(input[1]);
        unsetenv("QKT_DEVICE_CPU");
        unsetenv("DISPLAY");
        std::string tool = testing_support::deviceBin("tintsim").string(), rootPath = root.path().string();
        execl(tool.c_str(), tool.c_str(), "--root", rootPath.c_str(), "run", "Notes", "--script", "-", nullptr);
        _exit(127);
    }
    close(input[0]);
    // The kernel names the new program a moment before it lays out the program's
    // environment, which reads as empty until then: wait for both.
    std::error_code error;
    std::string environment;
    for (int i = 0; i < 500; i++) {
        bool started = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename() == "Notes";
        if (started && (environment = environmentOf(pid)).size() > 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(environment.find("\nQKT_DEVICE_CPU=armv7s\n"), std::string::npos) << environment;
    close(input[1]);
    int status = 0;
    waitpid(pid, &status, 0);

    // The library loads in a program started as the tests start them.
    DeviceSession springBoard("SpringBoard", root);
    EXPECT_NE(springBoard.send("loaded").dump().find("quartzKeyTints"), std::string::npos);
    // Its replacement takes the light-keyboard flag as this device's setter does: a
    // signed char, every value passing as it is.
    EXPECT_EQ(springBoard.send("light-keyboard -1")["received"], -1);
    root.writeSettings(testing_support::openEntry("on"));
    EXPECT_EQ(springBoard.send("light-keyboard 2")["received"], 0);
    EXPECT_EQ(springBoard.finish(), 0) << springBoard.log();
}

}  // namespace
