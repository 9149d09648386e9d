// What the system sends Foundation through the thin layer: constant strings, the
// bounded read of a file through a file handle, property-list serialization, data
// written to a device path, mutable copies and the formatting log.
#include "FoundationTestSupport.h"

#include <QKRuntime.h>

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>

using namespace foundation_test;

namespace {

std::string utf8(id string)
{
    const char* text = send<const char*>(string, SELECTOR("UTF8String"));
    return text ? text : "<none>";
}

TEST(DeviceInterfaces, ConstantStringsAreMadeOnceAndKept)
{
    // Both calls run the same STRING expansion, so the identity check below compares two passes
    // through one literal rather than two literals with equal text.
    auto make = [] { return STRING("kept"); };
    id first = nullptr;
    {
        // This pool ends with the block; a string that was merely autoreleased into it would be
        // gone before the checks that follow use it.
        PoolScope pool;
        first = make();
    }
    EXPECT_EQ(make(), first);
    EXPECT_EQ(utf8(first), "kept");
    EXPECT_TRUE(send<BOOL>(first, SELECTOR("isEqualToString:"), STRING("kept")));
    EXPECT_TRUE(send<BOOL>(first, SELECTOR("isEqual:"), STRING("kept")));
    EXPECT_FALSE(send<BOOL>(first, SELECTOR("isEqualToString:"), STRING("other")));
    EXPECT_EQ(send<id>(first, SELECTOR("description")), first);
    PoolScope pool;
    // Splitting at each single space makes the doubled one yield an empty piece: "a", "b", "" and
    // "c", hence four parts with "c" at index 3.
    id parts = send<id>(STRING("a b  c"), SELECTOR("componentsSeparatedByString:"), STRING(" "));
    ASSERT_EQ(send<NSUInteger>(parts, SELECTOR("count")), 4u);
    EXPECT_EQ(utf8(send<id>(parts, SELECTOR("objectAtIndex:"), NSUInteger(3))), "c");
    EXPECT_EQ(send<id>(CLASS("NSString"), SELECTOR("stringWithUTF8String:"), static_cast<const char*>(nullptr)), nullptr);
}

// What a file handle reads from each kind of thing at a device path, asked for a
// page and one byte more.
TEST(DeviceInterfaces, FileHandleReadsAtMostTheLengthAndNeverWaits)
{
    DeviceRootScope root;
    const std::string page(4096, 'x');
    writeFile(root.host("/small"), "hello");
    writeFile(root.host("/page"), page);
    // 4098 bytes in all, one more than the 4097 asked for below, so this read has to stop at the
    // limit and not at the end of the file.
    writeFile(root.host("/over"), page + "yz");
    fs::create_directories(root.host("/dir"));
    // An ordinary blocking open of a FIFO for reading waits for a writer, and none comes here, so
    // a handle that waited would hang the test.
    ASSERT_EQ(mkfifo(root.host("/fifo").c_str(), 0600), 0);
    struct Case {
        const char* path;
        bool opens;
        std::size_t length;
    } cases[] = {
        {"/small", true, 5},   {"/page", true, 4096}, {"/over", true, 4097},
        {"/dir", true, 0},     {"/fifo", true, 0},    {"/missing", false, 0},
    };
    for (const Case& c : cases) {
        PoolScope pool;
        id path = send<id>(CLASS("NSString"), SELECTOR("stringWithUTF8String:"), c.path);
        id handle = send<id>(CLASS("NSFileHandle"), SELECTOR("fileHandleForReadingAtPath:"), path);
        EXPECT_EQ(handle != nullptr, c.opens) << c.path;
        // For "/missing" the handle is null, and a message to a null object answers zero, so the
        // same checks hold for that row without a branch.
        id data = send<id>(handle, SELECTOR("readDataOfLength:"), NSUInteger(4097));
        EXPECT_EQ(send<NSUInteger>(data, SELECTOR("length")), c.length) << c.path;
        send(handle, SELECTOR("closeFile"));
        EXPECT_EQ(send<NSUInteger>(send<id>(handle, SELECTOR("readDataOfLength:"), NSUInteger(10)), SELECTOR("length")),
                  0u)
            << "closed: " << c.path;
    }
    PoolScope pool;
    EXPECT_EQ(send<id>(CLASS("NSFileHandle"), SELECTOR("fileHandleForReadingAtPath:"), nullptr), nullptr);
    // Reads go on from where the last one ended; the handle closes its file when it goes.
    id handle = send<id>(CLASS("NSFileHandle"), SELECTOR("fileHandleForReadingAtPath:"), STRING("/over"));
    // "/over" holds 4098 bytes: 4000 are taken here and the read to the end finds the other 98.
    EXPECT_EQ(send<NSUInteger>(send<id>(handle, SELECTOR("readDataOfLength:"), NSUInteger(4000)), SELECTOR("length")), 4000u);
    EXPECT_EQ(send<NSUInteger>(send<id>(handle, SELECTOR("readDataToEndOfFile")), SELECTOR("length")), 98u);
}

TEST(DeviceInterfaces, PropertyListSerializationReadsEveryFormAndWritesXML)
{
    DeviceRootScope root;
    // Declared after the root so that it drains first, letting handles go while the root folder
    // still exists.
    PoolScope pool;
    writeFile(root.host("/settings.plist"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>open</key><string>on</string>"
              "<key>list</key><array><string>a</string></array></dict></plist>");
    id handle = send<id>(CLASS("NSFileHandle"), SELECTOR("fileHandleForReadingAtPath:"), STRING("/settings.plist"));
    id data = send<id>(handle, SELECTOR("readDataToEndOfFile"));
    Class serialization = CLASS("NSPropertyListSerialization");
    SEL read = SELECTOR("propertyListWithData:options:format:error:");
    // Both outputs start with values the call has to replace: format leaves 0, and the non-null
    // error becomes null on success.
    NSUInteger format = 0;
    id error = STRING("untouched");
    id plist = send<id>(serialization, read, data, NSPropertyListImmutable, &format, &error);
    EXPECT_EQ(format, NSPropertyListXMLFormat_v1_0);
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(send<BOOL>(plist, SELECTOR("isKindOfClass:"), CLASS("NSDictionary")));
    EXPECT_FALSE(send<BOOL>(plist, SELECTOR("isKindOfClass:"), CLASS("NSMutableDictionary")));
    id mutablePlist = send<id>(serialization, read, data, NSPropertyListMutableContainers, static_cast<NSUInteger*>(nullptr),
                               static_cast<id*>(nullptr));
    EXPECT_TRUE(send<BOOL>(mutablePlist, SELECTOR("isKindOfClass:"), CLASS("NSMutableDictionary")));
    EXPECT_TRUE(send<BOOL>(send<id>(mutablePlist, SELECTOR("objectForKey:"), STRING("list")), SELECTOR("isKindOfClass:"),
                           CLASS("NSMutableArray")));
    EXPECT_TRUE(send<BOOL>(mutablePlist, SELECTOR("isEqual:"), plist));

    // The content is a well-formed property list, but it arrives as a string object and not as
    // data, which is refused.
    id text = send<id>(CLASS("NSString"), SELECTOR("stringWithUTF8String:"), "{ open = off; }");
    EXPECT_EQ(send<id>(serialization, read, text, NSPropertyListImmutable, &format, &error), nullptr) << "not data";
    EXPECT_EQ(send<id>(serialization, read, nullptr, NSPropertyListImmutable, &format, &error), nullptr);

    SEL write = SELECTOR("dataWithPropertyList:format:options:error:");
    id xml = send<id>(serialization, write, plist, NSPropertyListXMLFormat_v1_0, NSUInteger(0), &error);
    std::optional<std::string> expected = NSPropertyListXMLData(plist);
    ASSERT_TRUE(expected);
    EXPECT_EQ(send<NSUInteger>(xml, SELECTOR("length")), expected->size());
    EXPECT_EQ(send<id>(serialization, write, plist, NSPropertyListBinaryFormat_v1_0, NSUInteger(0), &error), nullptr);
    EXPECT_EQ(send<id>(serialization, write, handle, NSPropertyListXMLFormat_v1_0, NSUInteger(0), &error), nullptr)
        << "not a property list";

    // The data written to a device path holds exactly those bytes.
    EXPECT_TRUE(send<BOOL>(xml, SELECTOR("writeToFile:atomically:"), STRING("/out/written.plist"), YES) == NO)
        << "no folder";
    // The write above fails while the folder is lacking, since writing data does not create
    // parents; it is made here before the same call is tried again.
    fs::create_directories(root.host("/out"));
    EXPECT_TRUE(send<BOOL>(xml, SELECTOR("writeToFile:atomically:"), STRING("/out/written.plist"), YES));
    EXPECT_EQ(readFile(root.host("/out/written.plist")), *expected);
    EXPECT_FALSE(send<BOOL>(xml, SELECTOR("writeToFile:atomically:"), nullptr, YES));
}

TEST(DeviceInterfaces, MutableCopiesShareTheValues)
{
    PoolScope pool;
    id on = STRING("on");
    id open = STRING("open");
    id original = send<id>(CLASS("NSMutableDictionary"), SELECTOR("dictionary"));
    send(original, SELECTOR("setObject:forKey:"), on, open);
    // mutableCopy returns an object the caller owns, so adopt takes over that reference; retaining
    // it again would leak the copy.
    StrongRef copy = StrongRef::adopt(send<id>(original, SELECTOR("mutableCopy")));
    EXPECT_TRUE(send<BOOL>(copy.get(), SELECTOR("isKindOfClass:"), CLASS("NSMutableDictionary")));
    EXPECT_NE(copy.get(), original);
    EXPECT_EQ(send<id>(copy.get(), SELECTOR("objectForKey:"), open), on);
    send(copy.get(), SELECTOR("setObject:forKey:"), STRING("off"), open);
    EXPECT_EQ(send<id>(original, SELECTOR("objectForKey:"), open), on);
    id made = send<id>(CLASS("NSMutableDictionary"), SELECTOR("dictionaryWithDictionary:"), copy.get());
    EXPECT_TRUE(send<BOOL>(made, SELECTOR("isEqual:"), copy.get()));
    EXPECT_EQ(send<NSUInteger>(send<id>(CLASS("NSDictionary"), SELECTOR("dictionaryWithDictionary:"), nullptr),
                               SELECTOR("count")),
              0u);
}

// Gathers the variable arguments into the va_list that NSFormatText takes. The format is an
// object, so the compiler can't check the arguments against it; each one passed must have the type
// its conversion reads.
std::string formatted(id format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = NSFormatText(format, args);
    va_end(args);
    return text;
}

TEST(DeviceInterfaces, LogFormatsObjectsAndThePrintfConversions)
{
    PoolScope pool;
    id color = send<id>(CLASS("NSString"), SELECTOR("stringWithUTF8String:"), "UIDeviceRGBColorSpace 1 0 0 1");
    EXPECT_EQ(formatted(STRING("%@"), color), "UIDeviceRGBColorSpace 1 0 0 1");
    // nullptr passed through "..." arrives as a null void*, which %@ shows as "(null)".
    EXPECT_EQ(formatted(STRING("[%@]"), nullptr), "[(null)]");
    EXPECT_EQ(formatted(STRING("%d %5.2f %s %c %%"), -3, 1.5, "text", 'z'), "-3  1.50 text z %");
    // 1 << 40 is 1099511627776, too large for 32 bits, so a conversion that dropped the length
    // prefix would show; 8 in octal is 10.
    EXPECT_EQ(formatted(STRING("%ld %lu %lld %qd %zu %x %X %o"), -5L, 7UL, 1LL << 40, 9LL, std::size_t(11), 255u, 255u, 8u),
              "-5 7 1099511627776 9 11 ff FF 10");
    // Each star takes an int ahead of its value: width 4 pads 7 on the left, width 3 with the
    // minus sign pads 1 on the right, and precision 2 cuts 3.14159 to 3.14.
    EXPECT_EQ(formatted(STRING("%*d|%-*d|%.*f"), 4, 7, 3, 1, 2, 3.14159), "   7|1  |3.14");
    // The short prefixes narrow the int: 300 - 256 is 44 as a char, and 70000 - 65536 is 4464 as a
    // short.
    EXPECT_EQ(formatted(STRING("%hhd %hd %g %e"), 300, 70000, 0.5, 1e10), "44 4464 0.5 1.000000e+10");
    EXPECT_EQ(formatted(STRING("%s"), static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(formatted(STRING("100%")), "100%");
    EXPECT_EQ(formatted(STRING("%y stays")), "%y stays");
    EXPECT_EQ(formatted(nullptr), "(null)");
    std::string wide(300, 'w');
    EXPECT_EQ(formatted(STRING("%s!"), wide.c_str()), wide + "!");
    EXPECT_EQ(formatted(STRING("%@ %@"), STRING("a"), send<id>(CLASS("NSNumber"), SELECTOR("numberWithDouble:"), 2.5)),
              "a 2.5");
}

}  // namespace
