// The Control Center panel and the HUD take the saved colour at each layout.
#include "Builds.h"
#include "DeviceSession.h"

#include <gtest/gtest.h>

using namespace testing_support;
using nlohmann::json;

namespace {

struct PanelCase {
    const char* title;
    friend void PrintTo(const PanelCase& c, std::ostream* out) { *out << c.title; }
    std::string settings;
    json background;  // after a layout pass on a panel that had none
};

const std::string on = openEntry("on");
std::string record(std::vector<std::string> items)
{
    return recordEntry(items);
}

// A record's numbers are read as floats on every build, and reach
// colorWithRed:green:blue:alpha: as those single-precision values (on 32-bit ARM, where
// CGFloat is a float, without widening).
json singlePrecision(const json& components)
{
    if (!components.is_array())
        return components;
    json single = json::array();
    for (const json& c : components)
        single.push_back(static_cast<double>(static_cast<float>(c.get<double>())));
    return single;
}

class PanelTint : public ::testing::TestWithParam<std::tuple<Build, PanelCase>> {
protected:
    void SetUp() override { root.install(); }
    DeviceRoot root{std::get<0>(GetParam())};
};

TEST_P(PanelTint, BothPanelsTakeTheColourBeforeTheirOwnLayout)
{
    const PanelCase& c = std::get<1>(GetParam());
    json background = singlePrecision(c.background);
    root.writeSettings(c.settings);
    DeviceSession sb("SpringBoard", root);
    for (const char* panel : {"cc", "hud"}) {
        SCOPED_TRACE(panel);
        json layout = sb.send(std::string(panel) + " layout");
        EXPECT_EQ(layout["background"], background);
        EXPECT_EQ(layout["backgroundBeforeOwnLayout"], background);
        EXPECT_EQ(sb.send(std::string(panel) + " background")["background"], background);
    }
    EXPECT_EQ(sb.finish(), 0) << sb.log();
}

INSTANTIATE_TEST_SUITE_P(
    Records, PanelTint,
    ::testing::Combine(everyBuild(), ::testing::Values(
        PanelCase{"OpaqueRed", on + record({"UIDeviceRGBColorSpace", "1", "0", "0", "1"}), {1, 0, 0, 1}},
        PanelCase{"Tenths", on + record({"x", "0.1", "0.2", "0.3", "0.4"}), {0.1, 0.2, 0.3, 0.4}},
        PanelCase{"LabelIsIgnored", on + record({"anything at all", "1", "0", "0", "1"}), {1, 0, 0, 1}},
        PanelCase{"Unclamped", on + record({"x", "0.5abc", "", "-1", "2"}), {0.5, 0, -1, 2}},
        PanelCase{"NoNumbers", on + record({"x", "red", "green", "blue", "alpha"}), {0, 0, 0, 0}},
        PanelCase{"FourItems", on + record({"x", "1", "0", "0"}), nullptr},
        PanelCase{"SixItems", on + record({"x", "1", "0", "0", "1", "1"}), nullptr},
        PanelCase{"NotAnArray", on + "<key>saveColor</key><string>1 0 0 1</string>", nullptr},
        PanelCase{"NumbersAsItems",
                  on + "<key>saveColor</key><array><string>x</string><real>0.25</real><integer>1</integer>"
                       "<date>2020-01-01T00:00:00Z</date><string>1</string></array>",
                  {0.25, 1, 0, 1}},
        PanelCase{"Off", openEntry("off") + record({"x", "1", "0", "0", "1"}), nullptr})),
    BuildParamName());

class PanelTintLifetime : public ::testing::TestWithParam<Build> {};

TEST_P(PanelTintLifetime, AColourOnceSetStaysWhenTheFeatureGoesOff)
{
    DeviceRoot root(GetParam());
    root.install();
    root.writeSettings(on + record({"x", "0", "1", "0", "1"}));
    DeviceSession sb("SpringBoard", root);
    sb.send("cc layout");
    sb.send("hud set-background 0.2 0.2 0.2 1");
    root.writeSettings(openEntry("off") + record({"x", "1", "0", "0", "1"}));
    EXPECT_EQ(sb.send("cc layout")["background"], json({0, 1, 0, 1}));
    EXPECT_EQ(sb.send("hud layout")["background"], json({0.2, 0.2, 0.2, 1}));
    std::filesystem::remove(root.settingsPath());
    EXPECT_EQ(sb.send("cc layout")["background"], json({0, 1, 0, 1}));
    EXPECT_EQ(sb.finish(), 0) << sb.log();
}

INSTANTIATE_TEST_SUITE_P(Builds, PanelTintLifetime, everyBuild(), BuildParamName());

}  // namespace
