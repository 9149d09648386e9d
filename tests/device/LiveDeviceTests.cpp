// The device used as a person uses it, over the protocol's gestures: the keyboard
// comes and goes with its text field and types, Control Center is swiped in and out,
// and the hardware buttons change the volume, show the HUD and go home.
#include "DeviceSession.h"

#include <cairo.h>
#include <gtest/gtest.h>

using namespace testing_support;
using nlohmann::json;

namespace {

struct CGFloatPoint {
    double x, y;
};

const std::string red = recordEntry({"UIDeviceRGBColorSpace", "1", "0", "0", "1"});

struct Program {
    const char* name;
    const char* tapField;    // a tap on its text field
    const char* tapOutside;  // a tap on the screen off the field
};
const Program springBoard{"SpringBoard", "tap 160 44", "tap 160 300"};
const Program notes{"Notes", "tap 160 98", "tap 160 250"};

class LiveDevice : public ::testing::Test {
protected:
    void SetUp() override { root.install(); }
    std::unique_ptr<DeviceSession> start(const Program& program = springBoard)
    {
        return std::make_unique<DeviceSession>(program.name, root);
    }
    static bool shows(DeviceSession& session, const std::string& cls)
    {
        json views = session.send("views")["views"];
        for (const json& view : views)
            if (view["class"] == cls)
                return true;
        return false;
    }
    DeviceRoot root;
};

TEST_F(LiveDevice, SpringBoardStartsOnItsHomeScreenWithItsPanelsStillReachable)
{
    root.writeSettings(openEntry("on") + red);
    auto sb = start();
    json screen = sb->send("screen");
    EXPECT_TRUE(screen["firstResponder"].is_null());
    EXPECT_FALSE(screen["keyboardShown"].get<bool>());
    EXPECT_FALSE(screen["controlCenterPresented"].get<bool>());
    EXPECT_FALSE(screen["hudShown"].get<bool>());
    for (const char* cls : {"UIPeripheralHostView", "SBControlCenterContentContainerView", "SBHUDView"})
        EXPECT_FALSE(shows(*sb, cls)) << cls;
    // The commands on the keyboard and the panels reach them off screen.
    EXPECT_FALSE(sb->send("keyboard backdrop")["backdrop"].is_null());
    EXPECT_EQ(sb->send("cc layout")["background"], json({1, 0, 0, 1}));
    EXPECT_EQ(sb->send("hud layout")["background"], json({1, 0, 0, 1}));
    EXPECT_EQ(sb->finish(), 0) << sb->log();
}

// A tap on the field makes it first responder and brings the keyboard in, laid out
// as it is added and again as it takes its height: the library's tint is placed and
// sized, and the keys are dark, at that moment.
TEST_F(LiveDevice, ATapOnTheFieldBringsTheKeyboardAsTheLibrarySeesIt)
{
    for (const Program& program : {springBoard, notes})
        for (bool on : {true, false}) {
            SCOPED_TRACE(std::string(program.name) + (on ? " on" : " off"));
            root.writeSettings(openEntry(on ? "on" : "off") + red);
            auto session = start(program);
            EXPECT_TRUE(session->send("tint")["tint"].is_null());
            json tapped = session->send(program.tapField);
            json screen = session->send("screen");
            EXPECT_EQ(screen["firstResponder"], tapped["tapped"]);
            EXPECT_TRUE(screen["keyboardShown"].get<bool>());
            EXPECT_TRUE(shows(*session, "UIPeripheralHostView"));
            EXPECT_EQ(session->send("light-keyboard 1")["received"], on ? 0 : 1);
            json tint = session->send("tint")["tint"];
            if (!on) {
                EXPECT_TRUE(tint.is_null());
                continue;
            }
            ASSERT_FALSE(tint.is_null());
            EXPECT_EQ(tint["frame"], json({0, 0, 320, 260}));
            EXPECT_EQ(tint["image"]["pixel"], json({255, 0, 0, 255}));
            EXPECT_EQ(tint["superview"], session->send("keyboard backdrop")["backdrop"]["view"]);
            EXPECT_EQ(session->finish(), 0) << session->log();
        }
}

TEST_F(LiveDevice, KeysTypeIntoTheFocusedField)
{
    struct Case {
        std::vector<std::string> commands;
        std::string text;
    };
    const Case cases[] = {
        {{"key h", "key i"}, "hi"},
        {{"key shift", "key h", "key i"}, "Hi"},  // shift holds for one letter
        {{"key shift", "key shift", "key h"}, "h"},
        {{"key a", "key space", "key b", "key delete"}, "a "},
        {{"key delete"}, ""},
        {{"type Hello World"}, "Hello World"},
        {{"type x", "type 42 caf\u00e9", "key delete"}, "x42 caf"},  // no key: inserted as it is
    };
    for (const Program& program : {springBoard, notes}) {
        auto session = start(program);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program.name) + " " + c.commands.front());
            session->send(program.tapField);
            for (const std::string& command : c.commands)
                ASSERT_FALSE(session->send(command).contains("error")) << command;
            EXPECT_EQ(session->send("screen")["text"], c.text);
            // Clear the field for the next case.
            for (std::size_t i = 0; i < c.text.size(); i++)
                session->send("key delete");
        }
        EXPECT_EQ(session->finish(), 0) << session->log();
    }
}

TEST_F(LiveDevice, ReturnATapOutsideOrHomeEndTheTyping)
{
    for (const Program& program : {springBoard, notes})
        for (const char* dismiss : {"key return", program.tapOutside, "button home"}) {
            if (std::string(dismiss) == "button home" && &program != &springBoard)
                continue;  // SpringBoard's button
            SCOPED_TRACE(std::string(program.name) + " " + dismiss);
            auto session = start(program);
            session->send(program.tapField);
            session->send("type word");
            session->send(dismiss);
            json screen = session->send("screen");
            EXPECT_TRUE(screen["firstResponder"].is_null());
            EXPECT_FALSE(screen["keyboardShown"].get<bool>());
            EXPECT_EQ(screen["text"], "word") << "the text stays";
            EXPECT_FALSE(shows(*session, "UIPeripheralHostView"));
            EXPECT_TRUE(session->send("type more").contains("error")) << "nothing to type into";
            EXPECT_TRUE(session->send("key a").contains("error"));
            session->send(program.tapField);
            EXPECT_TRUE(session->send("screen")["keyboardShown"].get<bool>()) << "comes back";
        }
}

TEST_F(LiveDevice, ControlCenterIsSwipedInLaidOutAsPresentedAndDismissed)
{
    root.writeSettings(openEntry("on") + red);
    for (const char* dismiss : {"swipe down", "tap 160 100", "button home"}) {
        SCOPED_TRACE(dismiss);
        auto sb = start();
        sb->send("swipe up");
        EXPECT_TRUE(sb->send("screen")["controlCenterPresented"].get<bool>());
        EXPECT_EQ(sb->send("cc background")["background"], json({1, 0, 0, 1})) << "tinted as it was presented";
        sb->send("wait 0.4");
        bool placed = false;
        json views = sb->send("views")["views"];
        for (const json& view : views)
            if (view["class"] == "SBControlCenterContentContainerView")
                placed = view["frame"][1].get<double>() + view["frame"][3].get<double>() == 568;
        EXPECT_TRUE(placed) << "slid in to the bottom edge";
        sb->send(dismiss);
        EXPECT_FALSE(sb->send("screen")["controlCenterPresented"].get<bool>());
        sb->send("wait 0.4");
        EXPECT_FALSE(shows(*sb, "SBControlCenterContentContainerView")) << "slid out";
        EXPECT_EQ(sb->finish(), 0) << sb->log();
    }
}

TEST_F(LiveDevice, ControlCenterComesOverTheKeyboardAndOnlyFromTheBottomEdge)
{
    auto sb = start();
    sb->send("drag 160 400 160 100");
    EXPECT_FALSE(sb->send("screen")["controlCenterPresented"].get<bool>()) << "a drag in the middle of the screen";
    sb->send("tap 160 44");
    sb->send("swipe up");
    json screen = sb->send("screen");
    EXPECT_TRUE(screen["controlCenterPresented"].get<bool>());
    EXPECT_EQ(screen["text"], "") << "the swipe typed nothing";
}

TEST_F(LiveDevice, VolumeButtonsChangeTheLevelAndShowTheHUDWhichFades)
{
    root.writeSettings(openEntry("on") + red);
    auto sb = start();
    int volume = sb->send("screen")["volume"];
    sb->send("button volume-up");
    json screen = sb->send("screen");
    EXPECT_EQ(screen["volume"], volume + 1);
    EXPECT_TRUE(screen["hudShown"].get<bool>());
    EXPECT_EQ(sb->send("hud background")["background"], json({1, 0, 0, 1})) << "laid out at the press";
    sb->send("hud set-background 0 0 0 1");
    sb->send("button volume-down");
    sb->send("button volume-down");
    EXPECT_EQ(sb->send("screen")["volume"], volume - 1);
    EXPECT_EQ(sb->send("hud background")["background"], json({1, 0, 0, 1})) << "laid out at each press";

    for (int i = 0; i < 20; i++)
        sb->send("button volume-up");
    EXPECT_EQ(sb->send("screen")["volume"], 16);
    for (int i = 0; i < 20; i++)
        sb->send("button volume-down");
    EXPECT_EQ(sb->send("screen")["volume"], 0);

    sb->send("wait 1");
    EXPECT_TRUE(sb->send("screen")["hudShown"].get<bool>()) << "still shown a second after the last press";
    sb->send("wait 1");
    EXPECT_FALSE(sb->send("screen")["hudShown"].get<bool>()) << "faded";
    EXPECT_FALSE(shows(*sb, "SBHUDView"));

    for (const char* bad : {"button", "button volume", "button home now", "swipe left", "swipe", "wait 11", "wait x"})
        EXPECT_TRUE(sb->send(bad).contains("error")) << bad;
    EXPECT_EQ(sb->finish(), 1);
}

// The grey of a screenshot's pixel at a point of the screen.
int greyAt(DeviceSession& session, const DeviceRoot& root, CGFloatPoint point)
{
    std::string path = (root.path() / "keys.png").string();
    session.send("screenshot " + path);
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    int grey = -1;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                           static_cast<int>(point.y * 2) * cairo_image_surface_get_stride(surface));
        grey = static_cast<int>(row[static_cast<int>(point.x * 2)] & 255);
    }
    cairo_surface_destroy(surface);
    return grey;
}

TEST_F(LiveDevice, AKeyShowsPressedForAMomentAndShiftWhileItIsOn)
{
    auto sb = start();
    sb->send("tap 160 44");
    // Inside the caps of q and shift, clear of their labels, on the light keyboard.
    const CGFloatPoint q{9, 362}, shift{9, 465};
    int q0 = greyAt(*sb, root, q), shift0 = greyAt(*sb, root, shift);
    sb->send("key q");
    EXPECT_LT(greyAt(*sb, root, q), q0 - 40) << "pressed";
    sb->send("wait 0.3");
    EXPECT_EQ(greyAt(*sb, root, q), q0) << "released";
    sb->send("key shift");
    sb->send("wait 0.3");
    EXPECT_GT(greyAt(*sb, root, shift), shift0 + 40) << "shift stays lit while it is on";
    sb->send("key a");
    sb->send("wait 0.3");
    EXPECT_EQ(greyAt(*sb, root, shift), shift0) << "one letter turns it off";
}

}  // namespace
