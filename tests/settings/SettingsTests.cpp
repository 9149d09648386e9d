// The settings file as both deliverables see it: the enabled test, the colour record,
// the flag, read-modify-write and create, whatever stands at the path.
#include <settings/Settings.h>

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::pair<std::string, int> run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Each test gets its own device root with the preferences folder in place.
class SettingsTest : public ::testing::Test {
public:
    SettingsTest()
    {
        std::string pattern = fs::temp_directory_path() / "qkt-settings-XXXXXX";
        root = mkdtemp(pattern.data());
        setenv("QKT_DEVICE_ROOT", root.c_str(), 1);
        path = root / fs::path(settingsFilePath).relative_path();
        fs::create_directories(path.parent_path());
    }
    ~SettingsTest() override
    {
        unsetenv("QKT_DEVICE_ROOT");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void write(std::string_view bytes) const
    {
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    void writeEntries(const std::string& entries) const
    {
        write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" + entries +
              "</dict>\n</plist>\n");
    }

    Ref<NSDictionary> readBack() const
    {
        NSPropertyListReadResult result = NSPropertyListFromFile(path.string());
        return Ref<NSDictionary>::retain(objc_cast<NSDictionary>(result.object.get()));
    }

    std::string peer(const std::string& arguments) const
    {
        const char* source = std::getenv("QKT_SOURCE_DIR");
        return std::string("python3 '") + (source ? source : ".") + "/tests/foundation/plist_peer.py' " + arguments;
    }

    fs::path root;
    fs::path path;
};

std::string open(const std::string& value)
{
    return "<key>open</key>" + value;
}

std::string record(std::initializer_list<const char*> items)
{
    std::string out = "<key>saveColor</key><array>";
    for (const char* item : items)
        out += item[0] == '<' ? std::string(item) : "<string>" + std::string(item) + "</string>";
    return out + "</array>";
}

// The file as the settings app's writer lays it out: "open" = `flag`, a red record,
// "other" = "kept", and a key "pad" whose string makes the file exactly `size` bytes.
std::string writtenFile(std::size_t size, const char* flag = "on")
{
    auto make = [&](std::size_t padding) {
        Ref<NSMutableDictionary> settings = NSMutableDictionary::make();
        settings->setObject("open", NSString::make(flag));
        std::vector<Ref<NSObject>> items;
        for (const char* item : {"x", "1", "0", "0", "1"})
            items.push_back(NSString::make(item));
        settings->setObject("saveColor", NSArray::make(std::move(items)));
        settings->setObject("other", NSString::make("kept"));
        settings->setObject("pad", NSString::make(std::string(padding, 'x')));
        return NSPropertyListXMLData(settings.get()).value();
    };
    std::string file = make(size - make(0).size());
    EXPECT_EQ(file.size(), size);
    return file;
}

auto sized(std::size_t size)
{
    return [size](const SettingsTest& test, const fs::path&) { test.write(writtenFile(size)); };
}

// ---- readers -------------------------------------------------------------------------

struct ReaderRow {
    const char* name;
    std::function<void(const SettingsTest&, const fs::path&)> make;
    bool enabled;
    std::optional<SettingsColor> color;
    std::string flag;  // the flag's description, "" for none
};

void PrintTo(const ReaderRow& row, std::ostream* out)
{
    *out << row.name;
}

class ReaderTest : public SettingsTest, public ::testing::WithParamInterface<ReaderRow> {};

TEST_P(ReaderTest, AnswersFromWhatIsAtThePath)
{
    const ReaderRow& row = GetParam();
    row.make(*this, path);
    EXPECT_EQ(settingsIsEnabled(), row.enabled);
    std::optional<SettingsColor> color = settingsReadColor();
    ASSERT_EQ(color.has_value(), row.color.has_value());
    if (color) {
        EXPECT_EQ(color->red, row.color->red);
        EXPECT_EQ(color->green, row.color->green);
        EXPECT_EQ(color->blue, row.color->blue);
        EXPECT_EQ(color->alpha, row.color->alpha);
    }
    StrongRef flag = settingsReadFlag();
    EXPECT_EQ(flag ? NSDescription(flag.get()) : "", row.flag);
}

auto entries(const std::string& text)
{
    return [text](const SettingsTest& test, const fs::path&) { test.writeEntries(text); };
}

auto bytes(const std::string& text)
{
    return [text](const SettingsTest& test, const fs::path&) { test.write(text); };
}

const SettingsColor red{1, 0, 0, 1};

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderTest,
    ::testing::Values(
        ReaderRow{"missing file", [](const SettingsTest&, const fs::path&) {}, false, std::nullopt, ""},
        ReaderRow{"on", entries(open("<string>on</string>")), true, std::nullopt, "on"},
        ReaderRow{"off", entries(open("<string>off</string>")), false, std::nullopt, "off"},
        ReaderRow{"On", entries(open("<string>On</string>")), false, std::nullopt, "On"},
        ReaderRow{"leading space", entries(open("<string> on</string>")), false, std::nullopt, " on"},
        ReaderRow{"empty", entries(open("<string></string>")), false, std::nullopt, ""},
        ReaderRow{"number", entries(open("<integer>1</integer>")), false, std::nullopt, "1"},
        ReaderRow{"boolean", entries(open("<true/>")), false, std::nullopt, "1"},
        ReaderRow{"no flag", entries(record({"x", "1", "0", "0", "1"})), false, red, ""},
        ReaderRow{"on with red", entries(open("<string>on</string>") + record({"x", "1", "0", "0", "1"})), true, red,
                  "on"},
        ReaderRow{"off keeps the record readable",
                  entries(open("<string>off</string>") + record({"x", "1", "0", "0", "1"})), false, red, "off"},
        ReaderRow{"3 items", entries(record({"x", "0.5", "1"})), false, std::nullopt, ""},
        ReaderRow{"4 items", entries(record({"x", "1", "0", "0"})), false, std::nullopt, ""},
        ReaderRow{"6 items", entries(record({"x", "1", "0", "0", "1", "1"})), false, std::nullopt, ""},
        ReaderRow{"empty record", entries("<key>saveColor</key><array/>"), false, std::nullopt, ""},
        ReaderRow{"record not an array", entries("<key>saveColor</key><string>x 1 0 0 1</string>"), false,
                  std::nullopt, ""},
        ReaderRow{"texts read as the platform reads them", entries(record({"x", "0.5abc", "", "-1", "2"})), false,
                  SettingsColor{0.5f, 0, -1, 2}, ""},
        ReaderRow{"white space and exponents", entries(record({"x", " 0.25", "1e-1", "+.5", "abc"})), false,
                  SettingsColor{0.25f, 0.1f, 0.5f, 0}, ""},
        ReaderRow{"numbers as numbers",
                  entries(record({"<integer>7</integer>", "<real>0.25</real>", "<integer>-2</integer>", "<true/>",
                                  "<real>1e300</real>"})),
                  false, SettingsColor{0.25f, -2, 1, INFINITY}, ""},
        ReaderRow{"other items read as 0",
                  entries(record({"x", "<date>2001-01-01T00:00:00Z</date>", "<data>AA==</data>", "<array/>",
                                  "<dict/>"})),
                  false, SettingsColor{0, 0, 0, 0}, ""},
        ReaderRow{"old text form", bytes("{ open = on; saveColor = (x, \"0.5\", 0, 1, 1); }"), true,
                  SettingsColor{0.5f, 0, 1, 1}, "on"},
        ReaderRow{"binary form", bytes(std::string("bplist00\xd1\x01\x02\x54open\x52on\x08\x0b\x10", 22) +
                                       std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" +
                                       std::string(15, '\0') + "\x13"),
                  true, std::nullopt, "on"},
        ReaderRow{"root is an array", bytes("(on, x)"), false, std::nullopt, ""},
        ReaderRow{"garbage", bytes(std::string("\x00\xff<plist>\x01", 10)), false, std::nullopt, ""},
        ReaderRow{"truncated", [](const SettingsTest& t, const fs::path&) {
                      t.writeEntries(open("<string>on</string>"));
                      fs::resize_file(t.path, 60);
                  }, false, std::nullopt, ""},
        ReaderRow{"empty file", bytes(""), false, std::nullopt, ""},
        ReaderRow{"directory", [](const SettingsTest&, const fs::path& p) { fs::create_directory(p); }, false,
                  std::nullopt, ""},
        ReaderRow{"fifo", [](const SettingsTest&, const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
                  false, std::nullopt, ""},
        ReaderRow{"link to /dev/zero", [](const SettingsTest&, const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                  false, std::nullopt, ""},
        ReaderRow{"at the size limit", sized(settingsMaxFileSize), true, red, "on"},
        ReaderRow{"one byte over the size limit", sized(settingsMaxFileSize + 1), false, std::nullopt, ""},
        ReaderRow{"84 KiB", sized(84 * 1024), false, std::nullopt, ""},
        ReaderRow{"huge file", [](const SettingsTest& t, const fs::path& p) {
                      t.writeEntries(open("<string>on</string>"));
                      fs::resize_file(p, std::uintmax_t{4} << 30);
                  }, false, std::nullopt, ""}));

// ---- writers -------------------------------------------------------------------------

// A folder of the settings path may be a symbolic link inside the device root, as /var
// is on the phone; its target, absolute or not, is read from the root.
TEST_F(SettingsTest, ReadAndSaveThroughLinksInsideTheRoot)
{
    const fs::path real = root / "private/var/mobile/Library/Preferences" / fs::path(settingsFilePath).filename();
    const struct {
        const char* link;  // where the link stands
        const char* target;
    } rows[] = {
        {"var", "private/var"},
        {"var", "/private/var"},
        {"var", "/../../../../private/var"},
        {"var/mobile", "../private/var/mobile"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.link) + " -> " + row.target);
        fs::remove_all(root / "var");
        fs::remove_all(root / "private");
        fs::create_directories(real.parent_path());
        fs::create_directories((root / row.link).parent_path());
        fs::create_directory_symlink(row.target, root / row.link);
        std::ofstream(real) << "<plist version=\"1.0\"><dict><key>open</key><string>on</string></dict></plist>";
        EXPECT_TRUE(settingsIsEnabled());
        EXPECT_EQ(settingsToggle(), "off");
        EXPECT_FALSE(settingsIsEnabled());
        EXPECT_TRUE(fs::is_symlink(root / row.link));
        EXPECT_NE(readFile(real).find("<string>off</string>"), std::string::npos);
        ASSERT_TRUE(settingsCreate());
        EXPECT_NE(readFile(real).find("<string>off</string>"), std::string::npos);
    }
}

TEST_F(SettingsTest, CreateWritesOnlyTheFlagOff)
{
    writeEntries(open("<string>on</string>") + record({"x", "1", "0", "0", "1"}));
    ASSERT_TRUE(settingsCreate());
    Ref<NSDictionary> written = readBack();
    ASSERT_TRUE(written);
    ASSERT_EQ(written->count(), 1u);
    EXPECT_EQ(NSStringValue(written->objectForKey("open")), "off");
    EXPECT_FALSE(settingsIsEnabled());
}

TEST_F(SettingsTest, ToggleSwitchesByWhatItReads)
{
    struct Row {
        std::string entries;
        const char* written;
    } rows[] = {
        {"", "on"},
        {open("<string>off</string>"), "on"},
        {open("<string>on</string>"), "off"},
        {open("<string>On</string>"), "on"},
        {open("<integer>1</integer>"), "on"},
    };
    for (const Row& row : rows) {
        writeEntries(row.entries + "<key>other</key><string>kept</string>");
        std::optional<std::string> switchedTo;
        EXPECT_EQ(settingsToggle(&switchedTo), row.written) << row.entries;
        EXPECT_EQ(switchedTo, row.written) << row.entries;
        Ref<NSDictionary> written = readBack();
        ASSERT_TRUE(written);
        EXPECT_EQ(NSStringValue(written->objectForKey("open")), row.written);
        EXPECT_EQ(NSStringValue(written->objectForKey("other")), "kept");
    }
}

TEST_F(SettingsTest, NothingIsWrittenWithoutADictionaryToModify)
{
    struct Row {
        const char* name;
        std::function<void()> make;
    } rows[] = {
        {"missing", [] {}},
        {"array", [this] { write("(on)"); }},
        {"garbage", [this] { write("\x01garbage"); }},
        {"directory", [this] { fs::create_directory(path); }},
        {"one byte over the size limit", [this] { write(writtenFile(settingsMaxFileSize + 1)); }},
        {"84 KiB", [this] { write(writtenFile(84 * 1024)); }},
    };
    for (const Row& row : rows) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        row.make();
        std::string before = fs::is_regular_file(path) ? readFile(path) : "";
        bool existed = fs::exists(path);
        AutoreleasePool pool;
        std::optional<std::string> switchedTo = "stale";
        EXPECT_EQ(settingsToggle(&switchedTo), std::nullopt) << row.name;
        EXPECT_EQ(switchedTo, std::nullopt) << row.name;
        EXPECT_FALSE(settingsWriteValue(settingsSaveColorKey, settingsMakeColorRecord(NSString::make("x 1 0 0 1").get()).get()))
            << row.name;
        EXPECT_EQ(fs::exists(path), existed) << row.name;
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(readFile(path), before) << row.name;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), existed ? 1 : 0)
            << row.name;
    }
}

TEST_F(SettingsTest, ReadModifyWriteKeepsEveryOtherValue)
{
    // Python writes a dictionary of every property-list type, with "open" off; after a
    // toggle and a save, Python must find it unchanged but for those two keys.
    ASSERT_EQ(run(peer("write binary '" + path.string() + "'")).second, 0);
    EXPECT_EQ(settingsToggle(), "on");
    auto [toggled, status] = run(peer("check '" + path.string() + "' 'open=\"on\"'"));
    EXPECT_EQ(status, 0) << toggled;

    StrongRef recordArray = settingsMakeColorRecord(NSString::make("UIDeviceRGBColorSpace 0.1 0.2 0.3 1").get());
    ASSERT_TRUE(settingsWriteValue(settingsSaveColorKey, recordArray.get()));
    auto [saved, savedStatus] =
        run(peer("check '" + path.string() + "' 'open=\"on\"' " +
                 "'saveColor=[\"UIDeviceRGBColorSpace\", \"0.1\", \"0.2\", \"0.3\", \"1\"]'"));
    EXPECT_EQ(savedStatus, 0) << saved;
    std::optional<SettingsColor> color = settingsReadColor();
    ASSERT_TRUE(color);
    EXPECT_EQ(color->red, 0.1f);
    EXPECT_EQ(color->green, 0.2f);
    EXPECT_EQ(color->blue, 0.3f);
    EXPECT_EQ(color->alpha, 1.0f);
}

// Close to the size limit, toggle and save still rewrite the file with every key. A
// rewrite that would take the file past the limit writes nothing, for the file would
// no longer be read: at the limit, "on" becoming "off" adds the byte too many.
TEST_F(SettingsTest, ToggleAndSaveNearTheSizeLimit)
{
    write(writtenFile(settingsMaxFileSize - 100));
    Ref<NSDictionary> before = readBack();
    ASSERT_TRUE(before);
    auto expectKept = [&](const char* flag) {
        Ref<NSDictionary> written = readBack();
        ASSERT_TRUE(written);
        EXPECT_EQ(written->count(), 4u);
        EXPECT_EQ(NSStringValue(written->objectForKey("open")), flag);
        for (const char* key : {"other", "pad"})
            EXPECT_EQ(NSStringValue(written->objectForKey(key)), NSStringValue(before->objectForKey(key))) << key;
    };
    EXPECT_EQ(settingsToggle(), "off");
    expectKept("off");
    EXPECT_EQ(settingsToggle(), "on");
    EXPECT_TRUE(settingsWriteValue(settingsSaveColorKey, settingsMakeColorRecord(NSString::make("x 0 1 0 1").get()).get()));
    expectKept("on");
    EXPECT_TRUE(settingsIsEnabled());
    std::optional<SettingsColor> color = settingsReadColor();
    ASSERT_TRUE(color);
    EXPECT_EQ(color->green, 1);

    std::string atTheLimit = writtenFile(settingsMaxFileSize);
    write(atTheLimit);
    EXPECT_EQ(settingsToggle(), std::nullopt);
    EXPECT_FALSE(settingsWriteValue(settingsSaveColorKey,
                                    settingsMakeColorRecord(NSString::make("x 0.5 0.25 0.125 1").get()).get()));
    EXPECT_EQ(readFile(path), atTheLimit);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(settingsIsEnabled());
}

// A colour object of the test's own, described as the platform describes colours.
class TestColor : public NSObject {
public:
    std::string text;
};

id TestColor_description(id self, SEL)
{
    return NSString::make(static_cast<TestColor*>(self)->text).autorelease();
}

Ref<NSObject> colorDescribedAs(const char* description)
{
    static Class cls = [] {
        Class made = objc_registerClass("SettingsTestColor", objc_getClass("NSObject"), objc_makeInstance<TestColor>);
        class_addMethod(made, SELECTOR("description"), TestColor_description);
        return made;
    }();
    auto color = adopt(static_cast<TestColor*>(class_createInstance(cls)));
    color->text = description;
    return color;
}

TEST_F(SettingsTest, ColourRecordIsTheDescriptionSplitAtSpaces)
{
    struct Row {
        const char* description;
        std::vector<std::string> items;
    } rows[] = {
        {"UIDeviceRGBColorSpace 1 0 0 1", {"UIDeviceRGBColorSpace", "1", "0", "0", "1"}},
        {"UIDeviceWhiteColorSpace 0.5 1", {"UIDeviceWhiteColorSpace", "0.5", "1"}},
    };
    for (const Row& row : rows) {
        Ref<NSObject> color = colorDescribedAs(row.description);
        StrongRef record = settingsMakeColorRecord(color.get());
        auto* made = objc_cast<NSArray>(record.get());
        ASSERT_TRUE(made);
        std::vector<std::string> items;
        for (const auto& item : made->objects)
            items.push_back(NSStringValue(item.get()));
        EXPECT_EQ(items, row.items);
    }
}

// The app rewrites the file while a hooked process reads it: every colour read finds
// the record, whichever version it sees. The writer starts once the reader has read,
// and the reader reads until the writer has ended.
TEST_F(SettingsTest, ReadersNeverSeeAPartialFile)
{
    ASSERT_TRUE(settingsCreate());
    ASSERT_TRUE(settingsWriteValue(settingsSaveColorKey,
                                   settingsMakeColorRecord(NSString::make("x 1 0 0 1").get()).get()));
    int ready[2], writing[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(writing), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(ready[1]);
        close(writing[0]);
        char byte;
        if (read(ready[0], &byte, 1) != 1)
            _exit(3);
        for (int n = 0; n < 500; n++) {
            AutoreleasePool pool;
            std::string description = n % 2 ? "x 1 0 0 1" : "x 0 0 1 " + std::string(3000, '1');
            if (!settingsToggle() ||
                !settingsWriteValue(settingsSaveColorKey, settingsMakeColorRecord(NSString::make(description).get()).get()))
                _exit(2);
        }
        _exit(0);
    }
    close(ready[0]);
    close(writing[1]);
    int reads = 0, failures = 0;
    for (pollfd done{writing[0], POLLIN, 0}; poll(&done, 1, 0) == 0;) {
        std::optional<SettingsColor> color = settingsReadColor();
        failures += !color || (color->red != 1 && color->blue != 1);
        if (reads++ == 0 && ::write(ready[1], "r", 1) != 1)
            break;  // the writer finds no reader and ends
    }
    close(ready[1]);
    close(writing[0]);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, 0) << "of " << reads << " reads";
}

}  // namespace
