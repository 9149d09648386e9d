/*
 * Checks string behaviour through free functions that take C text and through messages sent to
 * NSString objects, expecting the same answers where both exist. Float parsing is driven by a
 * parameter table; length, splitting and equality use local rows or direct calls. The temporary
 * objects are autoreleased, so each test opens its pool before making the first one.
 */
#include "FoundationTestSupport.h"

#include <bit>
#include <cmath>
#include <limits>

using namespace foundation_test;

namespace {

struct FloatRow {
    const char* text;
    float expected;
};

class FloatValueTest : public ::testing::TestWithParam<FloatRow> {};

TEST_P(FloatValueTest, ReadsTheLongestLeadingDecimalNumber)
{
    const FloatRow& row = GetParam();
    float direct = NSStringFloatValue(row.text);
    AutoreleasePool pool;
    float sent = msgSend<float>(NSString::make(row.text).autorelease(), SELECTOR("floatValue"));
    // EXPECT_FLOAT_EQ tolerates a few units of rounding and would take the largest finite float
    // for infinity, so infinities are compared exactly.
    if (std::isinf(row.expected)) {
        EXPECT_EQ(direct, row.expected);
    } else {
        EXPECT_FLOAT_EQ(direct, row.expected);
    }
    // Comparing bits also tells 0 from -0, which == treats as equal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sent), std::bit_cast<std::uint32_t>(direct));
}

constexpr float inf = std::numeric_limits<float>::infinity();

// Parsing stops where the number stops making sense: "1E+2x" gives 100, "1e+" gives 1 because an
// exponent without digits is not taken, and "0x10" gives the 0 before the x. The words inf and nan
// are not numbers here. "1e39" is beyond the float range and becomes infinity, while "1e-50" is
// too small and becomes 0.
INSTANTIATE_TEST_SUITE_P(Table, FloatValueTest,
                         ::testing::Values(FloatRow{"1", 1}, FloatRow{"0.5", 0.5f}, FloatRow{"  \t\n0.25", 0.25f},
                                           FloatRow{"0.5abc", 0.5f}, FloatRow{"", 0}, FloatRow{"abc", 0},
                                           FloatRow{"-1", -1}, FloatRow{"+2", 2}, FloatRow{"2", 2},
                                           FloatRow{".5", 0.5f}, FloatRow{"5.", 5}, FloatRow{"-.5e-1", -0.05f},
                                           FloatRow{"1e3", 1000}, FloatRow{"1E+2x", 100}, FloatRow{"1e", 1},
                                           FloatRow{"1e+", 1}, FloatRow{"2.5e-x", 2.5f}, FloatRow{"0x10", 0},
                                           FloatRow{"inf", 0}, FloatRow{"-infinity", 0}, FloatRow{"nan", 0},
                                           FloatRow{"1,5", 1}, FloatRow{"00012", 12}, FloatRow{"- 1", 0},
                                           FloatRow{".", 0}, FloatRow{"+-1", 0},
                                           FloatRow{"0.1000000000000000000000000000001", 0.1f},
                                           FloatRow{"1e39", inf}, FloatRow{"-1e400", -inf}, FloatRow{"1e-50", 0},
                                           FloatRow{"0e999999999999", 0},
                                           FloatRow{"\xEF\xBC\x91", 0}));  // a full-width digit one

TEST(NSStringTest, LengthCountsUTF16Units)
{
    // The caf\xC3\xA9 row has five bytes but four units, and the four-byte emoji needs a surrogate
    // pair, so two. The literal "\xFF" "a" is split because a hex escape would otherwise take the
    // a as another digit.
    struct Row {
        const char* text;
        std::size_t units;
    } rows[] = {
        {"", 0}, {"abc", 3}, {"caf\xC3\xA9", 4}, {"\xE6\x97\xA5\xE6\x9C\xAC", 2}, {"\xF0\x9F\x98\x80", 2},
        {"\xFF" "a", 2}, {"\xE6\x97", 2},  // broken sequences count a unit per byte
    };
    AutoreleasePool pool;
    for (const Row& row : rows) {
        EXPECT_EQ(NSStringLength(row.text), row.units) << row.text;
        EXPECT_EQ(msgSend<NSUInteger>(NSString::make(row.text).autorelease(), SELECTOR("length")), row.units);
    }
}

TEST(NSStringTest, ComponentsSeparatedByString)
{
    // A part stands on both sides of each separator, even when it is empty: "a--b--" gives a, b
    // and an empty part. Empty text gives one empty part, and an empty separator leaves the text
    // whole.
    struct Row {
        const char* text;
        const char* separator;
        std::vector<std::string> parts;
    } rows[] = {
        {"UIDeviceRGBColorSpace 1 0 0 1", " ", {"UIDeviceRGBColorSpace", "1", "0", "0", "1"}},
        {"a  b", " ", {"a", "", "b"}},
        {" a ", " ", {"", "a", ""}},
        {"", " ", {""}},
        {"abc", "", {"abc"}},
        {"a--b--", "--", {"a", "b", ""}},
    };
    AutoreleasePool pool;
    for (const Row& row : rows) {
        id array = msgSend<id>(NSString::make(row.text).autorelease(), SELECTOR("componentsSeparatedByString:"),
                               NSString::make(row.separator).autorelease());
        ASSERT_TRUE(object_isKindOfClass(array, objc_getClass("NSArray")));
        std::vector<std::string> parts;
        for (const auto& item : objc_cast<NSArray>(array)->objects)
            parts.push_back(NSStringValue(item.get()));
        EXPECT_EQ(parts, row.parts) << '"' << row.text << "\" by \"" << row.separator << '"';
    }
}

TEST(NSStringTest, EqualityAndUTF8String)
{
    AutoreleasePool pool;
    id on = NSString::make("on").autorelease();
    EXPECT_TRUE(msgSend<BOOL>(on, SELECTOR("isEqualToString:"), NSString::make("on").autorelease()));
    EXPECT_FALSE(msgSend<BOOL>(on, SELECTOR("isEqualToString:"), NSString::make("On").autorelease()));
    EXPECT_FALSE(msgSend<BOOL>(on, SELECTOR("isEqualToString:"), NSString::make(" on").autorelease()));
    // An object of another class, and null below, must compare as unequal rather than fail.
    EXPECT_FALSE(msgSend<BOOL>(on, SELECTOR("isEqualToString:"), NSNumber::makeInteger(1).autorelease()));
    EXPECT_FALSE(msgSend<BOOL>(on, SELECTOR("isEqualToString:"), static_cast<id>(nullptr)));
    EXPECT_STREQ(msgSend<const char*>(on, SELECTOR("UTF8String")), "on");
    // This message goes to the class object instead of an instance.
    id made = msgSend<id>(objc_getClass("NSString"), SELECTOR("stringWithUTF8String:"), "made");
    EXPECT_EQ(NSStringValue(made), "made");
    EXPECT_EQ(NSDescription(made), "made");
}

}  // namespace
