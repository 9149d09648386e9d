// Reading property lists: the XML, binary and old text forms, their errors, and
// whatever else may stand at a path.
#include "FoundationTestSupport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using namespace foundation_test;

namespace {

// One row of the three tables below: the document text and what must come of it. Input is a
// std::string, not a char pointer, so that rows can hold nul bytes, as the binary rows and the
// trailing nul row do.
struct ReadRow {
    const char* name;
    std::string input;
    Obj expected;  // none: the input must be refused
    const char* error = "";  // a part of the error text, when refused
};

// GoogleTest finds this by argument lookup when it describes a parameter. Without it a failing row
// would be shown as a dump of the struct's bytes instead of its name.
void PrintTo(const ReadRow& row, std::ostream* out)
{
    *out << row.name;
}

// The XML, Text and Binary tables all instantiate this one suite, so the form of the input is
// never passed along: NSPropertyListFromData has to tell it from the bytes alone.
class ReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ReadTest, ReadsOrRefuses)
{
    const ReadRow& row = GetParam();
    NSPropertyListReadResult result = NSPropertyListFromData(row.input);
    // The presence of an expected object picks the branch. ASSERT stops a failed read here, before
    // the comparison uses an object that was not produced.
    if (row.expected) {
        ASSERT_TRUE(result) << result.error;
        EXPECT_TRUE(same(result.object.get(), row.expected.get())) << "read:\n" << show(result.object.get());
    } else {
        EXPECT_FALSE(result) << show(result.object.get());
        // A substring is enough, so the reader may add detail such as a position. The default
        // empty error would match every text, so a refusing row should name its own part.
        EXPECT_NE(result.error.find(row.error), std::string::npos) << result.error;
    }
}

std::string plist(const std::string& body)
{
    // Wraps the body in the full header, with a newline on both sides. Two rows depend on this
    // exact layout: they search for "\n</plist>" to cut the closing tag off and leave the header
    // alone.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; i++)
        out += text;
    return out;
}

// Integers reach from INT64_MIN to UINT64_MAX, and one step beyond either end is refused; reals
// overflow to infinity instead, as 1e400 does. A literal CR or CRLF becomes LF, while the
// reference &#13; stays a CR. In a dictionary the last of two equal keys wins.
// 2024-02-29T13:45:07Z is 8459 days after the start of 2001, so 8459 * 86400 + 49507 = 730907107
// seconds. The row with 200000 open arrays must end in an error, not in exhausted stack.
INSTANTIATE_TEST_SUITE_P(
    XML, ReadTest,
    ::testing::Values(
        ReadRow{"settings", plist("<dict><key>open</key><string>on</string><key>saveColor</key><array>"
                                  "<string>x</string><string>1</string></array></dict>"),
                D({{"open", S("on")}, {"saveColor", A({S("x"), S("1")})}})},
        ReadRow{"no wrapper", "<dict><key>a</key><string>b</string></dict>", D({{"a", S("b")}})},
        ReadRow{"entities", plist("<string>a&amp;b&#65;&#x42;&lt;&gt;&quot;&apos;&#x1F600;</string>"),
                S("a&bAB<>\"'\xF0\x9F\x98\x80")},
        ReadRow{"cdata and comments", plist("<string>x<![CDATA[<y>&]]><!-- note -->z</string>"), S("x<y>&z")},
        ReadRow{"line ends", plist("<string>a\r\nb\rc&#13;</string>"), S("a\nb\nc\r")},
        ReadRow{"empty elements", plist("<array><string/><dict/><array/><data/><string></string></array>"),
                A({S(""), D({}), A({}), Data({}), S("")})},
        ReadRow{"integers", plist("<array><integer> 0x1F </integer><integer>+5</integer><integer>-0</integer>"
                                  "<integer>-9223372036854775808</integer><integer>9223372036854775807</integer>"
                                  "<integer>18446744073709551615</integer></array>"),
                A({I(31), I(5), I(0), I(INT64_MIN), I(INT64_MAX), U(UINT64_MAX)})},
        ReadRow{"reals", plist("<array><real>1</real><real>-2.5e-3</real><real>-inf</real><real>+Infinity</real>"
                               "<real>1e400</real><real> .5 </real></array>"),
                A({R(1), R(-2.5e-3), R(-INFINITY), R(INFINITY), R(INFINITY), R(0.5)})},
        ReadRow{"booleans", plist("<array><true/><false></false><true>\n</true></array>"), A({B(true), B(false), B(true)})},
        ReadRow{"data", plist("<data>\n\tAAEC\n\tAw==\n</data>"), Data({0, 1, 2, 3})},
        ReadRow{"dates", plist("<array><date>2001-01-01T00:00:00Z</date><date>2024-02-29T13:45:07Z</date></array>"),
                A({Date(0), Date(730907107)})},
        ReadRow{"duplicate key", plist("<dict><key>a</key><string>1</string><key>b</key><string>2</string>"
                                       "<key>a</key><string>3</string></dict>"),
                D({{"a", S("3")}, {"b", S("2")}})},
        ReadRow{"byte order mark and trailing nul", "\xEF\xBB\xBF" + plist("<string>x</string>") + std::string(3, '\0'),
                S("x")},
        ReadRow{"comments between elements", plist("<array><!-- a --><string>x</string>\n<!-- b --></array>"),
                A({S("x")})},
        ReadRow{"at the depth limit", plist(repeat("<array>", 256) + repeat("</array>", 256)),
                [] {
                    // The empty array is itself level one, so the loop starts at 1 and adds
                    // NSPropertyListMaxDepth - 1 wrappers.
                    Obj inner = A({});
                    // The input spells its depth as 256 and the next row as 257, while this side
                    // uses the constant. If the constant changes, both literals must follow.
                    for (int i = 1; i < NSPropertyListMaxDepth; i++)
                        inner = A({inner});
                    return inner;
                }()},
        ReadRow{"one past the depth limit", plist(repeat("<array>", 257) + repeat("</array>", 257)), nullptr,
                "nested too deeply"},
        ReadRow{"far too deep", plist(repeat("<array>", 200000)), nullptr, "nested too deeply"},
        ReadRow{"value closes the dict", plist("<dict><key>a</key></dict>"), nullptr, "unexpected </dict>"},
        ReadRow{"value without key", plist("<dict><string>x</string></dict>"), nullptr, "expected <key>"},
        ReadRow{"bad integer", plist("<integer>12abc</integer>"), nullptr, "bad integer"},
        ReadRow{"empty integer", plist("<integer></integer>"), nullptr, "bad integer"},
        ReadRow{"integer too large", plist("<integer>18446744073709551616</integer>"), nullptr, "out of range"},
        ReadRow{"integer too small", plist("<integer>-9223372036854775809</integer>"), nullptr, "out of range"},
        ReadRow{"bad real", plist("<real>1.5x</real>"), nullptr, "bad real"},
        ReadRow{"hex real", plist("<real>0x1p3</real>"), nullptr, "bad real"},
        ReadRow{"bad date", plist("<date>yesterday</date>"), nullptr, "bad date"},
        ReadRow{"unknown entity", plist("<string>&bogus;</string>"), nullptr, "unknown entity"},
        ReadRow{"reference to nothing", plist("<string>&#0;</string>"), nullptr, "invalid character"},
        ReadRow{"surrogate reference", plist("<string>&#xD800;</string>"), nullptr, "invalid character"},
        ReadRow{"mismatched end", plist("<string>a</strin>"), nullptr, "unexpected tag"},
        ReadRow{"unclosed array", plist("<array>"), nullptr, "unexpected </plist>"},
        ReadRow{"unknown element", plist("<foo/>"), nullptr, "unknown element <foo>"},
        ReadRow{"text after", plist("<string>a</string>") + "junk", nullptr, "after the property list"},
        ReadRow{"two values", plist("<string>a</string><string>b</string>"), nullptr, "expected </plist>"},
        ReadRow{"the written header alone", plist("").substr(0, plist("").find("\n</plist>") + 1), nullptr,
                "unexpected end of input"},
        ReadRow{"the written header with no value", plist(""), nullptr, "holds no value"},
        ReadRow{"a header spaced otherwise",
                "<?xml version='1.0' encoding='UTF-8' ?><!DOCTYPE plist [ <!-- > --> ]>\n"
                "<plist version=\"1.0\" ><string>x</string></plist>",
                S("x")},
        ReadRow{"cut short", "<plist><dict><key>a</key><string>unterminated", nullptr, "unterminated <string>"},
        ReadRow{"open comment", "<!-- never closed", nullptr, "unterminated comment"},
        ReadRow{"open tag", "<plist version=\"1.0", nullptr, "unterminated tag"},
        ReadRow{"no value", "<plist></plist>", nullptr, "no value"},
        ReadRow{"empty plist element", "<plist/>", nullptr, "empty"}));

// This form has no number or boolean types: 1.5, -2 and YES come back as strings. In the escapes
// row \101 is octal for A, \UD83D\UDE00 is a surrogate pair that joins into one character, and an
// escape with no meaning, \z, gives the letter itself. A surrogate without its partner becomes
// U+FFFD, where the XML form refuses a reference to one. Key and value pairs without braces read
// as a dictionary, and the last comma or semicolon may be left out.
INSTANTIATE_TEST_SUITE_P(
    Text, ReadTest,
    ::testing::Values(
        ReadRow{"settings", "{ open = on; saveColor = (\"a\", b); }",
                D({{"open", S("on")}, {"saveColor", A({S("a"), S("b")})}})},
        ReadRow{"escapes", R"({ "quoted key" = "q\"b\\ \n\t\101\U00e9\UD83D\UDE00\z"; })",
                D({{"quoted key", S("q\"b\\ \n\tA\xC3\xA9\xF0\x9F\x98\x80z")}})},
        ReadRow{"single quotes", "'it is'", S("it is")},
        ReadRow{"lone surrogate", R"("\UD800x")", S("\xEF\xBF\xBDx")},
        ReadRow{"comments", "// first\n{ a = /* inline */ b; // end\n}", D({{"a", S("b")}})},
        ReadRow{"data", "<0fbd 7777\n 00>", Data({0x0f, 0xbd, 0x77, 0x77, 0x00})},
        ReadRow{"strings file", "a = b;\n\"c\" = \"d\";", D({{"a", S("b")}, {"c", S("d")}})},
        ReadRow{"strings file without last semicolon", "a = b", D({{"a", S("b")}})},
        ReadRow{"empties", "( {}, (), \"\", <> )", A({D({}), A({}), S(""), Data({})})},
        ReadRow{"trailing comma", "(a, b, )", A({S("a"), S("b")})},
        ReadRow{"last semicolon left out", "{ a = b }", D({{"a", S("b")}})},
        ReadRow{"nested", "{ list = ( (x), {y = z;} ); }", D({{"list", A({A({S("x")}), D({{"y", S("z")}})})}})},
        ReadRow{"numbers are words", "( 1.5, -2, YES )", A({S("1.5"), S("-2"), S("YES")})},
        ReadRow{"bare word characters", "$a_b+c/d:e.f-g", S("$a_b+c/d:e.f-g")},
        ReadRow{"far too deep", repeat("(", 200000), nullptr, "nested too deeply"},
        ReadRow{"unterminated dictionary", "{ a = b; ", nullptr, "unterminated dictionary"},
        ReadRow{"missing comma", "( a b )", nullptr, "expected ',' or ')'"},
        ReadRow{"odd data", "<0f 1>", nullptr, "odd number of hex digits"},
        ReadRow{"unterminated string", "\"unterminated", nullptr, "unterminated string"},
        ReadRow{"array key", "{ (a) = b; }", nullptr, "key is not a string"},
        ReadRow{"open comment", "/* open", nullptr, "unterminated comment"},
        ReadRow{"text after", "{ a = b; } junk", nullptr, "after the property list"},
        ReadRow{"missing equals", "{ a b; }", nullptr, "expected '='"},
        ReadRow{"missing semicolon", "{ a = b c = d; }", nullptr, "expected ';'"},
        ReadRow{"stray character", "=", nullptr, "unexpected character"},
        ReadRow{"nothing", " \n\t", nullptr, "empty input"},
        ReadRow{"no bytes", "", nullptr, "empty input"}));

// ---- binary --------------------------------------------------------------------------

std::string bigEndian(std::uint64_t value, int size)
{
    // Emits the highest byte first: bigEndian(0x0102, 4) gives 00 00 01 02. Size may be at most 8,
    // because a larger one would shift a 64-bit value by 64 or more, which is undefined.
    std::string out;
    for (int i = size - 1; i >= 0; i--)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A binary property list of the given encoded objects, with four-byte offsets.
std::string bplist(const std::vector<std::string>& objects, std::uint64_t top = 0, int refSize = 1,
                   std::uint64_t count = 0)
{
    // The parameters top, refSize and count go into the trailer unchecked, so that rows can build
    // files that contradict themselves.
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        // Offsets count from the start of the file, so the first object stands at 8, just after
        // the magic. They must be taken before the object is appended.
        offsets.push_back(out.size());
        out += object;
    }
    std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets)
        out += bigEndian(offset, 4);
    // The trailer is always the last 32 bytes: six zero bytes, the offset size, the reference
    // size, then three eight-byte numbers. For one object "x" the object lies at 8, the table at
    // 10 and the trailer at 14, for 46 bytes in all.
    out += std::string(6, '\0');
    out += static_cast<char>(4);
    out += static_cast<char>(refSize);
    // A count of 0 stands for the true number of objects, so a file that claims to have no objects
    // cannot be built with this helper.
    out += bigEndian(count ? count : objects.size(), 8) + bigEndian(top, 8) + bigEndian(table, 8);
    return out;
}

std::string ascii(const std::string& text)
{
    // The low four bits of the marker hold the length, so "open" starts with 0x54. This works for
    // up to 14 characters: 15 is the mark for a length stored separately, and 16 or more would
    // spill into the type bits.
    return static_cast<char>(0x50 | text.size()) + text;
}

std::string array(const std::vector<std::uint64_t>& refs, int refSize = 1)
{
    // Up to 14 references fit their count in the marker. From 15 on, the marker is 0xAF and the
    // count follows as an integer object, where 0x12 announces four bytes.
    std::string out = refs.size() < 15 ? std::string(1, static_cast<char>(0xA0 | refs.size()))
                                       : "\xAF\x12" + bigEndian(refs.size(), 4);
    // The width used here has to equal the refSize given to bplist, since the reader learns it
    // only from the trailer.
    for (std::uint64_t ref : refs)
        out += bigEndian(ref, refSize);
    return out;
}

// Builds as many nested arrays as depth says, with a string at the bottom: object i holds object i
// + 1. References are four bytes wide because the deepest chain has 100001 objects, far more than
// one byte can number.
std::string deepChain(int depth)
{
    std::vector<std::string> objects;
    for (int i = 0; i < depth; i++)
        objects.push_back(array({static_cast<std::uint64_t>(i + 1)}, 4));
    objects.push_back(ascii("end"));
    return bplist(objects, 0, 4);
}

// Thirty levels of arrays that each hold the next one twice: 2^30 leaves if every
// reference were read anew.
std::string sharedLadder()
{
    // Object i is an array naming i + 1 twice, and object 30 is the leaf. These 31 objects fit
    // one-byte references, so the defaults of array and bplist serve.
    std::vector<std::string> objects;
    for (std::uint64_t i = 0; i < 30; i++)
        objects.push_back(array({i + 1, i + 1}));
    objects.push_back(ascii("leaf"));
    return bplist(objects);
}

// A one-byte integer is unsigned, so 10 FF is 255, while eight bytes are signed, so 13 and eight
// FF is -1. Sixteen bytes are accepted when the upper half is zero and the lower half fits 64
// unsigned bits. The date 0x41d0000000000000 is the double 2^30. Strings marked 5 are read as
// Latin-1 and those marked 6 as UTF-16. The huge count row claims 2^64 - 1 elements, so the bounds
// check must not overflow when it multiplies by the reference size.
INSTANTIATE_TEST_SUITE_P(
    Binary, ReadTest,
    ::testing::Values(
        ReadRow{"dictionary", bplist({"\xD1\x01\x02", ascii("open"), ascii("on")}), D({{"open", S("on")}})},
        ReadRow{"all types",
                bplist({array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "\x08", "\x09", "\x10\xFF",
                        "\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "\x14" + std::string(8, '\0') + std::string(8, '\xFF'),
                        "\x22" + bigEndian(0x3fc00000, 4), "\x23" + bigEndian(0x3fb999999999999aULL, 8),
                        "\x33" + bigEndian(0x41d0000000000000ULL, 8), std::string("\x63\x00\xe9\xd8\x3d\xde\x00", 7),
                        "\x42\x01\x02"}),
                A({B(false), B(true), I(255), I(-1), U(UINT64_MAX), R(1.5), R(0.1), Date(1073741824.0),
                   S("\xC3\xA9\xF0\x9F\x98\x80"), Data({1, 2})})},
        ReadRow{"latin-1 string", bplist({"\x52\x63\xE9"}), S("c\xC3\xA9")},
        ReadRow{"array holding itself", bplist({array({0})}), nullptr, "contains itself"},
        ReadRow{"at the depth limit", deepChain(NSPropertyListMaxDepth),
                [] {
                    // The string does not count as a level: the limit is met by
                    // NSPropertyListMaxDepth arrays around it, this one included.
                    Obj inner = A({S("end")});
                    for (int i = 1; i < NSPropertyListMaxDepth; i++)
                        inner = A({inner});
                    return inner;
                }()},
        ReadRow{"one past the depth limit", deepChain(NSPropertyListMaxDepth + 1), nullptr, "nested too deeply"},
        ReadRow{"far too deep", deepChain(100000), nullptr, "nested too deeply"},
        ReadRow{"no trailer", "bplist00", nullptr, "not a binary property list"},
        ReadRow{"bad sizes", [] {
                    std::string b = bplist({ascii("x")});
                    // Twenty-six bytes before the end is byte 6 of the 32-byte trailer, the offset
                    // size. Zero there would leave table entries with no width.
                    b[b.size() - 26] = 0;
                    return b;
                }(), nullptr, "bad trailer"},
        ReadRow{"top out of range", bplist({ascii("x")}, 1), nullptr, "bad trailer"},
        ReadRow{"more objects than offsets", bplist({ascii("x")}, 0, 1, 1000), nullptr, "bad trailer"},
        ReadRow{"reference out of range", bplist({array({5})}), nullptr, "reference out of range"},
        ReadRow{"huge count", bplist({"\xAF\x13" + std::string(8, '\xFF')}), nullptr, "truncated collection"},
        ReadRow{"string past the end", bplist({"\x5F\x10\x7F" "abc"}), nullptr, "truncated object"},
        ReadRow{"key not a string", bplist({"\xD1\x01\x01", "\x10\x01"}), nullptr, "key is not a string"},
        ReadRow{"integer beyond 64 bits", bplist({"\x14" + std::string(8, '\x01') + std::string(8, '\0')}), nullptr,
                "integer out of range"},
        ReadRow{"unknown marker", bplist({"\x70"}), nullptr, "unsupported object"},
        ReadRow{"bad real size", bplist({"\x21\x00\x00"}), nullptr, "bad real"}));

// Each level of the ladder names the one below twice: read once, both are the one object
// (read twice each time, the ladder would be 2^30 objects).
TEST(BinaryReadTest, SharedObjectsAreReadOnce)
{
    NSPropertyListReadResult result = NSPropertyListFromData(sharedLadder());
    ASSERT_TRUE(result) << result.error;
    id node = result.object.get();
    for (int i = 0; i < 30; i++) {
        auto* level = objc_cast<NSArray>(node);
        ASSERT_TRUE(level && level->objects.size() == 2);
        // Compares addresses, not contents: two equal arrays read separately would fail here.
        EXPECT_EQ(level->objects[0].get(), level->objects[1].get()) << "level " << i;
        node = level->objects[1].get();
    }
    EXPECT_EQ(NSStringValue(node), "leaf");

    // Written out, every reference would be a copy: the writer and the description
    // give up instead of running away.
    EXPECT_FALSE(NSPropertyListXMLData(result.object.get()));
    // The description may stop anywhere below this bound; the test fixes only that its size stays
    // in proportion to the file cap and not to the 2^30 leaves.
    EXPECT_LE(NSDescription(result.object.get()).size(), 2 * NSPropertyListMaxFileSize);
}

// Many threads read one document at once: far more distinct keys than any shared store
// of strings could hold, values on either side of the short-text length, text built
// from entities. Every string read is a plain NSString equal to its text, and one
// dropped by a thread never harms another thread's.
TEST(XMLReadTest, StringsReadOnManyThreadsStayEqualToTheirText)
{
    constexpr int keys = 3000;
    // Gives the text expected for key i. Since 5 and 7 share no factor, each of the five texts
    // occurs both with and without the ampersand within every 35 keys. The ampersand also moves
    // the 15-byte text to 16 bytes.
    auto valueOf = [](int i) {
        static const char* const values[] = {"", "on", "0.5", "exactly15bytes.", "sixteen bytes..."};
        return std::string(values[i % 5]) + (i % 7 == 0 ? "&" : "");
    };
    std::string xml = "<plist><dict>";
    // Where the value ends in an ampersand, that last character is cut off and written as &amp;,
    // since a bare one is not valid XML. Key 7 is written "0.5&amp;" and must read back as "0.5&".
    for (int i = 0; i < keys; i++)
        xml += "<key>k" + std::to_string(i) + "</key><string>" +
               (i % 7 == 0 ? valueOf(i).substr(0, valueOf(i).size() - 1) + "&amp;" : valueOf(i)) + "</string>";
    xml += "</dict></plist>";

    // All eight threads add to this one counter, so it has to be atomic. The single expectation
    // comes after the join.
    std::atomic<int> faults{0};
    auto readMany = [&] {
        for (int round = 0; round < 4; round++) {
            // One pool per round, so the temporary strings of 3000 comparisons are released before
            // the next round. It is declared before the result and therefore outlives it.
            AutoreleasePool pool;
            NSPropertyListReadResult result = NSPropertyListFromData(xml);
            auto* dictionary = objc_cast<NSDictionary>(result.object.get());
            // A failed read also ends up here, since it gives no dictionary. The whole round then
            // counts as one fault.
            if (!dictionary || dictionary->count() != keys) {
                faults++;
                continue;
            }
            for (int i = 0; i < keys; i++) {
                std::string key = "k" + std::to_string(i);
                id value = dictionary->objectForKey(key);
                id fresh = msgSend<id>(objc_getClass("NSString"), SELECTOR("stringWithUTF8String:"),
                                       valueOf(i).c_str());
                // The class must be NSString itself; a subclass would fail. Equality is asked in
                // both directions, because each side answers with its own isEqual: and a one-sided
                // answer would break lookups.
                if (!value || object_getClass(value) != objc_getClass("NSString") ||
                    NSStringValue(value) != valueOf(i) || !msgSend<BOOL>(value, SELECTOR("isEqual:"), fresh) ||
                    !msgSend<BOOL>(fresh, SELECTOR("isEqual:"), value))
                    faults++;
            }
        }
    };
    std::vector<std::thread> threads;
    // The threads share xml and valueOf by reference. That holds because nothing changes them once
    // the threads run, and the join comes before they go out of scope.
    for (int t = 0; t < 8; t++)
        threads.emplace_back(readMany);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 0);
}

// ---- whatever stands at the path -----------------------------------------------------

// What this thread has read through read calls, by the kernel's count.
std::uint64_t bytesReadByThisThread()
{
    // The thread-self entry keeps reads of other threads out of the count. The rchar field counts
    // bytes returned by read calls even when they come from a device or the page cache, so reading
    // /dev/zero shows up.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    // Each line is a name with its colon and a number, so the pair of extractions walks the file
    // line by line.
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    ADD_FAILURE() << "no rchar in /proc/thread-self/io";
    return 0;
}

class PathTest : public ::testing::Test {
protected:
    // Must stay declared before path: members are initialised in this order, and path is built
    // from root.
    DeviceRootScope root;
    fs::path path = root.path() / "settings.plist";
};

TEST_F(PathTest, OnlyRegularFilesOfSaneSizeAreRead)
{
    // Each make puts one kind of thing at the path, and every one must end in an error without
    // hanging. Opening a fifo for reading in the ordinary blocking way would wait forever for a
    // writer. The file just over the cap would parse as an empty array, so only its size, two
    // bytes above the cap, can get it refused.
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
    } rows[] = {
        {"missing", [](const fs::path&) {}},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"fifo without writer", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"socket",
         [](const fs::path& p) {
             int sock = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The structure starts zeroed and the copy leaves out the last byte, so the address
             // always ends in a nul.
             std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
             ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ASSERT_EQ(listen(sock, 1), 0);  // keeps listening: a connect would succeed
         }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to /dev/urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }},
        {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".nowhere", p); }},
        {"link loop", [](const fs::path& p) { fs::create_symlink(p, p); }},
        {"huge sparse file",
         [](const fs::path& p) {
             writeFile(p, "");
             // Sets the length to 8 GiB without writing any data, so the file takes almost no disk
             // space. The shift is done in uintmax_t because 8 << 30 does not fit an int.
             fs::resize_file(p, std::uintmax_t{8} << 30);
         }},
        {"just over the cap",
         [](const fs::path& p) { writeFile(p, "(" + std::string(NSPropertyListMaxFileSize, ' ') + ")"); }},
        {"empty file", [](const fs::path& p) { writeFile(p, ""); }},
        {"garbage", [](const fs::path& p) { writeFile(p, std::string("\x01\xfe\xff garbage \x00\x7f", 14)); }},
        {"binary header only", [](const fs::path& p) { writeFile(p, "bplist00"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        // Clears what the previous row left. For a symbolic link this removes the link and not its
        // target, so /dev/zero is untouched. Finding nothing there is normal, as in the first row.
        fs::remove(path, ignored);
        // An ASSERT that fails inside make only leaves that lambda, so the loop still goes on to
        // the read; the trace names the row.
        row.make(path);
        const std::uint64_t before = bytesReadByThisThread();
        NSPropertyListReadResult result = NSPropertyListFromFile(path.string());
        EXPECT_FALSE(result);
        // The extra 65536 bytes leave room for reads that are not the file's own, among them the
        // first look at the counter, which is itself counted.
        EXPECT_FALSE(result.error.empty());
        // A device or a huge file is read no further than the size cap.
        EXPECT_LE(bytesReadByThisThread() - before, NSPropertyListMaxFileSize + 65536);
    }
}

TEST_F(PathTest, ReadsFilesLargerThanOneBuffer)
{
    // Makes a file of 208892 bytes. The last item is followed by a comma too, which the text form
    // allows.
    std::string items;
    for (int i = 0; i < 20000; i++)
        items += "item" + std::to_string(i) + ", ";
    writeFile(path, "(" + items + ")");
    NSPropertyListReadResult result = NSPropertyListFromFile(path.string());
    ASSERT_TRUE(result) << result.error;
    auto* array = objc_cast<NSArray>(result.object.get());
    ASSERT_TRUE(array);
    ASSERT_EQ(array->objects.size(), 20000u);
    // The count shows that no piece was lost between reads, and the last item shows that the tail
    // arrived whole.
    EXPECT_EQ(NSStringValue(array->objects.back().get()), "item19999");
}

}  // namespace

namespace {

// A caller's own limit: a file of exactly that many bytes is read, one byte more is
// refused before parsing, whether the limit is below the first read's buffer, at it,
// or above it; a limit above the platform's own is held to the platform's.
TEST_F(PathTest, ACallersLimitRefusesLongerFiles)
{
    // A limit of 0 is a real limit and does not mean unlimited: even the two-byte file is refused.
    // SIZE_MAX is there because adding one to it, to detect a longer file, would wrap to 0 and
    // refuse everything.
    struct Row {
        std::size_t limit;
        std::size_t size;
        bool read;
    } rows[] = {
        {100, 100, true},   {100, 101, false},   {4095, 4095, true},   {4095, 4096, false},
        {4096, 4096, true}, {4096, 4097, false}, {10000, 10000, true}, {10000, 10001, false},
        {0, 2, false},      {SIZE_MAX, 10, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.limit) + " / " + std::to_string(row.size));
        // Brackets around spaces read as an empty array at any length, so a refusal can come only
        // from the limit. The size must be at least 2, or the unsigned subtraction would wrap.
        writeFile(path, "(" + std::string(row.size - 2, ' ') + ")");
        ASSERT_EQ(fs::file_size(path), row.size);
        NSPropertyListReadResult result = NSPropertyListFromFile(path.string(), row.limit);
        EXPECT_EQ(static_cast<bool>(result), row.read) << result.error;
        if (!row.read) {
            // The wording is checked because a file cut off at the limit and then parsed would
            // fail as well, but with an error about an unterminated array.
            EXPECT_NE(result.error.find("too large"), std::string::npos) << result.error;
        }
    }
}

}  // namespace
