// Colours: how they are made, described and handed to drawing.
#include <UIKit/UIKit.h>

#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// The class is looked up by name, so the tests build colours by sending messages, as outside code
// would; the C++ type UIColor serves only for space() and weak references.
Class colorClass()
{
    return objc_getClass("UIColor");
}

// The components go on as given, with no clamping here. The result is autoreleased, so a pool must
// be in scope and the caller must not release it.
id rgba(CGFloat r, CGFloat g, CGFloat b, CGFloat a)
{
    return msgSend<id>(colorClass(), SELECTOR("colorWithRed:green:blue:alpha:"), r, g, b, a);
}

// make is a plain function pointer, which a lambda without captures converts to. The colour is
// therefore built inside the test body, when the fixture's pool exists, and not while the cases
// are being registered.
struct DescriptionCase {
    const char* name;
    id (*make)();
    const char* expected;
    friend void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }
};

class ColorDescription : public ::testing::TestWithParam<DescriptionCase> {
protected:
    // As a fixture member the pool outlives the test body, so the autoreleased colour is still
    // alive while its description is compared.
    AutoreleasePool pool;
};

TEST_P(ColorDescription, IsTheSpaceLabelThenShortestComponents)
{
    EXPECT_EQ(NSDescription(GetParam().make()), GetParam().expected);
}

// The white, black and clear factories answer in the white space with two components, the RGB ones
// with four. FromFloat shows what "shortest" means: the float nearest 0.1, widened to double,
// needs 0.10000000149011612 to read back exactly, while the double 0.1 needs only 0.1.
INSTANTIATE_TEST_SUITE_P(
    Colors, ColorDescription,
    ::testing::Values(
        DescriptionCase{"Red", [] { return rgba(1, 0, 0, 1); }, "UIDeviceRGBColorSpace 1 0 0 1"},
        DescriptionCase{"White", [] { return msgSend<id>(colorClass(), SELECTOR("whiteColor")); },
                        "UIDeviceWhiteColorSpace 1 1"},
        DescriptionCase{"Black", [] { return msgSend<id>(colorClass(), SELECTOR("blackColor")); },
                        "UIDeviceWhiteColorSpace 0 1"},
        DescriptionCase{"Clear", [] { return msgSend<id>(colorClass(), SELECTOR("clearColor")); },
                        "UIDeviceWhiteColorSpace 0 0"},
        DescriptionCase{"Grey", [] { return msgSend<id>(colorClass(), SELECTOR("colorWithWhite:alpha:"), 0.5, 0.25); },
                        "UIDeviceWhiteColorSpace 0.5 0.25"},
        DescriptionCase{"Unclamped", [] { return rgba(2, -1, 0, 1); }, "UIDeviceRGBColorSpace 2 -1 0 1"},
        DescriptionCase{"Tenth", [] { return rgba(0.1, 0.2, 0.3, 0.5); }, "UIDeviceRGBColorSpace 0.1 0.2 0.3 0.5"},
        DescriptionCase{"Tiny", [] { return rgba(1e-7, 0, 0, 1); }, "UIDeviceRGBColorSpace 1e-07 0 0 1"},
        DescriptionCase{"FromFloat", [] { return rgba(static_cast<float>(0.1), 0, 0, 1); },
                        "UIDeviceRGBColorSpace 0.10000000149011612 0 0 1"},
        DescriptionCase{"Initialised",
                        [] {
                            // alloc and init give an owned object, unlike the factories, so it is
                            // autoreleased to match what the other cases return.
                            id color = msgSend<id>(msgSend<id>(colorClass(), SELECTOR("alloc")),
                                                   SELECTOR("initWithRed:green:blue:alpha:"), 0.0, 0.5, 1.0, 1.0);
                            return objc_autorelease(color);
                        },
                        "UIDeviceRGBColorSpace 0 0.5 1 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings record splits the description at spaces and reads each item with the
// string's floatValue: every component must read back as itself, infinities included.
TEST(ColorDescription, ComponentsReadBackAsWritten)
{
    AutoreleasePool pool;
    // The list reaches the edges of both types: 1e50 is too large for a float and becomes infinity
    // there, and 5e-324 is the smallest positive double and becomes a float zero.
    const double values[] = {0.1, 1e-7, 2.0, -1.0, 0.3333333333333333, 123456.789, 1e50, -1e-300,
                             static_cast<double>(0.1f), INFINITY, -INFINITY, 5e-324};
    for (double value : values) {
        std::string text = NSDescription(rgba(value, 0, 0, 1));
        // Cuts out the text between the first and second space. In "UIDeviceRGBColorSpace 0.1 0 0
        // 1" these are at 21 and 25, so three characters are taken from 22.
        std::string red = text.substr(text.find(' ') + 1, text.find(' ', text.find(' ') + 1) - text.find(' ') - 1);
        // Both comparisons are exact, with no tolerance: one lost digit in the text fails the
        // test.
        EXPECT_EQ(NSStringDoubleValue(red), value) << text;
        EXPECT_EQ(NSStringFloatValue(red), static_cast<float>(value)) << text;
    }
    // Infinity is written as a number too large for a double, so an ordinary number parser
    // overflows back to infinity.
    EXPECT_EQ(NSDescription(rgba(INFINITY, -INFINITY, 0, 1)), "UIDeviceRGBColorSpace 1e999 -1e999 0 1");
    // NaN has no text that reads back as NaN; it is written as such and reads as 0.
    EXPECT_EQ(NSDescription(rgba(NAN, 0, 0, 1)), "UIDeviceRGBColorSpace nan 0 0 1");
}

TEST(Color, ComponentsComeBackUnclampedThroughEveryAccessor)
{
    AutoreleasePool pool;
    id color = rgba(2, -1, 0.25, 0.5);
    CGFloat r = 0, g = 0, b = 0, a = 0;
    EXPECT_TRUE(msgSend<BOOL>(color, SELECTOR("getRed:green:blue:alpha:"), &r, &g, &b, &a));
    EXPECT_EQ(r, 2);
    EXPECT_EQ(g, -1);
    EXPECT_EQ(b, 0.25);
    EXPECT_EQ(a, 0.5);
    EXPECT_TRUE(msgSend<BOOL>(color, SELECTOR("getRed:green:blue:alpha:"), &r, static_cast<CGFloat*>(nullptr),
                              static_cast<CGFloat*>(nullptr), static_cast<CGFloat*>(nullptr)))
        << "missing out-parameters are skipped";

    CGColorRef cg = msgSend<CGColorRef>(color, SELECTOR("CGColor"));
    ASSERT_NE(cg, nullptr);
    // The count includes alpha. It is asserted, not just expected, because the next lines read the
    // component array.
    ASSERT_EQ(CGColorGetNumberOfComponents(cg), 4u);
    EXPECT_EQ(CGColorGetComponents(cg)[0], 2);
    EXPECT_EQ(CGColorGetAlpha(cg), 0.5);

    id white = msgSend<id>(colorClass(), SELECTOR("whiteColor"));
    // White has a single brightness value, which must be spread over red, green and blue when RGB
    // is asked for.
    EXPECT_TRUE(msgSend<BOOL>(white, SELECTOR("getRed:green:blue:alpha:"), &r, &g, &b, &a));
    EXPECT_EQ((std::array{r, g, b, a}), (std::array<CGFloat, 4>{1, 1, 1, 1}));
    EXPECT_EQ(CGColorGetNumberOfComponents(msgSend<CGColorRef>(white, SELECTOR("CGColor"))), 2u);
    EXPECT_EQ(objc_cast<UIColor>(white)->space(), UIColor::Space::White);
}

TEST(Color, EqualityComparesSpaceAndComponents)
{
    AutoreleasePool pool;
    EXPECT_TRUE(msgSend<BOOL>(rgba(1, 0, 0, 1), SELECTOR("isEqual:"), rgba(1, 0, 0, 1)));
    EXPECT_FALSE(msgSend<BOOL>(rgba(1, 0, 0, 1), SELECTOR("isEqual:"), rgba(1, 0, 0, 0.5)));
    // The two look alike on screen, but one is in the white space and the other in RGB, so they
    // are not equal.
    EXPECT_FALSE(msgSend<BOOL>(msgSend<id>(colorClass(), SELECTOR("whiteColor")), SELECTOR("isEqual:"),
                               rgba(1, 1, 1, 1)));
    EXPECT_FALSE(msgSend<BOOL>(rgba(1, 0, 0, 1), SELECTOR("isEqual:"), nullptr));
}

TEST(Color, FactoriesHandOutAutoreleasedColours)
{
    // Declared outside the inner scope so that it can be read after the pool has gone. Nothing
    // else holds the colour, so a factory that kept an extra reference would leave weak set.
    WeakRef<UIColor> weak;
    {
        AutoreleasePool pool;
        weak = objc_cast<UIColor>(rgba(1, 0, 0, 1));
        EXPECT_TRUE(weak.get());
    }
    EXPECT_FALSE(weak.get());
}

TEST(Color, CGColorFunctionsAndSendsToNoColourYieldZero)
{
    EXPECT_EQ(CGColorGetNumberOfComponents(nullptr), 0u);
    EXPECT_EQ(CGColorGetComponents(nullptr), nullptr);
    EXPECT_EQ(CGColorGetAlpha(nullptr), 0.0);
    id none = nullptr;
    EXPECT_EQ(msgSend<CGColorRef>(none, SELECTOR("CGColor")), nullptr);
    // The 7 is a marker: a send to null returns NO and must leave the out-parameters as they were.
    CGFloat r = 7;
    EXPECT_FALSE(msgSend<BOOL>(none, SELECTOR("getRed:green:blue:alpha:"), &r, &r, &r, &r));
    EXPECT_EQ(r, 7);
    EXPECT_EQ(NSDescription(none), "(null)");
}

}  // namespace
