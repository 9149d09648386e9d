// Respring: the SpringBoard of a device root restarts in place, over the same pipe,
// and the loader runs again.
#include "DeviceSession.h"
#include "Respring.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace testing_support;
using nlohmann::json;

namespace {

class Respring : public ::testing::Test {
protected:
    void SetUp() override { setenv("QKT_DEVICE_ROOT", root.path().c_str(), 1); }
    void TearDown() override { unsetenv("QKT_DEVICE_ROOT"); }
    std::string record() const
    {
        std::ifstream file(root.hostPath("/var/run/SpringBoard.pid"));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    DeviceRoot root;
};

TEST_F(Respring, WithoutALiveSpringBoardItSaysSoAndNamesTheRoot)
{
    std::string message;
    EXPECT_FALSE(sim::respringSpringBoard(message));
    EXPECT_EQ(message, "no SpringBoard is running on " + root.path().string());

    // A record left by one that ended: nothing holds its lock.
    std::filesystem::create_directories(root.hostPath("/var/run"));
    std::ofstream(root.hostPath("/var/run/SpringBoard.pid")) << getpid() << " 1\n";
    EXPECT_FALSE(sim::respringSpringBoard(message));
    EXPECT_EQ(message, "no SpringBoard is running on " + root.path().string());
}

TEST_F(Respring, RestartsInPlaceOnTheSamePipeAndTheLoaderRunsAgain)
{
    root.install();
    root.writeSettings(openEntry("off"));
    DeviceSession sb("SpringBoard", root);
    sb.send("tap 160 44");
    EXPECT_EQ(sb.send("light-keyboard 1")["received"], 1);
    std::istringstream first(record());
    long pid = 0, generation = 0;
    first >> pid >> generation;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(generation, 1);

    // A colour saved while it runs shows only after the respring.
    root.writeSettings(openEntry("on") + recordEntry({"UIDeviceRGBColorSpace", "0", "0", "1", "1"}));
    std::string message;
    ASSERT_TRUE(sim::respringSpringBoard(message)) << message << "\n" << sb.log();
    EXPECT_EQ(record(), std::to_string(pid) + " 2\n") << "the same process, the next generation";

    json screen = sb.send("screen");
    EXPECT_FALSE(screen["keyboardShown"].get<bool>()) << "a fresh home screen";
    EXPECT_EQ(sb.send("loaded")["images"], json::array({"quartzKeyTints.dylib"}));
    EXPECT_FALSE(sb.send("hooklog")["calls"].empty()) << "the library installed its hooks again";
    sb.send("tap 160 44");
    EXPECT_EQ(sb.send("tint")["tint"]["image"]["pixel"], json({0, 0, 255, 255}));

    // A library taken away is no longer injected after the next one.
    std::filesystem::remove(root.hostPath("/Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.dylib"));
    ASSERT_TRUE(sim::respringSpringBoard(message)) << message;
    EXPECT_EQ(sb.send("loaded")["images"], json::array());
    EXPECT_EQ(sb.finish(), 0) << sb.log();
}

TEST_F(Respring, AFailedCommandBeforeARespringStillSetsTheExitStatus)
{
    root.install();
    DeviceSession sb("SpringBoard", root);
    EXPECT_TRUE(sb.send("no-such-command").contains("error"));
    std::string message;
    ASSERT_TRUE(sim::respringSpringBoard(message)) << message;
    ASSERT_TRUE(sim::respringSpringBoard(message)) << message << ": twice in a row";
    EXPECT_EQ(sb.send("screen")["volume"], 10);
    EXPECT_EQ(sb.finish(), 1) << sb.log();
}

// The record's folder reached through a link, absolute in the device, to another folder
// of the root: both SpringBoard and the respring find the record inside the root,
// where a host open of the path would follow the link out of it.
TEST_F(Respring, FindsTheRecordThroughALinkInsideTheRoot)
{
    root.install();
    std::filesystem::create_directories(root.hostPath("/private/run"));
    std::filesystem::remove_all(root.hostPath("/var/run"));
    std::filesystem::create_directory_symlink("/private/run", root.hostPath("/var/run"));
    DeviceSession sb("SpringBoard", root);
    EXPECT_EQ(sb.send("screen")["volume"], 10);
    std::string message;
    ASSERT_TRUE(sim::respringSpringBoard(message)) << message << "\n" << sb.log();
    std::ifstream file(root.hostPath("/private/run/SpringBoard.pid"));
    long pid = 0, generation = 0;
    file >> pid >> generation;
    EXPECT_EQ(generation, 2);
    EXPECT_EQ(sb.finish(), 0) << sb.log();
}

}  // namespace
