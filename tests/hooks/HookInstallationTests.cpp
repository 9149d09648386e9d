// The hook library as it is injected into the device's programs: what it installs,
// and its enabled check as every hooked class sees it.
#include "Builds.h"
#include "DeviceSession.h"

#include <settings/Settings.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace testing_support;
using nlohmann::json;

namespace {

json row(const char* op, const char* cls, const char* selector, json types = nullptr)
{
    return {{"op", op}, {"class", cls}, {"selector", selector}, {"types", types}};
}

// BOOL is a bool on 64-bit processors and a signed char on 32-bit ones, so the added
// isOpen's encoding follows the code that adds it.
json installationTable(bool springBoard, Build build)
{
    const char* BOOLEncoding = is32Bit(build) ? "c@:" : "B@:";
    json rows = {
        row("replace", "UIKBRenderFactory", "backgroundTraitsForKeyplane:"),
        row("add", "UIKBRenderFactory", "debugWithobj:", "v@:@"),
        row("replace", "UIPeripheralHostView", "layoutSubviews"),
        row("replace", "UIPeripheralHostView", "inputBackdropView"),
        row("add", "UIPeripheralHostView", "createImageWithColor:", "@@:@"),
        row("add", "UIPeripheralHostView", "isOpen", BOOLEncoding),
        row("replace", "UIKBRenderConfig", "setLightKeyboard:"),
        row("add", "UIKBRenderConfig", "isOpen", BOOLEncoding),
        row("replace", "UITextInputTraits", "keyboardAppearance"),
        row("add", "UITextInputTraits", "isOpen", BOOLEncoding),
    };
    if (springBoard) {
        rows.push_back(row("add", "SBControlCenterContentContainerView", "isOpen", BOOLEncoding));
        rows.push_back(row("replace", "SBControlCenterContentContainerView", "layoutSubviews"));
        rows.push_back(row("add", "SBHUDView", "isOpen", BOOLEncoding));
        rows.push_back(row("replace", "SBHUDView", "layoutSubviews"));
    }
    return rows;
}

class Installation : public ::testing::TestWithParam<std::tuple<Build, const char*>> {
protected:
    void SetUp() override { root.install(); }
    DeviceRoot root{std::get<0>(GetParam())};
};

TEST_P(Installation, InstallsItsTableInOrderAndOnlyTheClassesThatExist)
{
    const char* programName = std::get<1>(GetParam());
    bool springBoard = std::string(programName) == "SpringBoard";
    DeviceSession program(programName, root);
    json loaded = program.send("loaded");
    EXPECT_EQ(loaded["images"], json::array({"quartzKeyTints.dylib"}));
    // The phone's library is a Mach-O file, of which the device's loader took the slice
    // of the root's processor.
    Build build = std::get<0>(GetParam());
    json slices = build != Build::Simulated ? json{{"quartzKeyTints.dylib", cpuOf(build)}} : json::object();
    EXPECT_EQ(loaded["slices"], slices);
    EXPECT_EQ(program.send("hooklog")["calls"], installationTable(springBoard, build));

    // Every replaced and added method now lives in the library's image.
    for (const json& change : installationTable(springBoard, build)) {
        json methods = program.send("methods " + change["class"].get<std::string>());
        ASSERT_TRUE(methods["exists"].get<bool>());
        bool found = false;
        for (const json& method : methods["methods"])
            if (method["selector"] == change["selector"]) {
                found = true;
                EXPECT_EQ(method["image"], "quartzKeyTints.dylib") << change;
            }
        EXPECT_TRUE(found) << change;
    }
    if (!springBoard) {
        EXPECT_FALSE(program.send("methods SBHUDView")["exists"].get<bool>());
        EXPECT_FALSE(program.send("methods SBControlCenterContentContainerView")["exists"].get<bool>());
    }
    EXPECT_EQ(program.finish(), 0) << program.log();
}

INSTANTIATE_TEST_SUITE_P(Programs, Installation, ::testing::Combine(everyBuild(), ::testing::Values("SpringBoard", "Notes")),
                         BuildParamName());

TEST(LibraryImage, ExportsOnlyItsImageView)
{
    auto [symbols, status] =
        runCommand("nm -D --defined-only '" + (buildDir() / "device/lib/quartzKeyTints.dylib").string() + "'");
    ASSERT_EQ(status, 0);
    std::vector<std::string> names;
    std::istringstream lines(symbols);
    for (std::string address, kind, name; lines >> address >> kind >> name;)
        names.push_back(name);
    EXPECT_EQ(names, std::vector<std::string>{"keyboardBackImage"});
}

// The enabled check decides every replacement; each hooked class shows it through the
// behaviour of its own replacement.
struct EnabledCase {
    const char* title;
    friend void PrintTo(const EnabledCase& c, std::ostream* out) { *out << c.title; }
    std::optional<std::string> settings;  // none: no file
    bool enabled;
    bool directory = false;  // a directory stands at the settings path
};

class EnabledCheck : public ::testing::TestWithParam<std::tuple<Build, EnabledCase>> {
protected:
    void SetUp() override
    {
        root.install();
        const EnabledCase& c = std::get<1>(GetParam());
        if (c.directory)
            std::filesystem::create_directories(root.settingsPath());
        else if (c.settings)
            root.writeSettingsBytes(*c.settings);
    }
    DeviceRoot root{std::get<0>(GetParam())};
};

std::string plist(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

const std::string red = recordEntry({"UIDeviceRGBColorSpace", "1", "0", "0", "1"});

// "open" = "on" and a red record, filled with an extra key to exactly `size` bytes.
std::string padded(std::size_t size)
{
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>open</key><string>on</string>" + red + "<key>pad</key><string>";
    std::string tail = "</string></dict></plist>\n";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_P(EnabledCheck, EveryHookedClassAgrees)
{
    bool on = std::get<1>(GetParam()).enabled;
    DeviceSession springBoard("SpringBoard", root);

    json light = springBoard.send("light-keyboard 1");
    EXPECT_EQ(light["received"], on ? 0 : 1) << "UIKBRenderConfig";

    json appearance = springBoard.send("appearance 2");
    EXPECT_EQ(appearance["appearance"], on ? 1 : 2) << "UITextInputTraits";
    EXPECT_EQ(appearance["originalCalled"], !on);

    springBoard.send("keyboard layout");
    EXPECT_EQ(springBoard.send("tint")["tint"].is_null(), !on) << "UIPeripheralHostView";

    for (const char* panel : {"cc", "hud"}) {
        json layout = springBoard.send(std::string(panel) + " layout");
        EXPECT_EQ(layout["background"].is_null(), !on) << panel;
    }
    EXPECT_EQ(springBoard.finish(), 0) << springBoard.log();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EnabledCheck,
    ::testing::Combine(everyBuild(), ::testing::Values(EnabledCase{"NoFile", std::nullopt, false},
                      EnabledCase{"On", plist("<key>open</key><string>on</string>" + red), true},
                      EnabledCase{"Off", plist("<key>open</key><string>off</string>" + red), false},
                      EnabledCase{"NoOpenKey", plist(red), false},
                      EnabledCase{"Capitalised", plist("<key>open</key><string>On</string>" + red), false},
                      EnabledCase{"LeadingSpace", plist("<key>open</key><string> on</string>" + red), false},
                      EnabledCase{"Number", plist("<key>open</key><integer>1</integer>" + red), false},
                      EnabledCase{"Boolean", plist("<key>open</key><true/>" + red), false},
                      EnabledCase{"NotAPropertyList", std::string("open = on\x01\xff garbage"), false},
                      EnabledCase{"OldStyleText", "{ open = on; saveColor = (UIDeviceRGBColorSpace, 1, 0, 0, 1); }", true},
                      EnabledCase{"Directory", std::nullopt, false, true},
                      EnabledCase{"AtTheSizeLimit", padded(settingsMaxFileSize), true},
                      EnabledCase{"OneByteOverTheSizeLimit", padded(settingsMaxFileSize + 1), false},
                      EnabledCase{"Of84KiB", padded(84 * 1024), false})),
    BuildParamName());

}  // namespace

namespace {

// The protocol as a script file run through the device tool: comments and blank lines
// are skipped, a bad command answers with an error and the script goes on, and the
// exit status reports that something failed.
TEST(Protocol, ScriptsRunThroughTheDeviceTool)
{
    DeviceRoot root;
    root.install();
    std::filesystem::path script = root.path() / "script.txt";
    std::ofstream(script) << "# a comment\n\nloaded\nno-such-command\nkeyboard layout 7\nappearance x\ntint\n";
    // Appended rather than prefixed: GCC 12 at -O3 warns (-Wrestrict) on "'" + temporary.
    const std::string tool = "'" + deviceBin("tintsim").native() + "'";
    auto [output, status] =
        runCommand(tool + " --root '" + root.path().string() + "' run Notes --script '" + script.string() + "' 2>/dev/null");
    std::vector<json> answers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        answers.push_back(json::parse(line));
    ASSERT_EQ(answers.size(), 5u) << output;
    EXPECT_EQ(answers[0]["images"], json::array({"quartzKeyTints.dylib"}));
    for (int i : {1, 2, 3})
        EXPECT_TRUE(answers[i].contains("error")) << answers[i];
    EXPECT_TRUE(answers[4]["tint"].is_null());
    EXPECT_EQ(status, 1);

    auto [unknown, unknownStatus] = runCommand(tool + " --root '" + root.path().string() + "' run ../bin/Notes 2>/dev/null");
    EXPECT_EQ(unknownStatus, 2) << "only the device's programs run";
}

// An arm64e phone's SpringBoard loads arm64e code alone: the rootful package's library,
// which has none, is skipped with one line saying why, and SpringBoard goes on.
TEST(Arm64eRoot, ALibraryWithoutAnArm64eSliceIsSkippedWithOneLine)
{
    DeviceRoot root(Build::Phone, "arm64e");
    root.install();
    DeviceSession springBoard("SpringBoard", root);
    json loaded = springBoard.send("loaded");
    EXPECT_EQ(loaded["images"], json::array());
    EXPECT_EQ(springBoard.send("hooklog")["calls"], json::array());
    EXPECT_EQ(springBoard.finish(), 0);
    std::string log = springBoard.log();
    std::size_t at = log.find("quartzKeyTints.dylib");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("quartzKeyTints.dylib", at + 1), std::string::npos) << log;
    EXPECT_NE(log.find("no arm64e code"), std::string::npos) << log;
}

}  // namespace
