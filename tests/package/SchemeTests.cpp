// Device roots of the two schemes a phone's packages are made for: rootful
// (iphoneos-arm, installed at the device's root) and rootless (iphoneos-arm64, under
// /var/jb). A new root takes the scheme of its first add-on and refuses the other's.
#include "DeviceSession.h"
#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct Scheme {
    const char* name;
    const char* architecture;
    const char* prefix;  // where its packages install
    const char* firmware;
};

void PrintTo(const Scheme& scheme, std::ostream* out)
{
    *out << scheme.name;
}

const Scheme rootful{"rootful", "iphoneos-arm", "", "7.0"};
const Scheme rootless{"rootless", "iphoneos-arm64", "/var/jb", "15.0"};

// A package of the system made for a scheme, holding the library the build made (the
// loader of the simulated device loads it whatever the package says it is for).
class PhonePackage {
public:
    explicit PhonePackage(const Scheme& scheme, const std::string& version = QKT_VERSION)
    {
        fs::path stage = m_scratch.path / "stage";
        fs::path libraries = stage / (std::string(scheme.prefix) + "/Library/MobileSubstrate/DynamicLibraries").substr(1);
        fs::create_directories(libraries);
        fs::create_directories(stage / "DEBIAN");
        fs::copy_file(buildDir() / "device/lib/quartzKeyTints.dylib", libraries / "quartzKeyTints.dylib");
        fs::copy_file(buildDir() / "device/share/quartzKeyTints.plist", libraries / "quartzKeyTints.plist");
        std::ofstream(stage / "DEBIAN/control") << "Package: com.larkspur.quartzkeytints\n"
                                                << "Version: " << version << "\n"
                                                << "Architecture: " << scheme.architecture << "\n"
                                                << "Depends: mobilesubstrate (>= 0.9.5000), firmware (>= "
                                                << scheme.firmware << ")\n"
                                                << "Maintainer: The tests <tests@localhost.invalid>\n"
                                                << "Description: the system for a " << scheme.name << " phone\n";
        file = m_scratch.path / (std::string("com.larkspur.quartzkeytints_") + scheme.architecture + ".deb");
        auto [out, status] =
            runCommand("dpkg-deb --root-owner-group --build " + shellQuoted(stage) + " " + shellQuoted(file) + " 2>&1");
        EXPECT_EQ(status, 0) << out;
        installed = {std::string(scheme.prefix) + "/Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.dylib",
                     std::string(scheme.prefix) + "/Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.plist"};
    }

    fs::path file;
    std::set<std::string> installed;

private:
    Scratch m_scratch;
};

std::set<std::string> pathsOf(const json& list)
{
    std::set<std::string> paths;
    for (const json& path : list)
        paths.insert(path.get<std::string>());
    return paths;
}

json loadedBySpringBoard(const DeviceRoot& root)
{
    DeviceSession sb("SpringBoard", root);
    json images = sb.send("loaded")["images"];
    EXPECT_EQ(sb.finish(), 0) << sb.log();
    return images;
}

class SchemeTest : public ::testing::TestWithParam<std::pair<Scheme, Scheme>> {};

}  // namespace

// The first add-on sets the scheme; the other scheme's package is refused while it is
// installed, and taken once the root holds no add-on again.
TEST_P(SchemeTest, TheFirstPackageSetsTheSchemeAndTheOtherIsRefused)
{
    const auto& [first, other] = GetParam();
    DeviceRoot root;
    PhonePackage package(first), foreign(other);

    ToolResult install = tintsim(root.path(), "install " + shellQuoted(package.file));
    ASSERT_EQ(install.status, 0) << install.err;
    json answer = json::parse(install.out);
    EXPECT_EQ(pathsOf(answer["installed"]), package.installed);
    EXPECT_EQ(answer["package"], "com.larkspur.quartzkeytints");
    EXPECT_TRUE(fs::is_directory(root.hostPath(std::string(first.prefix) + "/Library/MobileSubstrate/DynamicLibraries")));
    EXPECT_EQ(loadedBySpringBoard(root), json::array({"quartzKeyTints.dylib"}))
        << "the loader reads the " << first.name << " libraries folder";

    ToolResult refused = tintsim(root.path(), "install " + shellQuoted(foreign.file));
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(std::string("is a ") + other.name + " package (" + other.architecture + ")"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(std::string("is ") + first.name), std::string::npos) << refused.err;
    for (const std::string& path : foreign.installed)
        EXPECT_FALSE(fs::exists(root.hostPath(path))) << path << " stays off the device";

    ToolResult list = tintsim(root.path(), "list");
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(json::parse(list.out)["packages"].size(), 2u) << list.out;

    ToolResult remove = tintsim(root.path(), "remove");
    ASSERT_EQ(remove.status, 0) << remove.err;
    EXPECT_EQ(pathsOf(json::parse(remove.out)["removed"]), package.installed);

    // Empty again, the root takes the other scheme with its first package.
    ToolResult second = tintsim(root.path(), "install " + shellQuoted(foreign.file));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(pathsOf(json::parse(second.out)["installed"]), foreign.installed);
    EXPECT_EQ(loadedBySpringBoard(root), json::array({"quartzKeyTints.dylib"}));
}

INSTANTIATE_TEST_SUITE_P(Schemes, SchemeTest,
                         ::testing::Values(std::pair{rootful, rootless}, std::pair{rootless, rootful}),
                         [](const auto& info) { return std::string(info.param.first.name) + "First"; });

// The simulated device's own package is rootful: a rootless device refuses it.
TEST(Schemes, ARootlessDeviceRefusesTheSimulatedDevicesPackage)
{
    DeviceRoot root;
    PhonePackage package(rootless);
    ASSERT_EQ(tintsim(root.path(), "install " + shellQuoted(package.file)).status, 0);
    ToolResult refused = tintsim(root.path(), "install");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is a rootful package"), std::string::npos) << refused.err;
}
