// The app host, driven over the automation protocol as any script would drive an
// application: start-up order, the bar and its buttons, touches, alerts, the life
// cycle, screenshots, an application's own command, and bad commands.
#include <DeviceSession.h>

#include <UIKit/UIImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using testing_support::DeviceRoot;
using testing_support::DeviceSession;
using nlohmann::json;

// The messages of the log's lines, without the date and process prefix.
std::vector<std::string> messages(const std::string& log)
{
    std::vector<std::string> list;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        auto start = line.find("] ");
        list.push_back(start == std::string::npos ? line : line.substr(start + 2));
    }
    return list;
}

long countOf(const std::vector<std::string>& list, const std::string& prefix)
{
    return std::count_if(list.begin(), list.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

std::ptrdiff_t indexOf(const std::vector<std::string>& list, const std::string& message)
{
    auto it = std::find(list.begin(), list.end(), message);
    return it == list.end() ? -1 : it - list.begin();
}

class AppHost : public ::testing::Test {
protected:
    DeviceRoot root;
    DeviceSession app{"appshell_app", root};
};

TEST_F(AppHost, ScreenBuildsItsViewOnceAfterTheWindowIsShown)
{
    for (const char* command : {"screen", "tap 30 42", "tap 30 42", "drag 50 200 60 210", "background", "foreground"})
        app.send(command);
    EXPECT_EQ(app.finish(), 0);
    auto log = messages(app.log());
    EXPECT_EQ(countOf(log, "loadView"), 1) << app.log();
    auto loaded = indexOf(log, "loadView 1 key-and-visible=1 in-navigation=1");
    ASSERT_GE(loaded, 0) << app.log();
    EXPECT_LT(indexOf(log, "made key and visible"), loaded);
    EXPECT_EQ(indexOf(log, "didFinishLaunching options=none"), 0);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"delegate applicationWillTerminate:", "delegate released", "controller released"}));
}

TEST_F(AppHost, ScreenShowsTheTitleTheButtonsAndTheLayout)
{
    EXPECT_EQ(app.send("screen"), json::parse(R"({"title": "Shell", "window": true, "alert": null,
        "left": {"title": "Enable", "enabled": true, "style": 0},
        "right": {"title": "Save", "enabled": false, "style": 2}})"));
    json views = app.send("views")["views"];
    auto frameOf = [&](const std::string& cls) {
        for (auto& view : views)
            if (view["class"] == cls)
                return view["frame"];
        return json();
    };
    EXPECT_EQ(frameOf("UIWindow"), json::parse("[0, 0, 320, 568]"));
    EXPECT_EQ(frameOf("UINavigationBar"), json::parse("[0, 20, 320, 44]"));
    EXPECT_EQ(frameOf("TouchPad"), json::parse("[20, 164, 200, 200]"));
}

TEST_F(AppHost, BarButtonTapsSendTheirActionsOnceAndOnlyWhenEnabled)
{
    json tapped = app.send("tap 300 42")["tapped"];
    ASSERT_TRUE(tapped.is_string());
    EXPECT_EQ(tapped.get<std::string>().rfind("UINavigationBar-", 0), 0u);
    EXPECT_EQ(countOf(messages(app.log()), "save:"), 0);

    app.send("tap 30 42");
    json screen = app.send("screen");
    EXPECT_EQ(screen["left"]["title"], "Disable");
    EXPECT_EQ(screen["right"]["enabled"], true);
    EXPECT_EQ(countOf(messages(app.log()), "toggle"), 1);

    app.send("tap 300 42");
    EXPECT_EQ(countOf(messages(app.log()), "save: from the right button=1"), 1);
    EXPECT_EQ(app.send("screen")["alert"], json::parse(R"({"title": "Saved", "message": "All done",
        "buttons": ["OK", "Again"]})"));

    // While the alert shows, the bar gets no taps.
    app.send("tap 300 42");
    EXPECT_EQ(countOf(messages(app.log()), "save:"), 1);
    EXPECT_EQ(app.send("alert tap 1"), json::parse(R"({"alert": null})"));
    EXPECT_EQ(countOf(messages(app.log()), "alert clicked 1"), 1);
    EXPECT_EQ(app.finish(), 0);
}

TEST_F(AppHost, TouchesReachTheViewUnderThemInItsCoordinates)
{
    json tapped = app.send("tap 50 200")["tapped"];
    EXPECT_EQ(tapped.get<std::string>().rfind("TouchPad-", 0), 0u);
    EXPECT_EQ(app.send("drag 50 200 90 240 4"), json::parse(R"({"ok": true})"));
    EXPECT_EQ(app.send("tap -10 -10"), json::parse(R"({"tapped": null})"));
    EXPECT_EQ(app.finish(), 0);
    std::vector<std::string> pad;
    for (auto& m : messages(app.log()))
        if (m.rfind("pad ", 0) == 0)
            pad.push_back(m);
    EXPECT_EQ(pad, (std::vector<std::string>{"pad down 30 36", "pad up 30 36", "pad down 30 36", "pad moved 40 46",
                                             "pad moved 50 56", "pad moved 60 66", "pad moved 70 76", "pad up 70 76"}));
}

TEST_F(AppHost, GoneTargetIsAMessageToNone)
{
    json answer = app.send("stray-target");
    EXPECT_TRUE(answer["target"].is_string()) << answer;
    EXPECT_TRUE(answer["now"].is_null()) << answer;
    EXPECT_TRUE(app.send("tap 30 42")["tapped"].is_string());
    EXPECT_EQ(app.send("screen")["left"]["title"], "Enable");
    EXPECT_EQ(app.finish(), 0);
    auto log = messages(app.log());
    EXPECT_EQ(countOf(log, "stray toggle"), 0);
    EXPECT_EQ(countOf(log, "toggle"), 0);
}

struct LifeCycleCase {
    const char* delegate;
    std::vector<std::string> notifications;
    friend void PrintTo(const LifeCycleCase& c, std::ostream* out) { *out << c.delegate; }
};

class AppHostLifeCycle : public ::testing::TestWithParam<LifeCycleCase> {};

TEST_P(AppHostLifeCycle, BackgroundAndForegroundNotifyWhatTheDelegateAnswers)
{
    DeviceRoot root;
    DeviceSession app("appshell_app", root, {"--delegate", GetParam().delegate});
    for (const char* command : {"background", "background", "foreground", "foreground"})
        EXPECT_EQ(app.send(command), json::parse(R"({"ok": true})"));
    EXPECT_EQ(app.finish(), 0);
    std::vector<std::string> notifications;
    for (auto& m : messages(app.log()))
        if (m.rfind("delegate application", 0) == 0)
            notifications.push_back(m.substr(9));
    EXPECT_EQ(notifications, GetParam().notifications);
    EXPECT_EQ(app.log().find("unrecognized"), std::string::npos) << app.log();
}

INSTANTIATE_TEST_SUITE_P(
    Delegates, AppHostLifeCycle,
    ::testing::Values(LifeCycleCase{"AppDelegate",
                                    {"applicationDidBecomeActive:", "applicationWillResignActive:",
                                     "applicationDidEnterBackground:", "applicationWillEnterForeground:",
                                     "applicationDidBecomeActive:", "applicationWillTerminate:"}},
                      LifeCycleCase{"QuietDelegate",
                                    {"applicationDidBecomeActive:", "applicationDidEnterBackground:",
                                     "applicationDidBecomeActive:"}}),
    [](const auto& info) { return std::string(info.param.delegate); });

TEST(AppHostStart, MissingDelegateClassEndsWithStatusOne)
{
    DeviceRoot root;
    auto [output, status] = testing_support::runCommand(
        "QKT_DEVICE_ROOT='" + root.path().string() + "' '" + testing_support::deviceBin("appshell_app").string() +
        "' --script - --delegate NoSuchDelegate </dev/null 2>&1");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("no usable class named NoSuchDelegate"), std::string::npos) << output;
}

TEST_F(AppHost, ScreenshotShowsTheWindowAndTheAlertOverIt)
{
    auto path = (root.path() / "screen.png").string();
    EXPECT_EQ(app.send("screenshot " + path), json({{"screenshot", path}, {"size", {640, 1136}}}));
    auto image = UIImage::readPNG(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelAtPixel(240, 528), (UIImagePixel{51, 102, 204, 255}));  // the pad
    UIImagePixel bar = image->pixelAtPixel(200, 50);
    EXPECT_GT(bar.red, 240);

    app.send("tap 30 42");
    app.send("tap 300 42");
    app.send("screenshot " + path);
    image = UIImage::readPNG(path);
    ASSERT_TRUE(image);
    UIImagePixel dimmed = image->pixelAtPixel(200, 340);  // the pad, above the alert
    EXPECT_LT(dimmed.blue, 204 * 0.7);
    UIImagePixel box = image->pixelAtPixel(320, 568);
    EXPECT_GT(box.red, 230);
}

TEST_F(AppHost, BadCommandsAreErrorsAndTheScriptGoesOn)
{
    for (const char* command :
         {"tap", "tap 1", "tap a 2", "tap nan 2", "tap 1 inf", "drag 1 2 3", "drag 1 2 3 4 0", "drag 1 2 3 4 x",
          "alert", "alert tap 0", "alert poke 0", "screenshot", "screenshot /nonexistent-folder/screen.png", "fly"}) {
        json answer = app.send(command);
        EXPECT_TRUE(answer.contains("error")) << command << ": " << answer;
    }
    app.send("tap 30 42");
    app.send("tap 300 42");
    EXPECT_TRUE(app.send("alert tap 2").contains("error"));
    EXPECT_TRUE(app.send("alert tap -1").contains("error"));
    EXPECT_FALSE(app.send("screen")["alert"].is_null());
    EXPECT_EQ(app.finish(), 1);
}

}  // namespace
