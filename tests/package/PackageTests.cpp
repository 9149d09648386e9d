// The packages as dpkg-deb reads them: the system's package the build made, and the
// device's own mobilesubstrate package.
#include "DeviceSession.h"
#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace testing_support;
using nlohmann::json;

namespace {

struct Entry {
    std::string mode;   // as dpkg-deb shows it, e.g. "-rw-r--r--"
    std::string owner;  // "user/group"
};

// `dpkg-deb --contents`: path -> mode and owner.
std::map<std::string, Entry> contentsOf(const std::filesystem::path& package)
{
    auto [listing, status] = runCommand("dpkg-deb --contents " + shellQuoted(package));
    EXPECT_EQ(status, 0) << package;
    std::map<std::string, Entry> entries;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string mode, owner, size, date, time, path;
        words >> mode >> owner >> size >> date >> time >> path;
        entries[path] = {mode, owner};
    }
    return entries;
}

std::string field(const std::filesystem::path& package, const std::string& name)
{
    auto [value, status] = runCommand("dpkg-deb --field " + shellQuoted(package) + " " + name);
    EXPECT_EQ(status, 0) << name;
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

const char* const folder = "drwxr-xr-x";
const char* const executable = "-rwxr-xr-x";
const char* const plain = "-rw-r--r--";

TEST(Package, IsNamedForItsVersionAndThisHostsArchitecture)
{
    EXPECT_TRUE(std::filesystem::is_regular_file(builtPackage())) << builtPackage();
    EXPECT_EQ(builtPackage().filename(),
              "com.larkspur.quartzkeytints_" + std::string(QKT_VERSION) + "_" + hostArchitecture() + ".deb");
}

TEST(Package, ControlFields)
{
    const std::pair<const char*, std::string> fields[] = {
        {"Package", "com.larkspur.quartzkeytints"},
        {"Name", "QuartzKeyTints"},
        {"Version", QKT_VERSION},
        {"Architecture", hostArchitecture()},
        {"Depends", "mobilesubstrate"},
        {"Section", "Tweaks"},
    };
    for (const auto& [name, value] : fields)
        EXPECT_EQ(field(builtPackage(), name), value) << name;
    for (const char* name : {"Maintainer", "Description"})
        EXPECT_FALSE(field(builtPackage(), name).empty()) << name;
}

TEST(Package, HoldsTheSystemAloneOwnedByRootWithItsModes)
{
    const std::map<std::string, std::string> expected = {
        {"./Applications/", folder},
        {"./Applications/quartzkeytints.app/", folder},
        {"./Applications/quartzkeytints.app/Info.plist", plain},
        {"./Applications/quartzkeytints.app/quartzkeytints", executable},
        {"./Library/", folder},
        {"./Library/MobileSubstrate/", folder},
        {"./Library/MobileSubstrate/DynamicLibraries/", folder},
        {"./Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.dylib", plain},
        {"./Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.plist", plain},
    };
    std::map<std::string, Entry> contents = contentsOf(builtPackage());
    std::map<std::string, std::string> modes;
    for (const auto& [path, entry] : contents) {
        modes[path] = entry.mode;
        EXPECT_EQ(entry.owner, "root/root") << path;
    }
    EXPECT_EQ(modes, expected);
}

TEST(Package, BundleInfoIsAnXMLPropertyList)
{
    Scratch scratch;
    ASSERT_EQ(runCommand("dpkg-deb --extract " + shellQuoted(builtPackage()) + " " + shellQuoted(scratch.path)).second, 0);
    std::filesystem::path info = scratch.path / "Applications/quartzkeytints.app/Info.plist";
    EXPECT_TRUE(bytesOf(info).starts_with("<?xml")) << "an XML property list";
    // Read by an independent reader.
    auto [text, status] = runCommand(
        "python3 -c 'import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], \"rb\"))))' " +
        shellQuoted(info));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(json::parse(text), (json{
                                     {"CFBundleIdentifier", "com.larkspur.quartzkeytints"},
                                     {"CFBundleExecutable", "quartzkeytints"},
                                     {"CFBundleName", "QuartzKeyTints"},
                                     {"CFBundleDisplayName", "QuartzKeyTints"},
                                     {"CFBundleVersion", QKT_VERSION},
                                     {"CFBundleShortVersionString", QKT_VERSION},
                                     {"MinimumOSVersion", "7.0"},
                                     {"UIDeviceFamily", {1, 2}},
                                 }));
    // The packaged library and filter are the ones the build made.
    EXPECT_EQ(bytesOf(scratch.path / "Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.plist"),
              bytesOf(std::filesystem::path(std::getenv("QKT_SOURCE_DIR")) / "hooks/quartzKeyTints.plist"));
}

TEST(SubstratePackage, OwnsTheLoadersFolder)
{
    std::filesystem::path package = buildDir() / "device/share/mobilesubstrate.deb";
    EXPECT_EQ(field(package, "Package"), "mobilesubstrate");
    EXPECT_EQ(field(package, "Architecture"), hostArchitecture());
    std::map<std::string, Entry> contents = contentsOf(package);
    ASSERT_TRUE(contents.count("./Library/MobileSubstrate/DynamicLibraries/"));
    for (const auto& [path, entry] : contents) {
        EXPECT_EQ(entry.mode, folder) << path;
        EXPECT_EQ(entry.owner, "root/root") << path;
    }
}

}  // namespace
