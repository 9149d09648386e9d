// The road of one change walked in real windows on a virtual display, with the mouse
// and keys as a person would, checked on the pixels the windows show: SpringBoard's
// own keyboard; in the settings app TurnOn, a swatch, Save; respring; the keyboard's
// backdrop, Control Center and the volume HUD in the saved colour.
#include "ToolFixture.h"
#include "XClient.h"

#include <DeviceSession.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace testing_support;
using nlohmann::json;

bool near(Rgb a, Rgb b)
{
    for (int i = 0; i < 3; i++)
        if (std::abs(a[i] - b[i]) > 3)
            return false;
    return true;
}

// Points of the screen, as the window shows them at 2x from its top left corner.
struct Spot {
    const char* what;
    double x, y;
};
// Low on the keyboard's left edge, beside the keys: the keyboard's backdrop, and
// Control Center's panel when it is presented.
constexpr Spot bottomEdge{"the bottom edge", 2, 565};
// Inside the volume HUD, clear of its speaker and level.
constexpr Spot hudInside{"the HUD", 120, 210};

struct Point {
    double x, y;
};

class Road : public OpenTool {
protected:
    std::string tintsimLine(const std::string& arguments)
    {
        return "'" + deviceBin("tintsim").string() + "' --root '" + root.path().string() + "' " + arguments;
    }

    static std::string at(double x, double y)
    {
        return std::to_string(std::lround(x * 2)) + " " + std::to_string(std::lround(y * 2));
    }

    void click(const VirtualDisplay& display, unsigned long window, double x, double y)
    {
        std::string command = "xdotool mousemove --window " + std::to_string(window) + " " + at(x, y) + " click 1";
        EXPECT_EQ(display.run(command).second, 0) << command;
    }

    // A finger's drag: down, moved in steps, up.
    void drag(const VirtualDisplay& display, unsigned long window, Point from, Point to)
    {
        std::string id = std::to_string(window);
        std::string command = "xdotool mousemove --window " + id + " " + at(from.x, from.y) + " mousedown 1";
        for (int i = 1; i <= 6; i++)
            command += " mousemove --window " + id + " " +
                       at(from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6) + " sleep 0.02";
        command += " mouseup 1";
        EXPECT_EQ(display.run(command).second, 0) << command;
    }

    // Waits until the spot of the window shows the colour; gives what it shows last.
    Rgb waitForColour(XClient& x, unsigned long window, Spot spot, Rgb colour)
    {
        Rgb seen{-1, -1, -1};
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            Pixels pixels = x.grab(window);
            int px = static_cast<int>(spot.x * 2), py = static_cast<int>(spot.y * 2);
            if (px < pixels.width && py < pixels.height) {
                seen = pixels.at(px, py);
                if (near(seen, colour))
                    return seen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return seen;
    }

};

// What the settings app's screen says of itself, headless on a root of its own: the
// centre of a swatch and the colour a tap there selects after TurnOn.
struct SwatchProbe {
    double x = 0, y = 0;
    Rgb colour{};
};

SwatchProbe probeSwatch(std::size_t index)
{
    DeviceRoot scratch;
    scratch.install();
    DeviceSession app("quartzkeytints", scratch);
    app.send("tap 40 42");
    std::vector<json> swatches;
    json views = app.send("views");
    for (const json& view : views["views"])
        if (view["class"] == "QKColorSwatchView")
            swatches.push_back(view);
    SwatchProbe probe;
    if (swatches.size() <= index)
        return probe;
    const json& frame = swatches[index]["frame"];
    probe.x = frame[0].get<double>() + frame[2].get<double>() / 2;
    probe.y = frame[1].get<double>() + frame[3].get<double>() / 2;
    app.send("tap " + std::to_string(probe.x) + " " + std::to_string(probe.y));
    json selected = app.send("picker")["selected"]["components"];
    for (int i = 0; i < 3; i++)
        probe.colour[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(selected[static_cast<std::size_t>(i)].get<double>() * 255));
    app.finish();
    return probe;
}

TEST_F(Road, TheSavedColourReachesTheKeyboardControlCenterAndHUDAfterARespring)
{
    const Rgb ownBackdrop{209, 209, 209};
    const Rgb wallpaperAtBottom{140, 64, 115};
    SwatchProbe swatch = probeSwatch(2);
    ASSERT_GT(swatch.x, 0) << "the settings app shows no swatches";
    ASSERT_FALSE(near(swatch.colour, ownBackdrop));

    VirtualDisplay display("2000x1300x24");
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    XClient x(display.name());
    ASSERT_TRUE(x.connected());
    open(display, {"SpringBoard", "quartzkeytints"});
    unsigned long springBoard = x.waitForWindow("SpringBoard");
    unsigned long app = x.waitForWindow("quartzkeytints");
    ASSERT_NE(springBoard, 0u) << log();
    ASSERT_NE(app, 0u) << log();
    std::optional<WindowGeometry> place = x.geometry(springBoard);
    ASSERT_TRUE(place);

    // SpringBoard starts on its home screen; the search field brings its own keyboard.
    EXPECT_PRED2(near, waitForColour(x, springBoard, bottomEdge, wallpaperAtBottom), wallpaperAtBottom) << log();
    click(display, springBoard, 160, 44);
    EXPECT_PRED2(near, waitForColour(x, springBoard, bottomEdge, ownBackdrop), ownBackdrop) << log();
    click(display, springBoard, 160, 200);  // outside the field: the keyboard goes

    // The settings app: TurnOn, the swatch, Save.
    click(display, app, 40, 42);
    click(display, app, swatch.x, swatch.y);
    click(display, app, 290, 42);
    json color;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        color = json::parse(runCommand(tintsimLine("settings color")).first)["color"];
        if (!color.is_null())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(color.is_null()) << "Save wrote no colour\n" << log();
    Rgb saved{static_cast<int>(std::lround(color[0].get<double>() * 255)),
              static_cast<int>(std::lround(color[1].get<double>() * 255)),
              static_cast<int>(std::lround(color[2].get<double>() * 255))};
    EXPECT_PRED2(near, saved, swatch.colour);
    EXPECT_EQ(json::parse(runCommand(tintsimLine("settings enabled")).first)["enabled"], true);

    // Respring: SpringBoard comes back in its place.
    auto [resprung, status] = runCommand(tintsimLine("respring") + " 2>&1");
    ASSERT_EQ(status, 0) << resprung << log();
    // The old window went before the restart; the new one may reuse its id.
    springBoard = x.waitForWindow("SpringBoard");
    ASSERT_NE(springBoard, 0u) << log();
    std::optional<WindowGeometry> again = x.geometry(springBoard);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->x, place->x);
    EXPECT_EQ(again->y, place->y);
    EXPECT_PRED2(near, waitForColour(x, springBoard, bottomEdge, wallpaperAtBottom), wallpaperAtBottom) << log();

    // The search field: the keyboard's backdrop in the saved colour.
    click(display, springBoard, 160, 44);
    EXPECT_PRED2(near, waitForColour(x, springBoard, bottomEdge, saved), saved) << "keyboard\n" << log();

    // Home dismisses it; a swipe up from the bottom edge brings Control Center, tinted.
    ASSERT_EQ(display.run("xdotool windowfocus --sync " + std::to_string(springBoard) + " key F3").second, 0);
    EXPECT_PRED2(near, waitForColour(x, springBoard, bottomEdge, wallpaperAtBottom), wallpaperAtBottom) << log();
    drag(display, springBoard, {160, 566}, {160, 380});
    EXPECT_PRED2(near, waitForColour(x, springBoard, bottomEdge, saved), saved) << "Control Center\n" << log();
    drag(display, springBoard, {160, 500}, {160, 566});
    EXPECT_PRED2(near, waitForColour(x, springBoard, bottomEdge, wallpaperAtBottom), wallpaperAtBottom) << log();

    // The volume up key: the HUD, tinted.
    ASSERT_EQ(display.run("xdotool windowfocus --sync " + std::to_string(springBoard) + " key F2").second, 0);
    EXPECT_PRED2(near, waitForColour(x, springBoard, hudInside, saved), saved) << "HUD\n" << log();

    kill(m_tool, SIGTERM);
    EXPECT_EQ(waitExit(m_tool, std::chrono::seconds(30)), 0) << log();
    m_tool = -1;
}

// `tintsim open` with no program: one window, the phone. Its icons open the apps in
// front; the keyboard is the app's own; Control Center comes over the app; home goes
// back to the home screen.
TEST_F(Road, ThePhoneOpensAnAppFromItsIconWithControlCenterOverIt)
{
    const Rgb notesPaper{250, 245, 224};
    const Rgb ownBackdrop{209, 209, 209};
    const Rgb wallpaperAtBottom{140, 64, 115};
    const Spot paper{"Notes' paper", 160, 250};
    VirtualDisplay display("1400x1300x24");
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    XClient x(display.name());
    ASSERT_TRUE(x.connected());
    open(display);
    unsigned long phone = x.waitForWindow("SpringBoard");
    ASSERT_NE(phone, 0u) << log();
    EXPECT_PRED2(near, waitForColour(x, phone, bottomEdge, wallpaperAtBottom), wallpaperAtBottom) << log();
    auto opened = json::parse(readFile(root.path() / "open.out"));
    ASSERT_EQ(opened["opened"].size(), 1u) << opened;
    EXPECT_EQ(opened["opened"][0]["program"], "SpringBoard");
    EXPECT_TRUE(x.windowsTitled("Notes").empty());

    // Notes' icon is the first: Notes, then QuartzKeyTints, by name.
    click(display, phone, 46, 106);
    EXPECT_PRED2(near, waitForColour(x, phone, paper, notesPaper), notesPaper) << log();
    click(display, phone, 160, 98);
    EXPECT_PRED2(near, waitForColour(x, phone, bottomEdge, ownBackdrop), ownBackdrop) << "Notes' keyboard\n" << log();

    // Control Center over Notes: the paper dims.
    drag(display, phone, {160, 566}, {160, 380});
    Rgb dimmed{-1, -1, -1};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        Pixels pixels = x.grab(phone);
        dimmed = pixels.at(static_cast<int>(paper.x * 2), static_cast<int>(paper.y * 2));
        if (dimmed[0] < notesPaper[0] - 40)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LT(dimmed[0], notesPaper[0] - 40) << "Control Center over Notes\n" << log();
    drag(display, phone, {160, 500}, {160, 566});
    EXPECT_PRED2(near, waitForColour(x, phone, paper, notesPaper), notesPaper) << log();

    // Home: the home screen; Notes' icon brings it back as it was, keyboard and all.
    ASSERT_EQ(display.run("xdotool windowfocus --sync " + std::to_string(phone) + " key F3").second, 0);
    EXPECT_PRED2(near, waitForColour(x, phone, bottomEdge, wallpaperAtBottom), wallpaperAtBottom) << log();
    click(display, phone, 46, 106);
    EXPECT_PRED2(near, waitForColour(x, phone, paper, notesPaper), notesPaper) << log();

    kill(m_tool, SIGTERM);
    EXPECT_EQ(waitExit(m_tool, std::chrono::seconds(30)), 0) << log();
    m_tool = -1;
}

}  // namespace
