// SpringBoard starts an app from the executable it found inside the device root.
#include "DeviceSession.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The bundle's folder swapped for a link to a host folder after SpringBoard looked the
// executable up and before it starts it: what starts is the root's program (a copy of
// Notes, which answers), never the host folder's program of the same name.
TEST(Launch, StartsTheExecutableFoundInsideTheRootEvenIfItsFolderIsSwapped)
{
    DeviceRoot root;
    fs::path bundle = root.hostPath("/Applications/Zed.app");
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            "<key>CFBundleIdentifier</key><string>org.example.zed</string>"
                                            "<key>CFBundleExecutable</key><string>Zed</string></dict></plist>\n";
    fs::copy_file(deviceBin("Notes"), bundle / "Zed");
    fs::path outside = root.path().string() + "-outside";
    fs::create_directories(outside);
    fs::path marker = outside / "host-program-ran";
    std::ofstream(outside / "Zed") << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    fs::permissions(outside / "Zed", fs::perms::owner_all);

    setenv("LD_PRELOAD", SWAP_SHIM, 1);
    setenv("QKT_TEST_SWAP_AT", "exec", 1);
    setenv("QKT_TEST_SWAP_FOLDER", bundle.c_str(), 1);
    setenv("QKT_TEST_SWAP_LINK", outside.c_str(), 1);
    {
        DeviceSession sb("SpringBoard", root);
        for (const char* name : {"LD_PRELOAD", "QKT_TEST_SWAP_AT", "QKT_TEST_SWAP_FOLDER", "QKT_TEST_SWAP_LINK"})
            unsetenv(name);
        json launched = sb.send("launch org.example.zed");
        EXPECT_FALSE(launched.contains("error")) << launched << sb.log();
        EXPECT_TRUE(fs::is_symlink(bundle)) << "the folder was swapped";
        EXPECT_FALSE(fs::exists(marker)) << "the host folder's program ran";
        EXPECT_EQ(sb.send("front"), json({{"front", "org.example.zed"}}));
        EXPECT_EQ(sb.finish(), 0) << sb.log();
    }
    fs::remove_all(outside);
}

}  // namespace
