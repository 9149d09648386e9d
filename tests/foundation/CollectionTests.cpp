// Arrays, dictionaries, numbers, data and dates through the messages the system sends.
#include "FoundationTestSupport.h"

#include <cmath>

using namespace foundation_test;

namespace {

id str(const char* text)
{
    return NSString::make(text).autorelease();
}

TEST(NSArrayTest, CountIndexAndAdd)
{
    AutoreleasePool pool;
    id array = msgSend<id>(objc_getClass("NSMutableArray"), SELECTOR("array"));
    ASSERT_TRUE(array);
    for (const char* item : {"a", "b", "c"})
        msgSend<void>(array, SELECTOR("addObject:"), str(item));
    msgSend<void>(array, SELECTOR("addObject:"), static_cast<id>(nullptr));  // ignored
    EXPECT_EQ(msgSend<NSUInteger>(array, SELECTOR("count")), 3u);
    EXPECT_EQ(NSStringValue(msgSend<id>(array, SELECTOR("objectAtIndex:"), NSUInteger{1})), "b");
    EXPECT_EQ(NSStringValue(msgSend<id>(array, SELECTOR("objectAtIndexedSubscript:"), NSUInteger{2})), "c");
    EXPECT_EQ(msgSend<id>(array, SELECTOR("objectAtIndex:"), NSUInteger{3}), nullptr);
    EXPECT_EQ(msgSend<id>(array, SELECTOR("objectAtIndex:"), ~NSUInteger{0}), nullptr);
    EXPECT_FALSE(class_respondsToSelector(objc_getClass("NSArray"), SELECTOR("addObject:")));
    EXPECT_EQ(NSDescription(array), "(\n    a,\n    b,\n    c\n)");
}

TEST(NSDictionaryTest, KeepsInsertionOrderAndFindsEveryKey)
{
    // Enough keys to pass from scanning to the hashed index, with replacements on
    // both sides of that change.
    AutoreleasePool pool;
    id dictionary = msgSend<id>(objc_getClass("NSMutableDictionary"), SELECTOR("dictionary"));
    std::vector<std::string> keys;
    for (int i = 0; i < 40; i++) {
        keys.push_back("key" + std::to_string((i * 7) % 40));
        msgSend<void>(dictionary, SELECTOR("setObject:forKey:"), NSNumber::makeInteger(i).autorelease(),
                      str(keys.back().c_str()));
        if (i == 3 || i == 20)
            msgSend<void>(dictionary, SELECTOR("setObject:forKey:"), str("replaced"), str(keys[0].c_str()));
    }
    EXPECT_EQ(msgSend<NSUInteger>(dictionary, SELECTOR("count")), 40u);
    auto* entries = objc_cast<NSDictionary>(dictionary);
    for (std::size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(entries->entries()[i].key->value, keys[i]);
        id value = msgSend<id>(dictionary, SELECTOR("objectForKey:"), str(keys[i].c_str()));
        if (i == 0)
            EXPECT_EQ(NSStringValue(value), "replaced");
        else
            EXPECT_EQ(NSDescription(value), std::to_string(i));
        EXPECT_EQ(msgSend<id>(dictionary, SELECTOR("valueForKey:"), str(keys[i].c_str())), value);
    }
    EXPECT_EQ(msgSend<id>(dictionary, SELECTOR("objectForKey:"), str("missing")), nullptr);
    EXPECT_EQ(msgSend<id>(dictionary, SELECTOR("objectForKey:"), NSNumber::makeInteger(1).autorelease()), nullptr);
    EXPECT_EQ(msgSend<id>(dictionary, SELECTOR("objectForKey:"), static_cast<id>(nullptr)), nullptr);
}

TEST(NSDictionaryTest, SetObjectCopiesTheKeyAndIgnoresNone)
{
    AutoreleasePool pool;
    id dictionary = msgSend<id>(objc_getClass("NSMutableDictionary"), SELECTOR("dictionary"));
    Ref<NSString> key = NSString::make("k");
    msgSend<void>(dictionary, SELECTOR("setObject:forKey:"), str("v"), key.get());
    key->value = "changed";
    EXPECT_EQ(NSStringValue(msgSend<id>(dictionary, SELECTOR("objectForKey:"), str("k"))), "v");
    msgSend<void>(dictionary, SELECTOR("setObject:forKey:"), static_cast<id>(nullptr), str("k"));
    msgSend<void>(dictionary, SELECTOR("setObject:forKey:"), str("v"), static_cast<id>(nullptr));
    EXPECT_EQ(msgSend<NSUInteger>(dictionary, SELECTOR("count")), 1u);
    EXPECT_FALSE(class_respondsToSelector(objc_getClass("NSDictionary"), SELECTOR("setObject:forKey:")));
}

TEST(NSNumberTest, KnowsItsKindAndValue)
{
    struct Row {
        Obj number;
        NSNumber::Kind kind;
        float floatValue;
        const char* description;
    } rows[] = {
        {B(true), NSNumber::Kind::Bool, 1, "1"},
        {B(false), NSNumber::Kind::Bool, 0, "0"},
        {I(-1), NSNumber::Kind::Integer, -1, "-1"},
        {I(INT64_MIN), NSNumber::Kind::Integer, -9.223372e18f, "-9223372036854775808"},
        {U(UINT64_MAX), NSNumber::Kind::Unsigned, 1.8446744e19f, "18446744073709551615"},
        {R(0.1), NSNumber::Kind::Real, 0.1f, "0.1"},
        {R(1e300), NSNumber::Kind::Real, INFINITY, "1e+300"},
        {R(-2.5), NSNumber::Kind::Real, -2.5f, "-2.5"},
    };
    for (const Row& row : rows) {
        auto* number = objc_cast<NSNumber>(row.number.get());
        EXPECT_EQ(number->kind(), row.kind) << row.description;
        EXPECT_EQ(msgSend<float>(number, SELECTOR("floatValue")), row.floatValue) << row.description;
        EXPECT_EQ(NSDescription(number), row.description);
    }
}

TEST(NSNumberTest, EqualityComparesValuesAcrossKinds)
{
    auto equal = [](const Obj& a, const Obj& b) { return msgSend<BOOL>(a.get(), SELECTOR("isEqual:"), b.get()); };
    EXPECT_TRUE(equal(I(1), R(1.0)));
    EXPECT_TRUE(equal(I(1), B(true)));
    EXPECT_TRUE(equal(U(5), I(5)));
    EXPECT_TRUE(equal(R(NAN), R(NAN)));
    EXPECT_FALSE(equal(I(-1), U(UINT64_MAX)));
    EXPECT_FALSE(equal(R(0.1), R(0.2)));
    EXPECT_FALSE(equal(I(1), S("1")));
}

TEST(NSDataAndDateTest, LengthAndTimes)
{
    EXPECT_EQ(msgSend<NSUInteger>(Data({1, 2, 3}).get(), SELECTOR("length")), 3u);
    EXPECT_EQ(msgSend<double>(Date(12.5).get(), SELECTOR("timeIntervalSinceReferenceDate")), 12.5);
    EXPECT_EQ(NSDescription(Date(0).get()), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(NSDescription(Data({0xde, 0xad, 0xbe, 0xef, 0x01}).get()), "<deadbeef 01>");

    struct Row {
        double since2001;
        const char* text;
    } rows[] = {
        {0, "2001-01-01T00:00:00Z"},       {730907107.0, "2024-02-29T13:45:07Z"},
        {-992490140.0, "1969-07-20T20:17:40Z"}, {-0.5, "2000-12-31T23:59:59Z"},
        {59.9, "2001-01-01T00:00:59Z"},    {-1e-300, "2000-12-31T23:59:59Z"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NSDateISO8601(row.since2001), row.text);
        EXPECT_EQ(NSDateFromISO8601(row.text), std::floor(row.since2001)) << row.text;
    }
    EXPECT_EQ(NSDateISO8601(1e300), std::nullopt);
    EXPECT_EQ(NSDateISO8601(NAN), std::nullopt);
    EXPECT_EQ(NSDateFromISO8601("2001-01-01"), 0.0);
    for (const char* bad : {"", "2001-13-01T00:00:00Z", "2001-01-01T24:00:00Z", "2001-01-01T00:00:00Zjunk", "01-01-01"})
        EXPECT_EQ(NSDateFromISO8601(bad), std::nullopt) << bad;
}

TEST(NSDictionaryFileTest, ReadsAndWritesAtDevicePaths)
{
    DeviceRootScope root;
    AutoreleasePool pool;
    const char* devicePath = "/var/mobile/Library/Preferences/test.plist";
    Class dictionaryClass = objc_getClass("NSDictionary");
    Class mutableClass = objc_getClass("NSMutableDictionary");

    EXPECT_EQ(msgSend<id>(dictionaryClass, SELECTOR("dictionaryWithContentsOfFile:"), str(devicePath)), nullptr);
    id made = msgSend<id>(mutableClass, SELECTOR("dictionary"));
    msgSend<void>(made, SELECTOR("setObject:forKey:"), str("on"), str("open"));
    // No folder yet: the write fails and leaves nothing.
    EXPECT_FALSE(msgSend<BOOL>(made, SELECTOR("writeToFile:atomically:"), str(devicePath), YES));
    fs::create_directories(root.host(devicePath).parent_path());
    ASSERT_TRUE(msgSend<BOOL>(made, SELECTOR("writeToFile:atomically:"), str(devicePath), YES));
    EXPECT_TRUE(fs::is_regular_file(root.host(devicePath)));

    id read = msgSend<id>(dictionaryClass, SELECTOR("dictionaryWithContentsOfFile:"), str(devicePath));
    EXPECT_EQ(object_getClass(read), dictionaryClass);
    EXPECT_TRUE(msgSend<BOOL>(read, SELECTOR("isEqual:"), made));
    id mutableRead = msgSend<id>(mutableClass, SELECTOR("dictionaryWithContentsOfFile:"), str(devicePath));
    EXPECT_EQ(object_getClass(mutableRead), mutableClass);
    msgSend<void>(mutableRead, SELECTOR("setObject:forKey:"), str("off"), str("open"));
    EXPECT_EQ(NSStringValue(msgSend<id>(read, SELECTOR("objectForKey:"), str("open"))), "on");

    id initialised = msgSend<id>(msgSend<id>(mutableClass, SELECTOR("alloc")), SELECTOR("initWithContentsOfFile:"),
                                 str(devicePath));
    ASSERT_TRUE(initialised);
    EXPECT_EQ(msgSend<NSUInteger>(initialised, SELECTOR("count")), 1u);
    objc_release(initialised);
    // A failed initialiser releases its receiver (the leak checker would see it).
    EXPECT_EQ(msgSend<id>(msgSend<id>(mutableClass, SELECTOR("alloc")), SELECTOR("initWithContentsOfFile:"),
                          str("/missing.plist")),
              nullptr);

    // A root that is not a dictionary reads as none.
    writeFile(root.host(devicePath), "(a, b)");
    EXPECT_EQ(msgSend<id>(dictionaryClass, SELECTOR("dictionaryWithContentsOfFile:"), str(devicePath)), nullptr);
}

TEST(NSDictionaryFileTest, RefusesToWriteWhatIsNotAPropertyList)
{
    DeviceRootScope root;
    AutoreleasePool pool;
    writeFile(root.host("/f.plist"), "old");
    id dictionary = msgSend<id>(objc_getClass("NSMutableDictionary"), SELECTOR("dictionary"));
    msgSend<void>(dictionary, SELECTOR("setObject:forKey:"), NSFileManager::defaultManager(), str("manager"));
    EXPECT_FALSE(msgSend<BOOL>(dictionary, SELECTOR("writeToFile:atomically:"), str("/f.plist"), YES));
    EXPECT_EQ(readFile(root.host("/f.plist")), "old");
    EXPECT_FALSE(msgSend<BOOL>(dictionary, SELECTOR("writeToFile:atomically:"), NSNumber::makeInteger(1).autorelease(), YES));
}

}  // namespace
