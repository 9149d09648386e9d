// Colours from hexadecimal digits, and the short text of a colour for the log.
#include "PickerTestSupport.h"

#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_view_literals;

// Hex parsing and log text are checked through tables of cases, and each table test compares the
// helpers from the support header with the same message sent directly. The direct send matters
// because logString turns a null answer into an empty string, so only the raw result shows that
// nothing was returned. Fixtures keep an autorelease pool open around each case. The last test
// switches the locale of the whole process, then puts back the one it saved.
Class utilities()
{
    return colorUtilities();
}

// ---- hexadecimal digits ------------------------------------------------------------

struct HexCase {
    const char* name;
    // Carries its own length, so the NulInside case reaches the parser as six bytes; a plain C
    // string would end after "D1".
    std::string_view text;
    std::optional<std::array<int, 3>> channels;  // none: the text is rejected
    // GoogleTest finds this by argument lookup and prints the case's name in place of its raw
    // bytes.
    friend void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }
};

class HexColor : public ::testing::TestWithParam<HexCase> {
protected:
    // Being a fixture member, the pool outlives the test body, so autoreleased strings and colours
    // stay valid until the last check.
    AutoreleasePool pool;
};

// Compares exactly, with no tolerance: 0x58 is 88, so red must equal 88 / 255.0 to the last bit. A
// parser that rounds on the way fails here.
void expectChannels(UIColor* color, const std::array<int, 3>& channels)
{
    // A failed ASSERT leaves only this helper, which keeps the null pointer from being used below;
    // the calling test carries on.
    ASSERT_TRUE(color);
    EXPECT_EQ(color->space(), UIColor::Space::RGB);
    EXPECT_EQ(color->red(), channels[0] / 255.0);
    EXPECT_EQ(color->green(), channels[1] / 255.0);
    EXPECT_EQ(color->blue(), channels[2] / 255.0);
    EXPECT_EQ(color->alpha(), 1.0);
}

TEST_P(HexColor, GivesEachPairOver255OrNone)
{
    const HexCase& c = GetParam();
    Ref<UIColor> made = colorFromHex(c.text);
    id text = NSString::make(c.text).autorelease();
    id sent = msgSend<id>(utilities(), SELECTOR("colorWithHexString:"), text);
    // Rejected texts end here, because the optional is empty and must not be dereferenced below.
    if (!c.channels) {
        EXPECT_FALSE(made);
        EXPECT_EQ(sent, nullptr);
        return;
    }
    expectChannels(made.get(), *c.channels);
    expectChannels(objc_cast<UIColor>(sent), *c.channels);
}

// The lambda's result becomes part of each test's name, so names must be unique and made of
// letters, digits or underscores. SixBytesOfUTF8 is three two-byte characters: a check that counts
// bytes sees the right length, and only the digit check can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Texts, HexColor,
    ::testing::Values(HexCase{"Upper", "5856D6", std::array{0x58, 0x56, 0xD6}},
                      HexCase{"Lower", "1ad6fd", std::array{0x1A, 0xD6, 0xFD}},
                      HexCase{"Mixed", "1D62f0", std::array{0x1D, 0x62, 0xF0}},
                      HexCase{"Black", "000000", std::array{0, 0, 0}},
                      HexCase{"White", "FFFFFF", std::array{255, 255, 255}},
                      HexCase{"Empty", "", std::nullopt},
                      HexCase{"Five", "D1EEF", std::nullopt},
                      HexCase{"Seven", "D1EEFC0", std::nullopt},
                      HexCase{"Eight", "D1EEFCFF", std::nullopt},
                      // A prefix is not a digit, even when the length comes out at six.
                      HexCase{"HashPrefixed", "#D1EEFC", std::nullopt},
                      HexCase{"HashOfSix", "#D1EEF", std::nullopt},
                      HexCase{"ZeroXOfSix", "0xD1EE", std::nullopt},
                      HexCase{"Sign", "+1EEFC", std::nullopt},
                      HexCase{"Minus", "-1EEFC", std::nullopt},
                      HexCase{"LetterPastF", "D1EEFG", std::nullopt},
                      HexCase{"LeadingSpace", " D1EEF", std::nullopt},
                      HexCase{"TrailingSpace", "D1EEF ", std::nullopt},
                      HexCase{"InnerSpace", "D1 EFC", std::nullopt},
                      HexCase{"NulInside", "D1\0EFC"sv, std::nullopt},
                      HexCase{"SixBytesOfUTF8", "\xc3\xa9\xc3\xa9\xc3\xa9", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexColorMessage, AnythingButAStringGivesNone)
{
    AutoreleasePool pool;
    // The cast gives the null the type id, which the message template needs to deduce its argument
    // type.
    EXPECT_EQ(msgSend<id>(utilities(), SELECTOR("colorWithHexString:"), static_cast<id>(nullptr)), nullptr);
    Ref<UIColor> red = UIColor::make(1, 0, 0, 1);
    EXPECT_EQ(msgSend<id>(utilities(), SELECTOR("colorWithHexString:"), static_cast<id>(red.get())), nullptr);
}

// ---- text for the log ------------------------------------------------------------------

struct LogCase {
    const char* name;
    // A function rather than a finished colour, so that the object is made while the test runs and
    // its pool is open, not while the table is being built.
    Ref<UIColor> (*make)();
    const char* expected;
    friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

// What printf's "%0.3f" makes of the components, in the C locale.
std::string printfForm(UIColor* color)
{
    // Starts with the two components of a grey colour; an RGB colour replaces them with its four.
    std::vector<CGFloat> values = {color->white(), color->alpha()};
    if (color->space() == UIColor::Space::RGB)
        values = {color->red(), color->green(), color->blue(), color->alpha()};
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); i++) {
        char buffer[64];
        // The separator is empty for the first value, so white 1 with alpha 1 grows from "{" to
        // "{1.000" to "{1.000, 1.000". The decimal sign follows the current locale, so this form
        // is a fair reference only while that locale uses a point.
        std::snprintf(buffer, sizeof buffer, "%s%0.3f", i ? ", " : "", values[i]);
        text += buffer;
    }
    return text + "}";
}

class LogText : public ::testing::TestWithParam<LogCase> {
protected:
    AutoreleasePool pool;
};

TEST_P(LogText, HasThreeDecimalsOfEachComponent)
{
    Ref<UIColor> color = GetParam().make();
    EXPECT_EQ(logString(color.get()), GetParam().expected);
    // The literal above pins the text itself; this second check ties the rounding to the C
    // library's.
    EXPECT_EQ(logString(color.get()), printfForm(color.get()));
    id sent = msgSend<id>(utilities(), SELECTOR("stringFromColor:"), static_cast<id>(color.get()));
    EXPECT_EQ(NSStringValue(sent), GetParam().expected);
}

// An exact tie goes to the even digit, so 0.0625 gives 0.062 and not 0.063. A tiny negative keeps
// its sign as -0.000, 0.9996 carries up to 1.000, and values outside 0 to 1 are printed unclamped.
// FromHex follows 0x58 through 88 / 255 = 0.3451 to 0.345.
INSTANTIATE_TEST_SUITE_P(
    Colors, LogText,
    ::testing::Values(
        LogCase{"OpaqueRed", [] { return UIColor::make(1, 0, 0, 1); }, "{1.000, 0.000, 0.000, 1.000}"},
        LogCase{"White", [] { return UIColor::makeWhite(1, 1); }, "{1.000, 1.000}"},
        LogCase{"Clear", [] { return UIColor::makeWhite(0, 0); }, "{0.000, 0.000}"},
        LogCase{"GreyRounded", [] { return UIColor::makeWhite(1.0 / 3, 0.98765); }, "{0.333, 0.988}"},
        LogCase{"Rounded", [] { return UIColor::make(0.12345, 2.0 / 3, 0.9996, 0.5); }, "{0.123, 0.667, 1.000, 0.500}"},
        // 0.0625 is an exact tie, 0.0005 lies just above one in binary.
        LogCase{"Ties", [] { return UIColor::make(0.0625, 0.0005, 0.0015, 1); }, "{0.062, 0.001, 0.002, 1.000}"},
        LogCase{"Negative", [] { return UIColor::make(-0.25, -0.0001, 0, 1); }, "{-0.250, -0.000, 0.000, 1.000}"},
        LogCase{"OverOne", [] { return UIColor::make(1.5, 255, 0, 1); }, "{1.500, 255.000, 0.000, 1.000}"},
        LogCase{"FromHex", [] { return colorFromHex("5856D6"); }, "{0.345, 0.337, 0.839, 1.000}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogTextMessage, NoneAndObjectsThatAreNotColoursHaveNoText)
{
    AutoreleasePool pool;
    EXPECT_EQ(logString(nullptr), "");
    // The string reads like a colour's description, so it is the object's class that must decide,
    // not its text.
    Ref<NSString> text = NSString::make("UIDeviceRGBColorSpace 1 0 0 1");
    EXPECT_EQ(logString(text.get()), "");
    // The raw message must answer null here, not an empty string.
    EXPECT_EQ(msgSend<id>(utilities(), SELECTOR("stringFromColor:"), static_cast<id>(nullptr)), nullptr);
    EXPECT_EQ(msgSend<id>(utilities(), SELECTOR("stringFromColor:"), static_cast<id>(text.get())), nullptr);
}

// A locale with a decimal comma: an installed one (scripts/setup makes de_DE.UTF-8), else
// one compiled from the system's locale sources into `folder`, found there through
// LOCPATH. None when neither can be had.
const char* setDecimalCommaLocale(const std::filesystem::path& folder)
{
    // A successful setlocale also makes that locale current, so the first name that works is
    // already in force on return.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"})
        if (std::setlocale(LC_ALL, name))
            return name;
    std::string command = "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return nullptr;
    // The C library consults LOCPATH when it loads a locale, so it has to be set before the next
    // call.
    setenv("LOCPATH", folder.c_str(), 1);
    // The returned text serves as a label in failure messages; it is not a name to hand back to
    // setlocale.
    return std::setlocale(LC_ALL, "de_DE.UTF-8") ? "de_DE.UTF-8 (compiled here)" : nullptr;
}

TEST(LogTextLocale, KeepsThePointUnderADecimalCommaLocale)
{
    AutoreleasePool pool;
    // Copied into a string because a later setlocale call may overwrite the buffer this one
    // returns.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    // The process id keeps test processes running side by side out of each other's folder.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qkt-locale-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const char* found = setDecimalCommaLocale(folder);
    ASSERT_TRUE(found) << "no locale with a decimal comma is installed, and localedef could not make de_DE.UTF-8 "
                          "(scripts/setup installs the locales package and makes it)";
    // Proves that the comma is really in force; without it the check on the text would pass and
    // show nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << found;
    Ref<UIColor> color = UIColor::make(0.5, 0.25, 0, 1);
    // Only this call needs the comma locale. The text is kept and compared after the locale, the
    // variable and the folder have been put back.
    std::string text = logString(color.get());
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
    // Compared with a literal rather than printfForm, whose snprintf would write a comma under
    // such a locale.
    EXPECT_EQ(text, "{0.500, 0.250, 0.000, 1.000}") << found;
}

}  // namespace
