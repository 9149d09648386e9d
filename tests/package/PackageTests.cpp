// The packages as dpkg-deb reads them: the system's package the build made, and the
// device's own mobilesubstrate package.
#include "DeviceSession.h"
#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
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
        {"./Applications/quartzkeytints.app/AppIcon29x29.png", plain},
        {"./Applications/quartzkeytints.app/AppIcon29x29@2x.png", plain},
        {"./Applications/quartzkeytints.app/AppIcon29x29@3x.png", plain},
        {"./Applications/quartzkeytints.app/AppIcon40x40.png", plain},
        {"./Applications/quartzkeytints.app/AppIcon40x40@2x.png", plain},
        {"./Applications/quartzkeytints.app/AppIcon40x40@3x.png", plain},
        {"./Applications/quartzkeytints.app/AppIcon60x60@2x.png", plain},
        {"./Applications/quartzkeytints.app/AppIcon60x60@3x.png", plain},
        {"./Applications/quartzkeytints.app/AppIcon76x76.png", plain},
        {"./Applications/quartzkeytints.app/AppIcon76x76@2x.png", plain},
        {"./Applications/quartzkeytints.app/Default@2x.png", plain},
        {"./Applications/quartzkeytints.app/Default-568h@2x.png", plain},
        {"./Applications/quartzkeytints.app/Default-667h@2x.png", plain},
        {"./Applications/quartzkeytints.app/Default-736h@3x.png", plain},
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

json iconFiles(const char* homeScreenIcon)
{
    return {{"CFBundlePrimaryIcon", {{"CFBundleIconFiles", {"AppIcon29x29", "AppIcon40x40", homeScreenIcon}}}}};
}

json launchImages()
{
    json images = json::array();
    for (auto [os, name, size] : {std::tuple{"7.0", "Default", "{320, 480}"}, {"7.0", "Default-568h", "{320, 568}"},
                                  {"8.0", "Default-667h", "{375, 667}"}, {"8.0", "Default-736h", "{414, 736}"}})
        images.push_back({{"UILaunchImageMinimumOSVersion", os},
                          {"UILaunchImageName", name},
                          {"UILaunchImageOrientation", "Portrait"},
                          {"UILaunchImageSize", size}});
    return images;
}

// The icons and launch images the bundle lists are PNGs of their sizes in pixels.
TEST(Package, BundleArtIsDrawnAtEverySizeItsInfoNames)
{
    Scratch scratch;
    ASSERT_EQ(runCommand("dpkg-deb --extract " + shellQuoted(builtPackage()) + " " + shellQuoted(scratch.path)).second, 0);
    std::filesystem::path bundle = scratch.path / "Applications/quartzkeytints.app";
    const std::pair<const char*, std::pair<int, int>> sizes[] = {
        {"AppIcon29x29.png", {29, 29}},       {"AppIcon29x29@2x.png", {58, 58}},   {"AppIcon29x29@3x.png", {87, 87}},
        {"AppIcon40x40.png", {40, 40}},       {"AppIcon40x40@2x.png", {80, 80}},   {"AppIcon40x40@3x.png", {120, 120}},
        {"AppIcon60x60@2x.png", {120, 120}},  {"AppIcon60x60@3x.png", {180, 180}}, {"AppIcon76x76.png", {76, 76}},
        {"AppIcon76x76@2x.png", {152, 152}},  {"Default@2x.png", {640, 960}},      {"Default-568h@2x.png", {640, 1136}},
        {"Default-667h@2x.png", {750, 1334}}, {"Default-736h@3x.png", {1242, 2208}},
    };
    for (const auto& [file, size] : sizes) {
        std::string bytes = bytesOf(bundle / file);
        ASSERT_GE(bytes.size(), 24u) << file;
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << file;
        auto be32 = [&](std::size_t at) {
            return static_cast<int>(static_cast<unsigned char>(bytes[at]) << 24 | static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                    static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]));
        };
        EXPECT_EQ(std::make_pair(be32(16), be32(20)), size) << file;
    }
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
                                     {"LSRequiresIPhoneOS", true},
                                     {"CFBundleIcons", iconFiles("AppIcon60x60")},
                                     {"CFBundleIcons~ipad", iconFiles("AppIcon76x76")},
                                     {"UILaunchImages", launchImages()},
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
