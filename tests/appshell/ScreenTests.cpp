// The main screen and the device, asked through the runtime as an application asks.
#include <UIKit/UIKit.h>

#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Asks UIScreen and UIDevice for their values by sending messages looked up by class and selector
// name, so the answers come through the runtime and not from direct C++ calls. The screen test
// checks fixed geometry and that one shared object comes back. The device test runs once per table
// row: its fixture puts the row's setting in an environment variable, the body reads the idiom and
// model, and the fixture then restores the variable.
TEST(Screen, IsOneObjectWithTheDevicesGeometry)
{
    id screen = msgSend<id>(objc_getClass("UIScreen"), SELECTOR("mainScreen"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen, msgSend<id>(objc_getClass("UIScreen"), SELECTOR("mainScreen")));
    EXPECT_EQ(msgSend<CGRect>(screen, SELECTOR("bounds")), CGRectMake(0, 0, 320, 568));
    // The application frame starts 20 points down and loses the same 20 in height: 568 - 20 = 548.
    EXPECT_EQ(msgSend<CGRect>(screen, SELECTOR("applicationFrame")), CGRectMake(0, 20, 320, 548));
    EXPECT_EQ(msgSend<CGFloat>(screen, SELECTOR("scale")), 2.0);
    // Shared objects survive any number of releases by careless callers.
    objc_release(screen);
    EXPECT_EQ(msgSend<CGRect>(screen, SELECTOR("bounds")), CGRectMake(0, 0, 320, 568));
}

struct IdiomCase {
    const char* name;
    // An empty optional removes the variable, while "" sets it to empty text; the table tests
    // both.
    std::optional<std::string> setting;
    NSInteger idiom;
    const char* model;
    friend void PrintTo(const IdiomCase& c, std::ostream* out) { *out << c.name; }
};

class DeviceIdiom : public ::testing::TestWithParam<IdiomCase> {
protected:
    void SetUp() override
    {
        // The text is copied before the variable changes, because the pointer from getenv may not
        // survive setenv or unsetenv.
        if (const char* old = std::getenv("QKT_DEVICE_IDIOM"))
            m_saved = old;
        if (GetParam().setting)
            setenv("QKT_DEVICE_IDIOM", GetParam().setting->c_str(), 1);
        else
            unsetenv("QKT_DEVICE_IDIOM");
    }
    void TearDown() override
    {
        // No saved value means the variable was not set before, so it is removed again and not
        // left empty.
        if (m_saved)
            setenv("QKT_DEVICE_IDIOM", m_saved->c_str(), 1);
        else
            unsetenv("QKT_DEVICE_IDIOM");
    }
    AutoreleasePool pool;

private:
    std::optional<std::string> m_saved;
};

TEST_P(DeviceIdiom, FollowsTheSimulatorsSetting)
{
    id device = msgSend<id>(objc_getClass("UIDevice"), SELECTOR("currentDevice"));
    ASSERT_TRUE(class_respondsToSelector(object_getClass(device), SELECTOR("userInterfaceIdiom")));
    EXPECT_EQ(msgSend<NSInteger>(device, SELECTOR("userInterfaceIdiom")), GetParam().idiom);
    EXPECT_EQ(NSStringValue(msgSend<id>(device, SELECTOR("model"))), GetParam().model);
}

// The match is exact: "pad" alone gives idiom 1, while "PAD" and "pad " fall back to the phone's
// 0. The lambda puts each row's name in its test's name, so names must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(Settings, DeviceIdiom,
                         ::testing::Values(IdiomCase{"unset", std::nullopt, 0, "iPhone"},
                                           IdiomCase{"pad", "pad", 1, "iPad"},
                                           IdiomCase{"phone", "phone", 0, "iPhone"},
                                           IdiomCase{"capitals", "PAD", 0, "iPhone"},
                                           IdiomCase{"empty", "", 0, "iPhone"},
                                           IdiomCase{"trailingSpace", "pad ", 0, "iPhone"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
