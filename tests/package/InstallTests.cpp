// The device tool installing, upgrading and removing the package with dpkg, and the
// device's programs on the root afterwards.
#include "DeviceSession.h"
#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::set<std::string> packageFiles = {
    "/Applications/quartzkeytints.app/Info.plist",
    "/Applications/quartzkeytints.app/AppIcon29x29.png",
    "/Applications/quartzkeytints.app/AppIcon29x29@2x.png",
    "/Applications/quartzkeytints.app/AppIcon29x29@3x.png",
    "/Applications/quartzkeytints.app/AppIcon40x40.png",
    "/Applications/quartzkeytints.app/AppIcon40x40@2x.png",
    "/Applications/quartzkeytints.app/AppIcon40x40@3x.png",
    "/Applications/quartzkeytints.app/AppIcon60x60@2x.png",
    "/Applications/quartzkeytints.app/AppIcon60x60@3x.png",
    "/Applications/quartzkeytints.app/AppIcon76x76.png",
    "/Applications/quartzkeytints.app/AppIcon76x76@2x.png",
    "/Applications/quartzkeytints.app/Default@2x.png",
    "/Applications/quartzkeytints.app/Default-568h@2x.png",
    "/Applications/quartzkeytints.app/Default-667h@2x.png",
    "/Applications/quartzkeytints.app/Default-736h@3x.png",
    "/Applications/quartzkeytints.app/quartzkeytints",
    "/Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.dylib",
    "/Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.plist",
};

json answer(const ToolResult& result)
{
    EXPECT_EQ(result.status, 0) << result.err;
    return json::parse(result.out.empty() ? "null" : result.out);
}

std::set<std::string> pathsOf(const json& list)
{
    std::set<std::string> paths;
    for (const json& path : list)
        paths.insert(path.get<std::string>());
    return paths;
}

// package -> version, of the packages `tintsim list` shows installed.
std::map<std::string, std::string> installed(const DeviceRoot& root)
{
    std::map<std::string, std::string> packages;
    json list = answer(tintsim(root.path(), "list"));
    for (const json& package : list["packages"]) {
        EXPECT_EQ(package["status"], "installed") << package;
        packages[package["package"]] = package["version"];
    }
    return packages;
}

// The settings app started by the device tool, as a person would start it.
ToolResult runApp(const DeviceRoot& root, const std::string& script, const std::string& environment = "")
{
    return runKeepingErrors("printf '" + script + "' | " + environment + " " + shellQuoted(deviceBin("tintsim")) + " --root " +
                            shellQuoted(root.path()) + " run quartzkeytints --script -");
}

// The user's settings: on, with a colour.
void switchOnWithAColour(const DeviceRoot& root)
{
    answer(tintsim(root.path(), "settings create"));
    answer(tintsim(root.path(), "settings toggle"));
    answer(tintsim(root.path(), "settings save 'UIDeviceRGBColorSpace 0.2 0.4 0.6 1'"));
}

// SpringBoard's screen with the keyboard and Control Center laid out.
std::string springBoardScreen(const DeviceRoot& root, json* loaded = nullptr)
{
    DeviceSession sb("SpringBoard", root);
    if (loaded)
        *loaded = sb.send("loaded")["images"];
    sb.send("keyboard layout");
    sb.send("cc layout");
    fs::path png = root.path() / "screen.png";
    sb.send("screenshot " + png.string());
    EXPECT_EQ(sb.finish(), 0) << sb.log();
    std::string bytes = bytesOf(png);
    fs::remove(png);
    return bytes;
}

TEST(Install, ThenTheProgramsUseItAndRemovalTakesItAllAway)
{
    DeviceRoot root;
    json first = answer(tintsim(root.path(), "install"));
    EXPECT_EQ(pathsOf(first["installed"]), packageFiles);
    EXPECT_EQ(first["package"], "com.larkspur.quartzkeytints");
    EXPECT_EQ(first["version"], QKT_VERSION);
    EXPECT_TRUE(first["previousVersion"].is_null());
    EXPECT_EQ(installed(root), (std::map<std::string, std::string>{
                                   {"com.larkspur.quartzkeytints", QKT_VERSION}, {"mobilesubstrate", "1.0"}}));

    // The app runs from its bundle; SpringBoard loads the library and, switched on, tints.
    ToolResult app = runApp(root, "screen\\n");
    EXPECT_EQ(app.status, 0) << app.err;
    EXPECT_EQ(json::parse(app.out)["title"], "QuartzKeyTints") << app.out;
    switchOnWithAColour(root);
    std::string settings = bytesOf(root.settingsPath());
    {
        DeviceSession sb("SpringBoard", root);
        EXPECT_EQ(sb.send("loaded")["images"], json::array({"quartzKeyTints.dylib"}));
        sb.send("keyboard layout");
        EXPECT_FALSE(sb.send("tint")["tint"].is_null());
        EXPECT_EQ(sb.finish(), 0) << sb.log();
    }

    json removed = answer(tintsim(root.path(), "remove"));
    EXPECT_EQ(pathsOf(removed["removed"]), packageFiles);
    EXPECT_EQ(removed["package"], "com.larkspur.quartzkeytints");
    for (const std::string& path : packageFiles)
        EXPECT_FALSE(fs::exists(root.hostPath(path))) << path;
    EXPECT_FALSE(fs::exists(root.hostPath("/Applications/quartzkeytints.app")));
    EXPECT_TRUE(fs::is_directory(root.hostPath("/Library/MobileSubstrate/DynamicLibraries")))
        << "the loader's folder is mobilesubstrate's";
    EXPECT_EQ(bytesOf(root.settingsPath()), settings) << "the settings file is the user's";
    EXPECT_EQ(installed(root), (std::map<std::string, std::string>{{"mobilesubstrate", "1.0"}}));

    // The next SpringBoard loads nothing and looks as on a device that never had it.
    json loaded;
    std::string after = springBoardScreen(root, &loaded);
    EXPECT_EQ(loaded, json::array());
    DeviceRoot pristine;
    answer(tintsim(pristine.path(), "list"));  // a device: its own apps, no add-on ever
    pristine.writeSettingsBytes(settings);
    EXPECT_EQ(after, springBoardScreen(pristine)) << "SpringBoard shows the platform's own look";

    ToolResult gone = runApp(root, "screen\\n");
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("not installed"), std::string::npos) << gone.err;

    // Removing what is not installed removes nothing.
    json again = answer(tintsim(root.path(), "remove"));
    EXPECT_EQ(again["removed"], json::array());
}

// The app's bundle reached through a link, absolute in the device, to another folder of
// the root, where a host open of the path would follow the link out of it; then the
// bundle's folder swapped for a link to a host folder after the tool looked the app up
// and before it starts it: what starts is the file the lookup found in the root, never
// the host folder's program of the same name.
TEST(Install, TheAppStartsFromTheFileFoundInsideTheRoot)
{
    DeviceRoot root;
    answer(tintsim(root.path(), "install"));
    fs::path bundle = root.hostPath("/Applications/quartzkeytints.app");
    fs::create_directories(root.hostPath("/opt"));
    fs::rename(bundle, root.hostPath("/opt/quartzkeytints.app"));
    fs::create_directory_symlink("/opt/quartzkeytints.app", bundle);
    ToolResult linked = runApp(root, "screen\\n");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(json::parse(linked.out)["title"], "QuartzKeyTints") << linked.out;

    fs::remove(bundle);
    fs::rename(root.hostPath("/opt/quartzkeytints.app"), bundle);
    Scratch outside;
    fs::path marker = outside.path / "host-program-ran";
    std::ofstream(outside.path / "quartzkeytints") << "#!/bin/sh\ntouch " << shellQuoted(marker) << "\n";
    fs::permissions(outside.path / "quartzkeytints", fs::perms::owner_all);
    ToolResult swapped = runApp(root, "screen\\n",
                                "LD_PRELOAD=" + shellQuoted(SWAP_SHIM) + " QKT_TEST_SWAP_FOLDER=" + shellQuoted(bundle) +
                                    " QKT_TEST_SWAP_LINK=" + shellQuoted(outside.path));
    EXPECT_TRUE(fs::is_symlink(bundle)) << "the folder was swapped";
    EXPECT_FALSE(fs::exists(marker)) << "the host folder's program ran";
    ASSERT_EQ(swapped.status, 0) << swapped.err;
    EXPECT_EQ(json::parse(swapped.out)["title"], "QuartzKeyTints") << swapped.out;
}

TEST(Install, ANewerVersionUpgradesTheInstalledOne)
{
    DeviceRoot root;
    answer(tintsim(root.path(), "install"));
    switchOnWithAColour(root);
    std::string settings = bytesOf(root.settingsPath());

    // The same package, one version on, whose bundle says so.
    Scratch scratch;
    std::string newer = std::string(QKT_VERSION) + "+1";
    fs::path tree = scratch.path / "tree", upgrade = scratch.path / "upgrade.deb";
    ASSERT_EQ(runCommand("dpkg-deb --raw-extract " + shellQuoted(builtPackage()) + " " + shellQuoted(tree) + " && sed -i " +
                         shellQuoted("s/^Version: .*/Version: " + newer + "/") + " " + shellQuoted(tree / "DEBIAN/control") +
                         " && sed -i " + shellQuoted("s/<string>" + std::string(QKT_VERSION) + "</<string>" + newer + "</") +
                         " " + shellQuoted(tree / "Applications/quartzkeytints.app/Info.plist") +
                         " && dpkg-deb --root-owner-group -Zgzip -z1 --build " + shellQuoted(tree) + " " + shellQuoted(upgrade) +
                         " >/dev/null")
                  .second,
              0);

    json upgraded = answer(tintsim(root.path(), "install " + shellQuoted(upgrade)));
    EXPECT_EQ(upgraded["version"], newer);
    EXPECT_EQ(upgraded["previousVersion"], QKT_VERSION);
    EXPECT_EQ(pathsOf(upgraded["installed"]), packageFiles);
    EXPECT_EQ(installed(root)["com.larkspur.quartzkeytints"], newer);
    EXPECT_NE(bytesOf(root.hostPath("/Applications/quartzkeytints.app/Info.plist")).find(newer), std::string::npos);
    EXPECT_EQ(bytesOf(root.settingsPath()), settings);

    DeviceSession sb("SpringBoard", root);
    EXPECT_EQ(sb.send("loaded")["images"], json::array({"quartzKeyTints.dylib"}));
    EXPECT_EQ(sb.finish(), 0) << sb.log();
    DeviceSession app("quartzkeytints", root);
    EXPECT_EQ(app.send("screen")["left"]["title"], "TurnOff") << "the app reads the same settings";
    EXPECT_EQ(app.finish(), 0) << app.log();
}

// A small package made on the spot from a control file and, if given, a postinst.
fs::path makePackage(const fs::path& folder, const std::string& control, const std::string& postinst = "")
{
    fs::create_directories(folder / "DEBIAN");
    std::ofstream(folder / "DEBIAN/control") << control;
    if (!postinst.empty()) {
        std::ofstream(folder / "DEBIAN/postinst") << postinst;
        fs::permissions(folder / "DEBIAN/postinst", fs::perms::owner_all | fs::perms::group_read |
                                                        fs::perms::group_exec | fs::perms::others_read |
                                                        fs::perms::others_exec);
    }
    fs::path deb = folder.string() + ".deb";
    EXPECT_EQ(runCommand("dpkg-deb --root-owner-group --build " + shellQuoted(folder) + " " + shellQuoted(deb) + " >/dev/null")
                  .second,
              0);
    return deb;
}

std::string control(const std::string& extra)
{
    return "Package: other\nVersion: 1\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\n"
           "Description: a test package\n" +
           extra;
}

struct ErrorCase {
    const char* title;
    friend void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.title; }
    // Prepares the scratch folder; gives the tool's arguments after --root.
    std::function<std::string(const fs::path& scratch, const fs::path& root)> prepare;
    const char* message;  // in the tool's standard error
    bool makesNoDatabase = true;
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, FailWithAClearMessage)
{
    const ErrorCase& c = GetParam();
    Scratch scratch;
    fs::path root = scratch.path / "device";
    std::string arguments = c.prepare(scratch.path, root);
    ToolResult result = tintsim(root, arguments);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    if (c.makesNoDatabase) {
        EXPECT_FALSE(fs::exists(root / "var/lib/dpkg/info")) << "the root was left alone";
    }
    EXPECT_FALSE(fs::exists(scratch.path / "host-touched")) << "nothing ran on the host";
}

std::string write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
}

INSTANTIATE_TEST_SUITE_P(
    Tool, Errors,
    ::testing::Values(
        ErrorCase{"MissingPackageFile", [](auto& s, auto&) { return "install " + shellQuoted(s / "nowhere.deb"); },
                  "no package file at"},
        ErrorCase{"NotADebianPackage",
                  [](auto& s, auto&) { return "install " + shellQuoted(write(s / "notes.deb", "just text\n")); },
                  "is not a Debian package"},
        ErrorCase{"RootIsAFile",
                  [](auto&, auto& root) {
                      write(root, "a file\n");
                      return "install";
                  },
                  "is not a device root"},
        ErrorCase{"RootIsAFileWhenListing",
                  [](auto&, auto& root) {
                      write(root, "a file\n");
                      return "list";
                  },
                  "is not a device root"},
        ErrorCase{"RootHoldsOtherThings",
                  [](auto&, auto& root) {
                      write(root / "src/main.c", "int main() {}\n");
                      return "install";
                  },
                  "is not a device root"},
        ErrorCase{"RootHoldsOtherThingsWhenRemoving",
                  [](auto&, auto& root) {
                      write(root / "notes.txt", "mine\n");
                      return "remove";
                  },
                  "is not a device root"},
        ErrorCase{"RootHasAnotherSystemsDatabase",
                  [](auto&, auto& root) {
                      write(root / "var/lib/dpkg/status",
                            "Package: base-files\nStatus: install ok installed\nVersion: 1\n"
                            "Architecture: all\nMaintainer: x <x@example.invalid>\nDescription: d\n");
                      return "install";
                  },
                  "is not a device root"},
        ErrorCase{"UnmetDependency",
                  [](auto& s, auto&) {
                      return "install " + shellQuoted(makePackage(s / "other", control("Depends: no-such-package\n")));
                  },
                  "no-such-package", false},
        ErrorCase{"MaintainerScriptsDoNotRunOnTheHost",
                  [](auto& s, auto&) {
                      return "install " +
                             shellQuoted(makePackage(s / "other", control(""),
                                                "#!/bin/sh\ntouch " + shellQuoted(s / "host-touched") + "\n"));
                  },
                  "dpkg could not install", false},
        ErrorCase{"AppRunWhileNotInstalled", [](auto&, auto&) { return "run quartzkeytints --script /dev/null"; },
                  "quartzkeytints is not installed"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(Install, SaysSoWhenNoPackageIsBuiltYet)
{
    // The tool as it sits in a fresh build folder that has no package yet.
    Scratch scratch;
    fs::path bin = scratch.path / "build/device/bin";
    fs::create_directories(bin);
    fs::copy_file(deviceBin("tintsim"), bin / "tintsim");
    ToolResult result = runKeepingErrors(shellQuoted(bin / "tintsim") + " --root " + shellQuoted(scratch.path / "device") +
                                         " install");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no package built yet"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--target package"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(scratch.path / "device"));
}

// dpkg needs care to work on a root as an ordinary user; as root, try it as nobody.
TEST(Install, WorksForAnOrdinaryUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "every other test already runs as an ordinary user";
    Scratch scratch;
    fs::permissions(scratch.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::path root = scratch.path / "device";
    fs::create_directories(root);
    std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent ";
    if (runCommand("chown nobody " + shellQuoted(root) + " && " + asNobody + "test -r " + shellQuoted(builtPackage()) +
                   " -a -x " + shellQuoted(deviceBin("tintsim")) + " 2>/dev/null")
            .second != 0)
        GTEST_SKIP() << "nobody cannot reach the build folder here";
    std::string tool = asNobody + shellQuoted(deviceBin("tintsim")) + " --root " + shellQuoted(root) + " ";
    ToolResult install = runKeepingErrors(tool + "install");
    ASSERT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(pathsOf(json::parse(install.out)["installed"]), packageFiles);
    ToolResult remove = runKeepingErrors(tool + "remove");
    EXPECT_EQ(remove.status, 0) << remove.err;
    EXPECT_EQ(pathsOf(json::parse(remove.out)["removed"]), packageFiles);
}

}  // namespace
