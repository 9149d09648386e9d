// Property lists exchanged with independent implementations: Python's plistlib and
// libplist's plistutil write files that we read, and read the files we write.
#include "FoundationTestSupport.h"

using namespace foundation_test;

namespace {

// The dictionary plist_peer.py writes, in its order.
Obj reference()
{
    // Holds each byte value from 0 to 255 once, so a peer that alters some byte in its base64 or
    // raw form shows up.
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; i++)
        bytes[i] = static_cast<std::uint8_t>(i);
    // The numbers sit at the edges of their types: UINT64_MAX does not fit a signed 64-bit integer
    // and so needs U instead of I. Dates count seconds from the start of 2001 in UTC: 730907107 is
    // 2024-02-29 13:45:07, and the negative one falls in 1969.
    return D({
        {"string", S("plain")},
        {"escapes", S("a & b < c > d \"quoted\" 'single'\ttab\nline")},
        {"unicode", S("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80")},
        {"empty string", S("")},
        {"zero", I(0)},
        {"minus one", I(-1)},
        {"int64 min", I(INT64_MIN)},
        {"int64 max", I(INT64_MAX)},
        {"uint64 max", U(UINT64_MAX)},
        {"real", R(0.1)},
        {"large real", R(1e300)},
        {"negative real", R(-2.5)},
        {"integral real", R(3.0)},
        {"true", B(true)},
        {"false", B(false)},
        {"date", Date(730907107.0)},
        {"old date", Date(-992490140.0)},
        {"data", Data(bytes)},
        {"empty data", Data({})},
        {"array", A({S("one"), I(2), R(3.5), B(false), A({}), D({})})},
        {"nested", D({{"inner", D({{"deeper", A({S("x"), D({{"y", S("z")}})})}})}, {"list", A({A({I(1), I(2)}), A({I(3)})})}})},
        {"open", S("off")},
    });
}

std::string peer()
{
    // The trailing space lets callers append the subcommand directly.
    return "python3 '" + sourceDir() + "/tests/foundation/plist_peer.py' ";
}

// A new fixture object is built for each test, and the files a test exchanges lie below its own
// root.
class PropertyListPeerTest : public ::testing::Test {
protected:
    DeviceRootScope root;
    fs::path file(const char* name) const { return root.path() / name; }

    void expectReadsReference(const fs::path& path)
    {
        NSPropertyListReadResult read = NSPropertyListFromFile(path.string());
        ASSERT_TRUE(read) << read.error;
        Obj expected = reference();
        EXPECT_TRUE(same(read.object.get(), expected.get())) << "read:\n" << show(read.object.get());
    }

    void expectPeerChecks(const fs::path& path)
    {
        // The script's exit status is the verdict; its output and the file's contents are shown
        // when it is not zero.
        auto [output, status] = run(peer() + "check " + quoted(path));
        EXPECT_EQ(status, 0) << output << readFile(path);
    }
};

TEST_F(PropertyListPeerTest, ReadsWhatPythonWritesInEitherForm)
{
    // The format name doubles as the script's argument and as the file name, so the two runs do
    // not overwrite each other.
    for (const char* format : {"xml", "binary"}) {
        SCOPED_TRACE(format);
        fs::path path = file(format);
        ASSERT_EQ(run(peer() + "write " + format + " " + quoted(path)).second, 0);
        expectReadsReference(path);
        // The file is read a second time to check which form the reader reports.
        EXPECT_EQ(NSPropertyListFromFile(path.string()).format,
                  std::string_view(format) == "xml" ? NSPropertyListFormat::XML : NSPropertyListFormat::Binary);
    }
}

TEST_F(PropertyListPeerTest, ReadsWhatPlistutilWritesInEitherForm)
{
    fs::path xml = file("python.xml"), binary = file("plistutil.bin"), xmlAgain = file("plistutil.xml");
    // Python's XML goes through plistutil to binary and back to XML, so both files read at the end
    // were written by plistutil.
    ASSERT_EQ(run(peer() + "write xml " + quoted(xml)).second, 0);
    ASSERT_EQ(run("plistutil -i " + quoted(xml) + " -o " + quoted(binary)).second, 0);
    ASSERT_EQ(run("plistutil -i " + quoted(binary) + " -o " + quoted(xmlAgain)).second, 0);
    // Proves that the first conversion really produced the binary form, so that the two reads
    // below cover different parsers.
    ASSERT_EQ(readFile(binary).substr(0, 8), "bplist00");
    expectReadsReference(binary);
    expectReadsReference(xmlAgain);
}

TEST_F(PropertyListPeerTest, PeersReadWhatWeWrite)
{
    fs::path source = file("python.bin"), ours = file("ours.plist"), converted = file("converted.bin");
    // The object to write comes from a file Python made, so it passes through our reader and then
    // our writer before a peer sees it.
    ASSERT_EQ(run(peer() + "write binary " + quoted(source)).second, 0);
    NSPropertyListReadResult read = NSPropertyListFromFile(source.string());
    ASSERT_TRUE(read) << read.error;
    std::optional<std::string> xml = NSPropertyListXMLData(read.object.get());
    ASSERT_TRUE(xml);
    ASSERT_TRUE(NSWriteFile(ours.string(), *xml, true));
    expectPeerChecks(ours);
    // Our XML must also survive plistutil, whose converted copy is checked the same way.
    ASSERT_EQ(run("plistutil -i " + quoted(ours) + " -o " + quoted(converted)).second, 0);
    expectPeerChecks(converted);
}

TEST_F(PropertyListPeerTest, BinaryUIDsReadAsDictionaries)
{
    fs::path path = file("uid.bin");
    ASSERT_EQ(run(peer() + "write binary " + quoted(path) + " uid").second, 0);
    NSPropertyListReadResult read = NSPropertyListFromFile(path.string());
    ASSERT_TRUE(read) << read.error;
    // A UID becomes a dictionary with the single key CF$UID. 300 does not fit in one byte, so
    // wider UIDs are covered besides 7 and 0.
    Obj expected = D({{"uid", D({{"CF$UID", U(7)}})}, {"uids", A({D({{"CF$UID", U(0)}}), D({{"CF$UID", U(300)}})})}});
    EXPECT_TRUE(same(read.object.get(), expected.get())) << show(read.object.get());
}

}  // namespace
