// Writing property lists: the XML form byte for byte, values that must come back
// exactly, and the atomic replacement of the file.
#include "FoundationTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

using namespace foundation_test;

namespace {

TEST(XMLWriteTest, WritesThePlatformsXMLForm)
{
    Obj settings = D({
        {"open", S("off")},
        {"saveColor", A({S("UIDeviceRGBColorSpace"), S("1"), S("0"), S("0"), S("1")})},
        {"count", I(-3)},
        {"big", U(UINT64_MAX)},
        {"ratio", R(0.1)},
        {"flags", A({B(true), B(false)})},
        {"when", Date(730907107.9)},
        {"bytes", Data({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                        26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
                        50, 51, 52, 53, 54, 55, 56, 57, 58, 59})},
        {"empty", D({{"list", A({})}, {"dict", D({})}, {"text", S("")}})},
        {"a<&>b", S("x\ry<z>&")},
    });
    const char* expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>open</key>\n"
        "\t<string>off</string>\n"
        "\t<key>saveColor</key>\n"
        "\t<array>\n"
        "\t\t<string>UIDeviceRGBColorSpace</string>\n"
        "\t\t<string>1</string>\n"
        "\t\t<string>0</string>\n"
        "\t\t<string>0</string>\n"
        "\t\t<string>1</string>\n"
        "\t</array>\n"
        "\t<key>count</key>\n"
        "\t<integer>-3</integer>\n"
        "\t<key>big</key>\n"
        "\t<integer>18446744073709551615</integer>\n"
        "\t<key>ratio</key>\n"
        "\t<real>0.1</real>\n"
        "\t<key>flags</key>\n"
        "\t<array>\n"
        "\t\t<true/>\n"
        "\t\t<false/>\n"
        "\t</array>\n"
        "\t<key>when</key>\n"
        "\t<date>2024-02-29T13:45:07Z</date>\n"
        "\t<key>bytes</key>\n"
        "\t<data>\n"
        "\tAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy\n"
        "\tMzQ1Njc4OTo7\n"
        "\t</data>\n"
        "\t<key>empty</key>\n"
        "\t<dict>\n"
        "\t\t<key>list</key>\n"
        "\t\t<array/>\n"
        "\t\t<key>dict</key>\n"
        "\t\t<dict/>\n"
        "\t\t<key>text</key>\n"
        "\t\t<string></string>\n"
        "\t</dict>\n"
        "\t<key>a&lt;&amp;&gt;b</key>\n"
        "\t<string>x&#13;y&lt;z&gt;&amp;</string>\n"
        "</dict>\n"
        "</plist>\n";
    EXPECT_EQ(NSPropertyListXMLData(settings.get()).value_or("(none)"), expected);
}

TEST(XMLWriteTest, RealsInShortestFormReadBackExactly)
{
    struct Row {
        double value;
        const char* text;
    } rows[] = {
        {0.1, "0.1"},       {1e300, "1e+300"},  {3.0, "3"},           {-0.0, "-0"},
        {5e-324, "5e-324"}, {0.30000000000000004, "0.30000000000000004"},
        {static_cast<double>(0.1f), "0.10000000149011612"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
        {INFINITY, "+infinity"}, {-INFINITY, "-infinity"}, {NAN, "nan"},
    };
    for (const Row& row : rows) {
        std::string xml = NSPropertyListXMLData(R(row.value).get()).value_or("");
        EXPECT_NE(xml.find(std::string("<real>") + row.text + "</real>"), std::string::npos) << xml;
        NSPropertyListReadResult back = NSPropertyListFromData(xml);
        ASSERT_TRUE(back) << back.error;
        double read = objc_cast<NSNumber>(back.object.get())->doubleValue();
        if (std::isnan(row.value))
            EXPECT_TRUE(std::isnan(read));
        else
            EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(row.value)) << row.text;
    }
}

TEST(XMLWriteTest, EveryValueComesBackAsWritten)
{
    Obj values = A({S("tab\tnewline\ncarriage\r\nreturn"), S("\xE6\x97\xA5\xF0\x9F\x98\x80"), S("  spaced  "),
                    S("]]> <![CDATA[ &amp;"), I(INT64_MIN), I(0), U(UINT64_MAX), R(-1.5e-300), B(true),
                    Date(-992490140), Data({}), Data({0xff}), D({{"", S("empty key")}})});
    std::optional<std::string> xml = NSPropertyListXMLData(values.get());
    ASSERT_TRUE(xml);
    NSPropertyListReadResult back = NSPropertyListFromData(*xml);
    ASSERT_TRUE(back) << back.error;
    EXPECT_TRUE(same(back.object.get(), values.get())) << *xml;
}

TEST(XMLWriteTest, RefusesWhatIsNotAPropertyList)
{
    Obj deepest = A({});
    for (int i = 1; i < NSPropertyListMaxDepth; i++)
        deepest = A({deepest});
    EXPECT_TRUE(NSPropertyListXMLData(deepest.get()));
    Obj tooDeep = A({deepest});
    EXPECT_FALSE(NSPropertyListXMLData(tooDeep.get()));

    auto cyclic = NSMutableArray::make();
    cyclic->objects.push_back(cyclic);  // a cycle the writer must not follow for ever
    EXPECT_FALSE(NSPropertyListXMLData(cyclic.get()));
    cyclic->objects.clear();

    EXPECT_FALSE(NSPropertyListXMLData(nullptr));
    EXPECT_FALSE(NSPropertyListXMLData(A({S("ok"), Ref<NSObject>::retain(NSFileManager::defaultManager())}).get()));
    EXPECT_FALSE(NSPropertyListXMLData(Date(1e300).get()));
}

// ---- the file ------------------------------------------------------------------------

class AtomicWriteTest : public ::testing::Test {
protected:
    DeviceRootScope root;
    fs::path path = root.path() / "settings.plist";

    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Both ways of writing: through an unnamed file, and through a named one as where the
// file system refuses unnamed files.
class AtomicWriteBothWays : public AtomicWriteTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            setenv("QKT_ATOMIC_WRITE_NAMED", "1", 1);
    }
    void TearDown() override { unsetenv("QKT_ATOMIC_WRITE_NAMED"); }
};

TEST_P(AtomicWriteBothWays, NewFileGetsPermissionsLessTheUmask)
{
    struct Row {
        mode_t umask;
        mode_t mode;
    } rows[] = {{022, 0644}, {077, 0600}, {0, 0666}, {027, 0640}, {0777, 0}};
    mode_t saved = ::umask(022);
    for (const Row& row : rows) {
        ::umask(row.umask);
        fs::remove(path);
        ASSERT_TRUE(NSWriteFile(path.string(), "x", true));
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, row.mode) << std::oct << row.umask;
    }
    ::umask(saved);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"settings.plist"});
}

TEST_P(AtomicWriteBothWays, ReplacesTheFileWhole)
{
    writeFile(path, std::string(100000, 'o'));
    ASSERT_TRUE(NSWriteFile(path.string(), "new", true));
    EXPECT_EQ(readFile(path), "new");
    ASSERT_TRUE(NSWriteFile(path.string(), "newer", false));
    EXPECT_EQ(readFile(path), "newer");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"settings.plist"});
}

// A killed writer leaves at most its temporary file; the next writer of the same file
// removes it, but never one whose writer still runs (it holds the file locked), nor
// anything that merely looks similar.
TEST_P(AtomicWriteBothWays, RemovesOnlyTemporariesWhoseWriterIsGone)
{
    struct Row {
        const char* name;
        bool locked;
        bool removed;
    } rows[] = {
        {".settings.plist.tmp.Ab12Xz", false, true},   // its writer was killed
        {".settings.plist.tmp.Zz99aa", true, false},   // its writer is still writing
        {".settings.plist.tmp.ab12", false, false},    // not a name a writer gives
        {".settings.plist.tmp.ab12x!", false, false},
        {".other.plist.tmp.Ab12Xz", false, false},     // another file's
        {"settings.plist.tmp.Ab12Xz", false, false},
        {".settings.plist.Ab12Xz", false, false},
    };
    std::vector<int> locks;
    for (const Row& row : rows) {
        writeFile(root.path() / row.name, "partial");
        if (row.locked) {
            int fd = ::open((root.path() / row.name).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        }
    }
    ASSERT_TRUE(NSWriteFile(path.string(), "new", true));
    for (const Row& row : rows)
        EXPECT_EQ(fs::exists(root.path() / row.name), !row.removed) << row.name;
    EXPECT_EQ(readFile(path), "new");
    for (int fd : locks)
        ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Ways, AtomicWriteBothWays, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST_F(AtomicWriteTest, FailedWriteLeavesEverythingAsItWas)
{
    struct Row {
        const char* name;
        fs::path target;
        bool atomically;
    } rows[] = {
        {"folder missing", root.path() / "missing" / "settings.plist", true},
        {"directory at the path", root.path() / "directory", true},
        {"directory at the path, in place", root.path() / "directory", false},
        {"fifo at the path, in place", root.path() / "fifo", false},
        {"no file name", root.path() / "", true},
    };
    writeFile(path, "old");
    fs::create_directory(root.path() / "directory");
    writeFile(root.path() / "directory" / "inside", "kept");
    ASSERT_EQ(mkfifo((root.path() / "fifo").c_str(), 0644), 0);
    for (const Row& row : rows) {
        EXPECT_FALSE(NSWriteFile(row.target.string(), "new", row.atomically)) << row.name;
        EXPECT_EQ(folderEntries(), (std::vector<std::string>{"directory", "fifo", "settings.plist"})) << row.name;
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(readFile(root.path() / "directory" / "inside"), "kept");
}

// A writer process replaces the file a few thousand times while reader processes read
// it: every read must see one version whole. The writer starts once every reader has
// read, and the readers stop when it has ended, so that the two overlap on any machine.
TEST(AtomicityTest, ReadersSeeOneWholeVersion)
{
    DeviceRootScope root(fs::exists("/dev/shm") ? "/dev/shm" : nullptr);
    fs::path path = root.path() / "settings.plist";
    auto version = [](int n) {
        // Versions differ in size so that a torn read cannot pass for one of them.
        Obj dictionary = D({{"version", I(n)}, {"payload", S(std::string(n % 2 ? 20000 : 50, 'a' + n % 26))}});
        return *NSPropertyListXMLData(dictionary.get());
    };
    ASSERT_TRUE(NSWriteFile(path.string(), version(0), true));

    constexpr int readerCount = 2, writes = 3000;
    int ready[2], writing[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(writing), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(ready[1]);
        close(writing[0]);
        char byte;
        for (int r = 0; r < readerCount; r++)
            if (read(ready[0], &byte, 1) != 1)
                _exit(3);
        for (int n = 1; n <= writes; n++)
            if (!NSWriteFile(path.string(), version(n), true))
                _exit(2);
        _exit(0);  // its end of `writing` closes: the readers stop
    }
    close(writing[1]);
    std::vector<pid_t> readers;
    for (int r = 0; r < readerCount; r++) {
        pid_t reader = fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            // Bounded, should the writer never start (a reader failed before it read).
            for (long reads = 0; reads < 1000000; reads++) {
                NSPropertyListReadResult result = NSPropertyListFromFile(path.string());
                auto* dictionary = objc_cast<NSDictionary>(result.object.get());
                if (!dictionary)
                    _exit(4);
                auto* number = objc_cast<NSNumber>(dictionary->objectForKey("version"));
                if (!number)
                    _exit(5);
                auto n = std::get<std::int64_t>(number->value);
                std::string payload = NSStringValue(dictionary->objectForKey("payload"));
                if (payload != std::string(n % 2 ? 20000 : 50, static_cast<char>('a' + n % 26)))
                    _exit(6);
                if (reads == 0 && write(ready[1], "r", 1) != 1)
                    _exit(7);
                pollfd done{writing[0], POLLIN, 0};
                if (poll(&done, 1, 0) > 0)
                    _exit(0);
            }
            _exit(8);
        }
        readers.push_back(reader);
    }
    close(ready[0]);
    close(ready[1]);
    close(writing[0]);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    // Exit codes: 2 a write failed, 3 a reader never read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer exit " << WEXITSTATUS(status);
    for (pid_t reader : readers) {
        ASSERT_EQ(waitpid(reader, &status, 0), reader);
        // Exit codes: 4 not a dictionary, 5 no version, 6 a torn payload, 8 the writer never ended.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader exit " << WEXITSTATUS(status);
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root.path()))
        entries++;
    EXPECT_EQ(entries, 1);
}

}  // namespace
