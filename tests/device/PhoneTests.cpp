// The one phone, through SpringBoard's protocol: the home screen shows the apps
// installed on the root; a tap on an icon brings one to the front in its own process,
// SpringBoard showing its screen under the status bar; Control Center and the HUD come
// over it; home suspends it and a respring ends it.
#include "DeviceSession.h"
#include "Respring.h"

#include <SpringBoard/SBAppFrame.h>

#include <gtest/gtest.h>

#include <cairo.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using Rgb = std::array<int, 3>;

const std::string notesID = "org.tintsim.notes";
const std::string appID = "com.larkspur.quartzkeytints";
// The Notes screen's paper, away from its field and keyboard.
const Rgb notesPaper{250, 245, 224};

class Phone : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QKT_DEVICE_ROOT", root.path().c_str(), 1);
        root.install();
    }
    void TearDown() override { unsetenv("QKT_DEVICE_ROOT"); }

    void writeBundle(const std::string& folder, const std::string& entries)
    {
        fs::create_directories(root.hostPath(folder));
        std::ofstream(root.hostPath(folder + "/Info.plist"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
            << "</dict></plist>\n";
    }

    // A screenshot's pixel at a point of the screen, in points.
    Rgb pixelAt(DeviceSession& sb, double x, double y)
    {
        std::string path = (root.path() / "phone.png").string();
        sb.send("screenshot " + path);
        cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
        Rgb rgb{-1, -1, -1};
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                               static_cast<int>(y * 2) * cairo_image_surface_get_stride(surface));
            std::uint32_t pixel = row[static_cast<int>(x * 2)];
            rgb = {static_cast<int>(pixel >> 16 & 255), static_cast<int>(pixel >> 8 & 255), static_cast<int>(pixel & 255)};
        }
        cairo_surface_destroy(surface);
        return rgb;
    }

    // The centre of the icon of that bundle, as `icons` places it.
    static std::string iconCentre(DeviceSession& sb, const std::string& bundle)
    {
        json icons = sb.send("icons");
        for (const json& icon : icons["icons"])
            if (icon["bundleIdentifier"] == bundle) {
                const json& frame = icon["frame"];
                return std::to_string(frame[0].get<double>() + frame[2].get<double>() / 2) + " " +
                       std::to_string(frame[1].get<double>() + frame[3].get<double>() / 2);
            }
        return "0 0";
    }

    DeviceRoot root;
};

bool near(Rgb a, Rgb b, int tolerance)
{
    for (std::size_t i = 0; i < 3; i++)
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

bool same(Rgb a, Rgb b)
{
    return near(a, b, 3);
}

TEST_F(Phone, TheHomeScreenShowsEveryInstalledBundleInTheGridAndRereadsThemOnHome)
{
    // A bundle named only by CFBundleName, without icons; one whose icon claims a huge
    // image; one that is no property list; one without an identifier.
    writeBundle("/Applications/Plain.app", "<key>CFBundleIdentifier</key><string>org.example.plain</string>"
                                           "<key>CFBundleName</key><string>Plain</string>");
    writeBundle("/Applications/Big.app", "<key>CFBundleIdentifier</key><string>org.example.big</string>"
                                         "<key>CFBundleIconFiles</key><array><string>Big</string></array>");
    std::string bigHeader("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0\0\0\0\0", 33);
    std::ofstream(root.hostPath("/Applications/Big.app/Big@2x.png"), std::ios::binary) << bigHeader;
    fs::create_directories(root.hostPath("/Applications/Broken.app"));
    std::ofstream(root.hostPath("/Applications/Broken.app/Info.plist")) << "<plist><dict><key>";
    writeBundle("/Applications/Nameless.app", "<key>CFBundleName</key><string>Nameless</string>");

    DeviceSession sb("SpringBoard", root);
    const json expected = json::array({
        {{"bundleIdentifier", "org.example.big"}, {"name", "Big"}, {"frame", {16, 76, 60, 60}}, {"image", false}},
        {{"bundleIdentifier", notesID}, {"name", "Notes"}, {"frame", {92, 76, 60, 60}}, {"image", true}},
        {{"bundleIdentifier", "org.example.plain"}, {"name", "Plain"}, {"frame", {168, 76, 60, 60}}, {"image", false}},
        {{"bundleIdentifier", appID}, {"name", "QuartzKeyTints"}, {"frame", {244, 76, 60, 60}}, {"image", true}},
    });
    EXPECT_EQ(sb.send("icons")["icons"], expected);

    // Taken away and put in place while SpringBoard runs: home reads them again.
    fs::remove_all(root.hostPath("/Applications/Plain.app"));
    writeBundle("/Applications/Zed.app", "<key>CFBundleIdentifier</key><string>org.example.zed</string>"
                                         "<key>CFBundleDisplayName</key><string>Zed</string>");
    sb.send("button home");
    std::vector<std::string> names;
    json icons = sb.send("icons");
    for (const json& icon : icons["icons"])
        names.push_back(icon["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Big", "Notes", "QuartzKeyTints", "Zed"}));

    // An icon drawn plain is still an icon to open: one with no executable says why,
    // and so does one whose executable is a link to the host's program, as the link
    // leads to the device's own /bin/true, which it lacks.
    fs::create_symlink("/bin/true", root.hostPath("/Applications/Zed.app/Zed"));
    json opened = sb.send("launch org.example.zed");
    ASSERT_TRUE(opened.contains("error")) << opened;
    EXPECT_NE(opened["error"].get<std::string>().find("has no executable"), std::string::npos) << opened;
    for (const char* bad : {"launch", "launch org.example.nowhere", "launch a b", "app loaded", "app"})
        EXPECT_TRUE(sb.send(bad).contains("error")) << bad;
    EXPECT_EQ(sb.send("front"), json({{"front", nullptr}}));
    EXPECT_EQ(sb.finish(), 1);
}

TEST_F(Phone, AnAppTappedOpensInFrontAndKeepsItsStateWhileSuspended)
{
    DeviceSession sb("SpringBoard", root);
    json tapped = sb.send("tap " + iconCentre(sb, notesID));
    EXPECT_EQ(sb.send("front"), json({{"front", notesID}})) << tapped << sb.log();
    EXPECT_EQ(sb.send("screen")["front"], notesID);
    EXPECT_EQ(sb.send("app loaded")["images"], json::array({"quartzKeyTints.dylib"})) << "injected as at any start";

    // Touches and typing reach the app; its answers come back.
    json field = sb.send("tap 160 98");
    ASSERT_TRUE(field["tapped"].is_string()) << field;
    EXPECT_EQ(field["tapped"].get<std::string>().rfind("UITextField", 0), 0u) << field;
    EXPECT_EQ(sb.send("type hi")["text"], "hi");
    EXPECT_EQ(sb.send("key a")["text"], "hia");
    EXPECT_FALSE(sb.send("screen")["keyboardShown"].get<bool>()) << "the keyboard is the app's, not SpringBoard's";

    // The phone's screen is the app's, under SpringBoard's status bar (dark over an app).
    EXPECT_PRED2(same, pixelAt(sb, 160, 250), notesPaper);
    Rgb signal = pixelAt(sb, 9, 10);
    EXPECT_LT(signal[0] + signal[1] + signal[2], 150) << "the status bar's first signal dot";

    // Control Center over the app, then the HUD: SpringBoard's.
    sb.send("swipe up");
    EXPECT_TRUE(sb.send("screen")["controlCenterPresented"].get<bool>());
    sb.send("wait 0.4");
    Rgb dimmed = pixelAt(sb, 160, 250);
    EXPECT_LT(dimmed[0], notesPaper[0] - 40) << "the app dimmed under Control Center";
    EXPECT_EQ(sb.send("tap 160 100")["tapped"].get<std::string>().rfind("SBControlCenterOverlayView", 0), 0u);
    sb.send("wait 0.4");
    EXPECT_FALSE(sb.send("screen")["controlCenterPresented"].get<bool>());
    sb.send("button volume-up");
    EXPECT_TRUE(sb.send("screen")["hudShown"].get<bool>());
    EXPECT_FALSE(near(pixelAt(sb, 147, 194), notesPaper, 20)) << "the HUD's speaker over the app";
    EXPECT_EQ(sb.send("front"), json({{"front", notesID}})) << "the app stays in front";

    // Home: the home screen, the app suspended; launched again, it is as it was.
    json launched = sb.send("launch " + notesID);
    EXPECT_EQ(launched["resumed"], true) << "already in front";
    pid_t pid = launched["pid"];
    sb.send("button home");
    EXPECT_EQ(sb.send("front"), json({{"front", nullptr}}));
    EXPECT_FALSE(near(pixelAt(sb, 160, 250), notesPaper, 20)) << "the wallpaper again";
    EXPECT_EQ(kill(pid, 0), 0) << "suspended, not ended";
    launched = sb.send("launch " + notesID);
    EXPECT_EQ(launched["resumed"], true);
    EXPECT_EQ(launched["pid"], pid);
    sb.send("tap 160 98");
    EXPECT_EQ(sb.send("type !")["text"], "hia!");

    // A respring ends the apps.
    std::string message;
    ASSERT_TRUE(sim::respringSpringBoard(message)) << message << sb.log();
    EXPECT_EQ(sb.send("front"), json({{"front", nullptr}}));
    EXPECT_NE(kill(pid, 0), 0) << "the app outlived the respring";
    EXPECT_EQ(sb.finish(), 0) << sb.log();
}

// What SpringBoard asks of the app in front, asked of Notes itself: a touch's phases one
// at a time, and the screen's frame over the start of a file: the header, then the
// pixels; each frame after the first says which rows it drew.
TEST_F(Phone, AnAppGivesItsTouchPhasesAndFrames)
{
    DeviceSession notes("Notes", root);
    fs::path path = root.path() / "frame.raw";
    std::ofstream(path) << std::string(20 << 20, 'x');  // longer than a frame: only its start is written
    auto frame = [&] {
        json answer = notes.send("frame " + path.string());
        std::ifstream raw(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
        return std::make_pair(answer, bytes);
    };
    auto [first, before] = frame();
    EXPECT_EQ(first, json({{"frame", path.string()}, {"size", {640, 1136}}, {"counter", 1}, {"drawn", {0, 1136}}}));
    ASSERT_EQ(before.size(), std::size_t(20) << 20);
    SBAppFrameHeader header{};
    std::memcpy(&header, before.data(), sizeof header);
    EXPECT_EQ(header.magic, SBAppFrameMagic);
    EXPECT_EQ(header.version, SBAppFrameVersion);
    EXPECT_EQ((std::array<std::uint32_t, 5>{header.width, header.height, header.stride, header.drawnTop, header.drawnBottom}),
              (std::array<std::uint32_t, 5>{640, 1136, 640 * 4, 0, 1136}));
    EXPECT_EQ(header.counter, 1u);
    EXPECT_EQ(before.substr(SBAppFrameFileSize(640 * 4, 1136), 4), "xxxx");

    EXPECT_TRUE(notes.send("touch down 160 98")["touched"].get<std::string>().starts_with("UITextField"));
    notes.send("touch up 160 98");
    EXPECT_TRUE(notes.send("screen")["keyboardShown"].get<bool>()) << "a tap, in two phases";
    auto [second, after] = frame();
    EXPECT_EQ(second["counter"], 2);
    int top = second["drawn"][0], bottom = second["drawn"][1];
    EXPECT_LT(top, bottom);
    EXPECT_GT(bottom, 1136 - 2 * 216) << "the keyboard's rows, drawn";
    std::size_t at = SBAppFramePixelsOffset + (250u * 2 * 640 + 160u * 2) * 4;  // Cairo's ARGB32: B, G, R, A in memory here
    EXPECT_PRED2(same, (Rgb{static_cast<unsigned char>(after[at + 2]), static_cast<unsigned char>(after[at + 1]),
                            static_cast<unsigned char>(after[at])}),
                 notesPaper);
    EXPECT_EQ(notes.send("frame " + path.string())["drawn"], json({0, 0})) << "nothing changed since";
    for (const char* bad : {"touch", "touch press 1 2", "touch down 1", "touch up x 2", "frame",
                            "frame /nonexistent/folder/frame.raw"})
        EXPECT_TRUE(notes.send(bad).contains("error")) << bad;
    EXPECT_EQ(notes.finish(), 1);
}

// The settings app of every build opens from its icon, the phone's on the arm64 machine
// (from /var/jb/Applications on a rootless root), and takes a finger's taps.
TEST(PhoneEveryBuild, TheSettingsAppOpensFromItsIconAndTakesTaps)
{
    for (Build build : {Build::Simulated, Build::Phone, Build::PhoneRootless}) {
        SCOPED_TRACE(buildName(build));
        DeviceRoot root(build);
        root.install();
        DeviceSession sb("SpringBoard", root);
        json icons = sb.send("icons");
        ASSERT_EQ(icons["icons"].size(), 2u) << icons;
        EXPECT_EQ(icons["icons"][1]["bundleIdentifier"], appID);
        sb.send("tap 122 106");
        EXPECT_EQ(sb.send("front"), json({{"front", appID}})) << sb.log();
        EXPECT_EQ(sb.send("tap 40 42")["tapped"], "UINavigationBar-1") << "TurnOn, in the app's own bar";
        EXPECT_EQ(sb.send("screen")["front"], appID);
        sb.send("button home");
        EXPECT_EQ(sb.send("front"), json({{"front", nullptr}}));
        EXPECT_EQ(sb.finish(), 0) << sb.log();
    }
}

}  // namespace
