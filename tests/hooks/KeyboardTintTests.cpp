// The keyboard backdrop tint and the dark keyboard, seen through the device's programs.
#include "Builds.h"
#include "DeviceSession.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace testing_support;
using nlohmann::json;

namespace {

const std::string on = openEntry("on");
const std::string off = openEntry("off");
std::string record(const char* r, const char* g, const char* b, const char* a)
{
    return recordEntry({"UIDeviceRGBColorSpace", r, g, b, a});
}

json frame(double x, double y, double w, double h)
{
    return json::array({x, y, w, h});
}

class KeyboardTint : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override
    {
        root.install();
        // Start with the feature off so that start-up lays nothing out with the tint.
        root.writeSettings(off);
    }
    std::unique_ptr<DeviceSession> start(const char* program = "SpringBoard")
    {
        return std::make_unique<DeviceSession>(program, root);
    }
    DeviceRoot root{GetParam()};
};

TEST_P(KeyboardTint, FirstPassPlacesAZeroFrameViewAndTheNextQuerySizesIt)
{
    auto sb = start();
    EXPECT_TRUE(sb->send("tint")["tint"].is_null());
    json backdrop = sb->send("keyboard set-backdrop 0 10 20 320 216")["backdrop"];
    root.writeSettings(on + record("1", "0", "0", "1"));

    sb->send("keyboard layout");
    json tint = sb->send("tint")["tint"];
    ASSERT_FALSE(tint.is_null());
    EXPECT_EQ(tint["frame"], frame(0, 0, 0, 0));
    EXPECT_EQ(tint["superview"], backdrop["view"]);
    EXPECT_TRUE(tint["topmost"].get<bool>());
    EXPECT_EQ(tint["image"]["size"], json::array({600, 600}));
    EXPECT_EQ(tint["image"]["scale"], 1);
    EXPECT_EQ(tint["image"]["pixel"], json::array({255, 0, 0, 255}));

    EXPECT_EQ(sb->send("keyboard backdrop")["backdrop"], backdrop);
    EXPECT_EQ(sb->send("tint")["tint"]["frame"], frame(0, 20, 320, 260));
    EXPECT_EQ(sb->finish(), 0) << sb->log();
}

TEST_P(KeyboardTint, NoBackdropCreatesNothingButAnExistingViewIsSizedAndFilled)
{
    auto sb = start();
    root.writeSettings(on + record("1", "0", "0", "1"));
    sb->send("keyboard set-backdrop 0 none");
    sb->send("keyboard layout");
    EXPECT_TRUE(sb->send("tint")["tint"].is_null());
    EXPECT_TRUE(sb->send("keyboard backdrop")["backdrop"].is_null());

    sb->send("keyboard set-backdrop 0 0 0 320 216");
    sb->send("keyboard layout");
    sb->send("keyboard set-backdrop 0 none");
    root.writeSettings(on + record("0", "1", "0", "1"));
    sb->send("keyboard layout");
    json tint = sb->send("tint")["tint"];
    EXPECT_EQ(tint["frame"], frame(0, 0, 0, 44));
    EXPECT_TRUE(tint["superview"].is_null()) << "its backdrop view was discarded";
    EXPECT_EQ(tint["image"]["pixel"], json::array({0, 255, 0, 255})) << "still receives the new image";
}

TEST_P(KeyboardTint, InvalidRecordsPlaceAndSizeButSetNoImage)
{
    for (const std::string& invalid : {recordEntry({"UIDeviceRGBColorSpace", "1", "0", "0"}),
                                       recordEntry({"UIDeviceRGBColorSpace", "1", "0", "0", "1", "1"}),
                                       recordEntry({"UIDeviceWhiteColorSpace", "1", "1"}),
                                       std::string("<key>saveColor</key><string>red</string>"), std::string()}) {
        SCOPED_TRACE(invalid);
        auto sb = start();
        sb->send("keyboard set-backdrop 0 0 8 320 216");
        root.writeSettings(on + invalid);
        sb->send("keyboard layout");
        sb->send("keyboard layout");
        json tint = sb->send("tint")["tint"];
        ASSERT_FALSE(tint.is_null());
        EXPECT_EQ(tint["frame"], frame(0, 8, 320, 260));
        EXPECT_TRUE(tint["image"].is_null());
        root.writeSettings(off);
    }
}

TEST_P(KeyboardTint, SwitchingOffLeavesTheTintUntilItsBackdropGoes)
{
    auto sb = start();
    json backdrop = sb->send("keyboard set-backdrop 0 0 0 320 216")["backdrop"];
    root.writeSettings(on + record("0", "0", "1", "1"));
    sb->send("keyboard layout");
    sb->send("keyboard layout");
    json before = sb->send("tint")["tint"];

    root.writeSettings(off + record("1", "0", "0", "1"));
    sb->send("keyboard layout");
    EXPECT_EQ(sb->send("keyboard backdrop")["backdrop"], backdrop) << "the platform's own answer";
    EXPECT_EQ(sb->send("tint")["tint"], before) << "nothing is removed, resized or refilled";

    sb->send("keyboard set-backdrop 0 0 0 100 100");
    EXPECT_TRUE(sb->send("tint")["tint"]["superview"].is_null());
    root.writeSettings(on + record("0", "0", "1", "1"));
    json fresh = sb->send("keyboard layout");
    json tint = sb->send("tint")["tint"];
    EXPECT_EQ(tint["view"], before["view"]) << "one image view for the life of the process";
    EXPECT_EQ(tint["superview"], sb->send("keyboard backdrop")["backdrop"]["view"]);
}

TEST_P(KeyboardTint, TwoHostViewsShareOneImageView)
{
    auto sb = start();
    json first = sb->send("keyboard set-backdrop 0 0 0 320 216")["backdrop"];
    json host = sb->send("keyboard new");
    ASSERT_EQ(host["host"], 1);
    sb->send("keyboard set-backdrop 1 5 6 100 50");
    root.writeSettings(on + record("1", "0", "0", "1"));

    sb->send("keyboard layout 0");
    sb->send("keyboard layout 1");
    EXPECT_EQ(sb->send("tint")["tint"]["superview"], first["view"]) << "stays where it was placed first";
    sb->send("keyboard backdrop 1");
    EXPECT_EQ(sb->send("tint")["tint"]["frame"], frame(0, 6, 100, 94));
    sb->send("keyboard backdrop 0");
    EXPECT_EQ(sb->send("tint")["tint"]["frame"], frame(0, 0, 320, 260));
}

TEST_P(KeyboardTint, DarkKeyboardFollowsTheFeature)
{
    auto sb = start();
    // The flag is a signed char on the 32-bit processors, where every value passes
    // unchanged; on arm64 a bool, which the platform sets from any nonzero request.
    bool narrow = is32Bit(GetParam());
    struct Row {
        const std::string& settings;
        int requested, received;
    };
    for (const Row& row : {Row{on, 1, 0}, Row{on, 0, 0}, Row{off, 1, 1}, Row{off, 0, 0}, Row{on, 2, 0},
                           Row{on, -1, 0}, Row{off, 2, 2}, Row{off, -1, -1}}) {
        SCOPED_TRACE(row.requested);
        root.writeSettings(row.settings);
        int received = narrow || row.received == 0 ? row.received : 1;
        EXPECT_EQ(sb->send("light-keyboard " + std::to_string(row.requested))["received"], received);
    }
    // The appearance is an NSInteger: 32 bits wide on the 32-bit processors, where the
    // replaced answer passes through the library's 32-bit code.
    for (long long appearance : {0LL, 1LL, 2LL, -1LL, 2147483647LL, -2147483648LL, 4294967298LL}) {
        long long passed = narrow ? static_cast<std::int32_t>(appearance) : appearance;
        root.writeSettings(on);
        EXPECT_EQ(sb->send("appearance " + std::to_string(appearance)), (json{{"appearance", 1}, {"originalCalled", false}}));
        root.writeSettings(off);
        EXPECT_EQ(sb->send("appearance " + std::to_string(appearance)),
                  (json{{"appearance", passed}, {"originalCalled", true}}));
    }
    std::filesystem::remove(root.settingsPath());
    EXPECT_EQ(sb->send("appearance 2")["appearance"], 2);
}

TEST_P(KeyboardTint, TraitsPassThroughAndDebugShowsAnAlert)
{
    auto sb = start();
    json offTraits = sb->send("traits");
    root.writeSettings(on + record("1", "0", "0", "1"));
    EXPECT_EQ(sb->send("traits"), offTraits);
    EXPECT_EQ(sb->send("debug hello there")["alert"],
              (json{{"title", "test"}, {"message", "hello there"}, {"buttons", {"ok"}}}));
}

TEST_P(KeyboardTint, NotesGetsTheSameKeyboard)
{
    root.writeSettings(on + record("0", "0", "1", "1"));
    auto notes = start("Notes");
    notes->send("keyboard layout");
    EXPECT_EQ(notes->send("tint")["tint"]["image"]["pixel"], json::array({0, 0, 255, 255}));
    EXPECT_EQ(notes->send("light-keyboard 1")["received"], 0);
    EXPECT_EQ(notes->finish(), 0) << notes->log();
}

struct Pixel {
    int r, g, b, a;
};

Pixel pixelAt(cairo_surface_t* surface, int x, int y)
{
    auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                       y * cairo_image_surface_get_stride(surface));
    std::uint32_t p = row[x];
    return {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255), int(p >> 24)};
}

TEST_P(KeyboardTint, ScreenshotShowsTheTintedDarkKeyboard)
{
    root.writeSettings(on + record("0", "0", "1", "1"));
    auto sb = start();
    // SpringBoard starts on its home screen: the search field brings the keyboard.
    sb->send("tap 160 44");
    sb->send("keyboard layout");
    json backdrop = sb->send("keyboard backdrop")["backdrop"];
    std::string path = (root.path() / "screen.png").string();
    json shot = sb->send("screenshot " + path);
    ASSERT_EQ(shot["screenshot"], path);
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    EXPECT_EQ(shot["size"], json::array({width, height}));

    // Along the keyboard's bottom edge, below the last row of keys, only the tint shows;
    // the keys themselves are dark.
    int blue = 0, darkKeys = 0, lightKeys = 0;
    for (int x = 0; x < width; x += 4) {
        Pixel edge = pixelAt(surface, x, height - 3);
        if (edge.b > 200 && edge.r < 40 && edge.g < 40)
            blue++;
    }
    for (int y = height * 3 / 5; y < height; y += 3)
        for (int x = 0; x < width; x += 3) {
            Pixel p = pixelAt(surface, x, y);
            if (p.r > 230 && p.g > 230 && p.b > 230)
                lightKeys++;
            if (p.r > 40 && p.r < 120 && std::abs(p.r - p.g) < 12 && std::abs(p.g - p.b) < 30)
                darkKeys++;
        }
    cairo_surface_destroy(surface);
    EXPECT_GT(blue, width / 4 / 2) << "the tint shows along the bottom edge";
    EXPECT_GT(darkKeys, 100) << "dark key caps";
    EXPECT_LT(lightKeys, darkKeys / 4) << "no light keyboard";
}

INSTANTIATE_TEST_SUITE_P(Builds, KeyboardTint, everyBuild(), BuildParamName());

std::string bytesOf(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// SpringBoard's screens with one build's library: the tinted dark keyboard, then
// Control Center (the HUD fades with time, so its pixels depend on when they are
// taken; its colour is compared by the panel tests).
std::vector<std::string> springBoardScreens(Build build)
{
    SCOPED_TRACE(buildName(build));
    DeviceRoot root(build);
    root.install();
    root.writeSettings(on + record("0.2", "0.4", "0.8", "0.9"));
    DeviceSession sb("SpringBoard", root);
    std::vector<std::string> screens;
    int index = 0;
    // Control Center slides in over a quarter of a second: the shot waits it out.
    for (std::vector<const char*> step : {std::vector{"tap 160 44"}, std::vector{"button home", "swipe up", "wait 0.4"}}) {
        for (const char* command : step)
            sb.send(command);
        std::string path = (root.path() / ("screen" + std::to_string(index++) + ".png")).string();
        EXPECT_EQ(sb.send("screenshot " + path)["screenshot"], path) << step.front();
        screens.push_back(bytesOf(path));
    }
    EXPECT_EQ(sb.finish(), 0) << sb.log();
    return screens;
}

// SpringBoard with any phone build's library shows the simulated build's screens, pixel
// for pixel.
class SamePixels : public ::testing::TestWithParam<Build> {};

TEST_P(SamePixels, SpringBoardShowsTheSimulatedBuildsScreens)
{
    std::vector<std::string> expected = springBoardScreens(Build::Simulated);
    std::vector<std::string> shots = springBoardScreens(GetParam());
    ASSERT_EQ(shots.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_FALSE(expected[i].empty());
        EXPECT_TRUE(expected[i] == shots[i]) << "screen " << i << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBuild, SamePixels,
                         ::testing::Values(Build::Phone, Build::PhoneRootless, Build::PhoneArmv7, Build::PhoneArmv7s,
                                           Build::PhoneArm64e),
                         BuildParamName());

}  // namespace
