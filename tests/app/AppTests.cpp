// The settings app, driven like a person would: launched on a device root, its bar
// buttons tapped, its picker used, the settings file read back by the device tool.
#include "Builds.h"
#include "DeviceSession.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

using namespace testing_support;
using nlohmann::json;

namespace {

const char* const leftButton = "tap 40 42";
const char* const saveButton = "tap 290 42";
const std::string white = "UIDeviceWhiteColorSpace 1 1";
const std::string confirmation = "save success,please 【respring】 or 【reboot your app 】 to refresh：）";

// The device tool on a root, quoted for the shell.
std::string tintsimOn(const DeviceRoot& root)
{
    // Appended rather than prefixed: GCC 12 at -O3 warns (-Wrestrict) on "'" + temporary.
    std::string command = "'";
    command += deviceBin("tintsim").string();
    command += "' --root '";
    command += root.path().string();
    return command + "'";
}

json settingsOf(const DeviceRoot& root)
{
    auto [output, status] =
        runCommand(tintsimOn(root) + " settings read");
    EXPECT_EQ(status, 0);
    return json::parse(output)["settings"];
}

std::string bytesOf(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The picker's colour lines in the app's log.
std::vector<std::string> colourLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("quartzkeytints[") != std::string::npos && line.find("] {") != std::string::npos)
            lines.push_back(line.substr(line.find("] {") + 2));
    return lines;
}

Build buildOf(Build build)
{
    return build;
}
template <typename Case>
Build buildOf(const std::tuple<Build, Case>& param)
{
    return std::get<0>(param);
}

// The app of one build, installed on a fresh root.
template <typename Param>
class AppFixture : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override { root.install(); }
    std::unique_ptr<DeviceSession> launch() { return std::make_unique<DeviceSession>("quartzkeytints", root); }
    DeviceRoot root{buildOf(this->GetParam())};
};

class App : public AppFixture<Build> {};

TEST_P(App, FirstLaunchCreatesTheFileSwitchedOffAndShowsWhite)
{
    ASSERT_FALSE(std::filesystem::exists(root.settingsPath()));
    auto app = launch();
    json screen = app->send("screen");
    EXPECT_EQ(screen["title"], "QuartzKeyTints");
    EXPECT_EQ(screen["left"]["title"], "TurnOn");
    EXPECT_TRUE(screen["left"]["enabled"].get<bool>());
    EXPECT_EQ(screen["right"]["title"], "Save");
    EXPECT_FALSE(screen["right"]["enabled"].get<bool>());
    EXPECT_EQ(screen["right"]["style"], 2);
    EXPECT_TRUE(screen["alert"].is_null());
    json picker = app->send("picker");
    EXPECT_EQ(picker["selected"]["description"], white);
    EXPECT_EQ(picker["old"]["id"], picker["selected"]["id"]) << "the same colour object";
    EXPECT_EQ(settingsOf(root), (json{{"open", "off"}}));
    EXPECT_EQ(app->finish(), 0) << app->log();
}

struct LaunchCase {
    const char* title;
    std::string file;  // the settings file's bytes
    bool enabled;
    std::string colour;  // the picker's colour, as described
    friend void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.title; }
};

std::string plist(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

const std::string redRecord = recordEntry({"UIDeviceRGBColorSpace", "1", "0", "0", "1"});

class Launch : public AppFixture<std::tuple<Build, LaunchCase>> {};

TEST_P(Launch, ButtonsFollowTheFlagAndThePickerTheRecord)
{
    const LaunchCase& c = std::get<1>(GetParam());
    root.writeSettingsBytes(c.file);
    auto app = launch();
    json screen = app->send("screen");
    EXPECT_EQ(screen["left"]["title"], c.enabled ? "TurnOff" : "TurnOn");
    EXPECT_EQ(screen["right"]["enabled"], c.enabled);
    json picker = app->send("picker");
    EXPECT_EQ(picker["selected"]["description"], c.colour);
    EXPECT_EQ(picker["old"]["id"], picker["selected"]["id"]);
    EXPECT_EQ(bytesOf(root.settingsPath()), c.file) << "building the screen writes nothing to an existing file";
}

INSTANTIATE_TEST_SUITE_P(
    Files, Launch,
    ::testing::Combine(everyBuild(), ::testing::Values(LaunchCase{"OnWithoutRecord", plist(openEntry("on")), true, white},
                      LaunchCase{"OnWithRed", plist(openEntry("on") + redRecord), true, "UIDeviceRGBColorSpace 1 0 0 1"},
                      LaunchCase{"OffWithRed", plist(openEntry("off") + redRecord), false, "UIDeviceRGBColorSpace 1 0 0 1"},
                      LaunchCase{"GreyRecord", plist(openEntry("on") + recordEntry({"UIDeviceWhiteColorSpace", "0.5", "1"})),
                                 true, white},
                      LaunchCase{"Capitalised", plist(openEntry("On")), false, white},
                      LaunchCase{"FlagNotAString", plist("<key>open</key><true/>"), false, white},
                      LaunchCase{"NotAPropertyList", "this is not a property list", false, white})),
    BuildParamName());

TEST_P(App, ToggleSwitchesTheFlagAndKeepsEverythingElse)
{
    root.writeSettings(openEntry("maybe") + redRecord + "<key>other</key><integer>7</integer>");
    auto app = launch();
    struct Step {
        const char* flag;
        const char* left;
        bool saveEnabled;
    };
    for (const Step& step : {Step{"on", "TurnOff", true}, Step{"off", "TurnOn", false}, Step{"on", "TurnOff", true}}) {
        json screen = (app->send(leftButton), app->send("screen"));
        EXPECT_EQ(screen["left"]["title"], step.left);
        EXPECT_EQ(screen["right"]["enabled"], step.saveEnabled);
        json settings = settingsOf(root);
        EXPECT_EQ(settings["open"], step.flag);
        EXPECT_EQ(settings["saveColor"], json({"UIDeviceRGBColorSpace", "1", "0", "0", "1"}));
        EXPECT_EQ(settings["other"], 7);
        EXPECT_TRUE(screen["alert"].is_null());
    }
    EXPECT_TRUE(colourLines(app->log()).empty()) << "the toggle does not touch the picker";
}

TEST_P(App, SavingTheStoredRedStoresItAgainAndConfirms)
{
    root.writeSettings(openEntry("on") + recordEntry({"x", "1", "0", "0", "1"}) + "<key>other</key><string>kept</string>");
    auto app = launch();
    app->send(saveButton);
    json settings = settingsOf(root);
    EXPECT_EQ(settings["saveColor"], json({"UIDeviceRGBColorSpace", "1", "0", "0", "1"}));
    EXPECT_EQ(settings["open"], "on");
    EXPECT_EQ(settings["other"], "kept");
    EXPECT_EQ(app->send("screen")["alert"], (json{{"title", "Good"}, {"message", confirmation}, {"buttons", {"get it"}}}));
    EXPECT_TRUE(app->send("alert tap 0")["alert"].is_null());
    EXPECT_EQ(app->finish(), 0) << app->log();
}

// "1e50" reads as an infinite float; Save must write it so that it reads back as that
// infinity again, save after save.
TEST_P(App, AnInfiniteComponentSurvivesSaveAfterSave)
{
    root.writeSettings(openEntry("on") + recordEntry({"x", "1e50", "0.5", "-1e50", "1"}));
    const json expected = {"UIDeviceRGBColorSpace", "1e999", "0.5", "-1e999", "1"};
    for (int save = 1; save <= 2; save++) {
        auto app = launch();
        app->send(saveButton);
        EXPECT_EQ(settingsOf(root)["saveColor"], expected) << "save " << save;
        EXPECT_EQ(app->finish(), 0) << app->log();
    }
}

TEST_P(App, SavingTheStartUpWhiteStoresARecordNoReaderUses)
{
    auto app = launch();
    app->send(leftButton);
    app->send(saveButton);
    EXPECT_EQ(settingsOf(root)["saveColor"], json({"UIDeviceWhiteColorSpace", "1", "1"}));
    EXPECT_EQ(app->send("screen")["alert"]["title"], "Good");
    auto [colour, status] =
        runCommand(tintsimOn(root) + " settings color");
    EXPECT_EQ(json::parse(colour)["color"], nullptr);
}

TEST_P(App, WithTheFileGoneNeitherActionWritesAnything)
{
    root.writeSettings(openEntry("on"));
    auto app = launch();
    std::filesystem::remove(root.settingsPath());
    app->send(saveButton);
    EXPECT_TRUE(app->send("screen")["alert"].is_null()) << "no confirmation for a save that wrote nothing";
    app->send(leftButton);
    json screen = app->send("screen");
    EXPECT_EQ(screen["left"]["title"], "TurnOff") << "a missing flag counts as not on";
    EXPECT_FALSE(std::filesystem::exists(root.settingsPath()));
}

TEST_P(App, EveryPickerChangeIsLoggedOnceAndOnlySaveWritesIt)
{
    auto app = launch();
    std::string before = bytesOf(root.settingsPath());
    app->send("picker swatch 0");
    app->send("picker swatch 4");
    app->send("picker old");
    json picker = app->send("picker");
    EXPECT_EQ(picker["selected"]["id"], picker["old"]["id"]) << "the comparison gives back the old colour object";
    json frame = picker["frame"];
    // A drag across the wheel: a touch down, three moves and a touch up.
    double x = frame[0].get<double>() + 160, y = frame[1].get<double>() + 64 + 150;
    app->send("drag " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 30) + " " +
              std::to_string(y + 20) + " 3");
    EXPECT_EQ(bytesOf(root.settingsPath()), before);
    EXPECT_EQ(app->finish(), 0);

    std::vector<std::string> lines = colourLines(app->log());
    ASSERT_EQ(lines.size(), 3u + 5u) << app->log();
    EXPECT_EQ(lines[0], "{1.000, 0.000, 0.000, 1.000}");
    EXPECT_EQ(lines[1], "{0.000, 0.000, 1.000, 1.000}");
    EXPECT_EQ(lines[2], "{1.000, 1.000}");
    for (std::size_t i = 3; i < lines.size(); i++)
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 3) << lines[i];
}

TEST_P(App, ComingBackFromTheBackgroundDoesNotReadTheFileAgain)
{
    root.writeSettings(openEntry("on"));
    auto app = launch();
    root.writeSettings(openEntry("off"));
    app->send("background");
    app->send("foreground");
    EXPECT_EQ(app->send("screen")["left"]["title"], "TurnOff");
}

INSTANTIATE_TEST_SUITE_P(Builds, App, everyBuild(), BuildParamName());

// One build's app walks the road of a change (a swatch, a drag across the wheel, Save and
// its confirmation); gives the screen it ends on and the file it wrote.
struct Road {
    std::string screen, file;
    json pickerFrame;  // in points
};

Road walkTheRoad(Build build)
{
    SCOPED_TRACE(buildName(build));
    DeviceRoot root(build);
    root.install();
    root.writeSettings(openEntry("on") + redRecord);
    DeviceSession app("quartzkeytints", root);
    app.send("picker swatch 2");
    json frame = app.send("picker")["frame"];
    json pickerFrame = frame;
    double x = frame[0].get<double>() + 160, y = frame[1].get<double>() + 64 + 150;
    app.send("drag " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 30) + " " +
             std::to_string(y + 20) + " 3");
    app.send(saveButton);
    EXPECT_EQ(app.send("screen")["alert"]["message"], confirmation);
    std::string path = (root.path() / "screen.png").string();
    EXPECT_EQ(app.send("screenshot " + path)["screenshot"], path);
    EXPECT_EQ(app.finish(), 0) << app.log();
    return {bytesOf(path), bytesOf(root.settingsPath()), pickerFrame};
}

// The numbers of a file's text, and the text between them.
std::pair<std::vector<double>, std::string> numbersOf(const std::string& text)
{
    static const std::regex number(R"(-?[0-9]+\.[0-9]+(e-?[0-9]+)?)");
    std::vector<double> values;
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it)
        values.push_back(std::strtod(it->str().c_str(), nullptr));
    return {values, std::regex_replace(text, number, "#")};
}

// A 32-bit build holds the colour in single precision: its file has the simulated build's
// numbers rounded to floats, and nothing else differs.
void expectSameFileInSinglePrecision(const std::string& expected, const std::string& actual)
{
    auto [wide, wideText] = numbersOf(expected);
    auto [narrow, narrowText] = numbersOf(actual);
    EXPECT_EQ(wideText, narrowText);
    ASSERT_EQ(wide.size(), narrow.size());
    for (std::size_t i = 0; i < wide.size(); i++)
        EXPECT_EQ(narrow[i], static_cast<double>(static_cast<float>(wide[i]))) << "number " << i;
}

// The pixels of a 32-bit build's screen differ from the simulated build's only inside the
// colour picker, whose wheel and sliders are drawn from single-precision geometry, and there
// by no more than anti-aliasing shifts.
void expectSameScreenButThePickersEdges(const std::string& expectedPng, const std::string& actualPng,
                                        const json& pickerFrame)
{
    auto decode = [](const std::string& bytes) {
        struct Reader {
            const std::string& bytes;
            std::size_t at = 0;
        } reader{bytes};
        return cairo_image_surface_create_from_png_stream(
            [](void* closure, unsigned char* data, unsigned int length) {
                auto* r = static_cast<Reader*>(closure);
                if (r->bytes.size() - r->at < length)
                    return CAIRO_STATUS_READ_ERROR;
                std::copy_n(r->bytes.data() + r->at, length, data);
                r->at += length;
                return CAIRO_STATUS_SUCCESS;
            },
            &reader);
    };
    cairo_surface_t* a = decode(expectedPng);
    cairo_surface_t* b = decode(actualPng);
    ASSERT_EQ(cairo_surface_status(a), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_surface_status(b), CAIRO_STATUS_SUCCESS);
    int width = cairo_image_surface_get_width(a), height = cairo_image_surface_get_height(a);
    ASSERT_EQ(width, cairo_image_surface_get_width(b));
    ASSERT_EQ(height, cairo_image_surface_get_height(b));
    // The picker's frame is in its superview, which lies under the 64-point bars.
    const int scale = 2, bars = 64;
    int left = pickerFrame[0].get<int>() * scale, top = (pickerFrame[1].get<int>() + bars) * scale;
    int right = left + pickerFrame[2].get<int>() * scale, bottom = top + pickerFrame[3].get<int>() * scale;
    int outside = 0, largest = 0;
    for (int y = 0; y < height; y++) {
        auto* rowA = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a));
        auto* rowB = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b));
        for (int x = 0; x < width; x++) {
            if (rowA[x] == rowB[x])
                continue;
            if (x < left || x >= right || y < top || y >= bottom)
                outside++;
            for (int shift = 0; shift < 32; shift += 8)
                largest = std::max(largest, std::abs(int((rowA[x] >> shift) & 0xff) - int((rowB[x] >> shift) & 0xff)));
        }
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    EXPECT_EQ(outside, 0) << "pixels outside the picker differ";
    EXPECT_LE(largest, 16) << "a channel differs by more than anti-aliasing explains";
}

// Every 64-bit phone build's app ends on the simulated build's pixels and file, byte for byte;
// a 32-bit one, where single precision makes it differ.
class SameRoad : public ::testing::TestWithParam<Build> {};

TEST_P(SameRoad, TheAppDrawsTheSamePixelsAndWritesTheSameFile)
{
    Road expected = walkTheRoad(Build::Simulated);
    Road road = walkTheRoad(GetParam());
    ASSERT_FALSE(expected.screen.empty());
    if (is32Bit(GetParam())) {
        expectSameScreenButThePickersEdges(expected.screen, road.screen, road.pickerFrame);
        expectSameFileInSinglePrecision(expected.file, road.file);
        return;
    }
    EXPECT_TRUE(expected.screen == road.screen) << "the phone's app draws other pixels";
    EXPECT_EQ(expected.file, road.file);
}

INSTANTIATE_TEST_SUITE_P(EveryBuild, SameRoad,
                         ::testing::Values(Build::Phone, Build::PhoneRootless, Build::PhoneArmv7, Build::PhoneArmv7s,
                                           Build::PhoneArm64e),
                         BuildParamName());

}  // namespace
