// The device tool's settings command, run as a person or a script would run it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char* const settingsDevicePath = "/var/mobile/Library/Preferences/com.larkspur.quartzkeytints.plist";

// The status stays -1 unless the tool exits by itself, so a crash cannot pass for one of its exit
// codes.
struct Output {
    std::string out;
    std::string err;
    int status = -1;
};

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own scratch folder, with the device root in a subfolder so that captured
// errors and traces stay out of the root. The settings folder exists from the start but the file
// does not; a test gets one through the tool's create action or through write().
class TintsimTest : public ::testing::Test {
protected:
    TintsimTest()
    {
        // mkdtemp replaces the X's in place and returns a pointer to the same characters, so the
        // pattern has to be a writable string.
        std::string pattern = fs::temp_directory_path() / "qkt-tintsim-XXXXXX";
        scratch = mkdtemp(pattern.data());
        root = scratch / "device";
        // Without relative_path the absolute device path would replace root in the join and point
        // at the host's own folder.
        settings = root / fs::path(settingsDevicePath).relative_path();
        fs::create_directories(settings.parent_path());
        const char* build = std::getenv("QKT_BUILD_DIR");
        tool = fs::path(build ? build : ".") / "device" / "bin" / "tintsim";
    }
    ~TintsimTest() override
    {
        // An error code instead of an exception, since this runs in a destructor.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // Runs the tool with the given (already quoted) arguments.
    Output run(const std::string& arguments, const std::string& prefix = "") const
    {
        fs::path err = scratch / "stderr";
        // The prefix lands unquoted right before the tool, so it can be a variable assignment, a
        // "cd ... &&" or a tracer's command line, and must bring its own trailing space.
        std::string command = prefix + "'" + tool.string() + "' " + arguments + " 2>'" + err.string() + "'";
        Output result;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            result.out.append(buffer, n);
        // The tool is the last command of the line, so its exit code becomes the shell's, which is
        // unpacked here from the wait status.
        int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.err = slurp(err);
        return result;
    }

    // Hands back standard output alone: a tool that fails without printing shows up as a mismatch
    // with the expected line.
    std::string settingsCommand(const std::string& action) const
    {
        return run("--root '" + root.string() + "' settings " + action).out;
    }

    void write(const std::string& entries) const
    {
        // Replaces the whole file, so rows do not inherit entries from one another. The entries
        // are raw XML, already escaped by the caller.
        std::ofstream(settings) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>"
                                << entries << "</dict>\n</plist>\n";
    }

    fs::path scratch, root, settings, tool;
};

TEST_F(TintsimTest, EachActionPrintsOneJSONLine)
{
    // The order matters, since the steps share one root and each starts from the file the last one
    // left. Before create, toggle and save answer written:false and make no file, which is why the
    // first read after create shows open alone. Later, toggling back to off leaves the saved
    // colour in place, and saving a white-space record turns color into null although a record is
    // stored.
    struct Step {
        const char* action;
        const char* line;
    } steps[] = {
        // No file yet.
        {"enabled", R"({"enabled":false})"},
        {"color", R"({"color":null})"},
        {"flag", R"({"flag":null})"},
        {"read", R"({"settings":null})"},
        {"toggle", R"({"written":false,"open":null})"},
        {"save 'UIDeviceRGBColorSpace 1 0 0 1'", R"({"written":false})"},
        // The app's first launch, then the user's toggle and save.
        {"create", R"({"written":true})"},
        {"read", R"({"settings":{"open":"off"}})"},
        {"enabled", R"({"enabled":false})"},
        {"toggle", R"({"written":true,"open":"on"})"},
        {"enabled", R"({"enabled":true})"},
        {"flag", R"({"flag":"on"})"},
        {"save 'UIDeviceRGBColorSpace 0.1 0.2 0.3 1'", R"({"written":true})"},
        {"color", R"({"color":[0.1,0.2,0.3,1.0]})"},
        {"read", R"({"settings":{"open":"on","saveColor":["UIDeviceRGBColorSpace","0.1","0.2","0.3","1"]}})"},
        {"toggle", R"({"written":true,"open":"off"})"},
        {"color", R"({"color":[0.1,0.2,0.3,1.0]})"},
        {"save 'UIDeviceWhiteColorSpace 0.5 1'", R"({"written":true})"},
        {"color", R"({"color":null})"},
    };
    for (const Step& step : steps)
        EXPECT_EQ(settingsCommand(step.action), std::string(step.line) + "\n") << step.action;
}

TEST_F(TintsimTest, ValuesBecomeJSON)
{
    // An integer 1 and a true stay distinct in the output, and a flag need not be a string to be
    // printed. In the colour row the first item is dropped and the others are read as numbers up
    // to the first character that does not fit, so "0.5abc" gives 0.5. In the last row
    // 18446744073709551615 is the largest unsigned 64-bit value, beyond a signed one, and the keys
    // come out in file order, z first, not sorted.
    struct Row {
        std::string entries;
        const char* action;
        const char* line;
    } rows[] = {
        {"<key>open</key><integer>1</integer>", "flag", R"({"flag":1})"},
        {"<key>open</key><true/>", "flag", R"({"flag":true})"},
        {"<key>open</key><array><string>on</string></array>", "flag", R"({"flag":["on"]})"},
        {"<key>saveColor</key><array><string>x</string><string>0.5abc</string><string></string>"
         "<string>-1</string><string>2</string></array>",
         "color", R"({"color":[0.5,0.0,-1.0,2.0]})"},
        {"<key>z</key><string>last &amp; first</string><key>i</key><integer>-1</integer>"
         "<key>u</key><integer>18446744073709551615</integer><key>r</key><real>0.1</real>"
         "<key>b</key><false/><key>d</key><date>2024-02-29T13:45:07Z</date><key>data</key><data>AAEC</data>"
         "<key>a</key><array><integer>1</integer><string>two</string></array><key>o</key><dict><key>k</key>"
         "<string>v</string></dict><key>e</key><dict/>",
         "read",
         R"({"settings":{"z":"last & first","i":-1,"u":18446744073709551615,"r":0.1,"b":false,)"
         R"("d":"2024-02-29T13:45:07Z","data":"AAEC","a":[1,"two"],"o":{"k":"v"},"e":{}}})"},
    };
    for (const Row& row : rows) {
        write(row.entries);
        EXPECT_EQ(settingsCommand(row.action), std::string(row.line) + "\n") << row.entries;
    }
}

TEST_F(TintsimTest, BadUsageExitsWithTwo)
{
    // Covers a missing command, an option without a usable value, unknown names, too few or too
    // many arguments, and --root placed after the command, where it is not accepted.
    const char* const usages[] = {
        "",
        "--root",
        "--root ''",
        "--root '/tmp'",
        "bogus",
        "settings",
        "settings bogus",
        "settings save",
        "settings save a b",
        "settings enabled extra",
        "settings --root /tmp enabled",
        "install a.deb b.deb",
        "remove a b",
        "list all",
        "run",
        "run Safari",
    };
    for (const char* arguments : usages) {
        Output result = run(arguments);
        EXPECT_EQ(result.status, 2) << arguments;
        EXPECT_EQ(result.out, "") << arguments;
        // The usage text belongs on standard error; standard output stays empty, so a script
        // reading JSON never receives it.
        EXPECT_NE(result.err.find("usage: tintsim"), std::string::npos) << arguments << ": " << result.err;
    }
    EXPECT_FALSE(fs::exists(settings));
}

TEST_F(TintsimTest, RootOptionWinsOverTheEnvironmentAndMayBeRelative)
{
    fs::path other = scratch / "other";
    // The two sources disagree on purpose: the variable names other, the option names device,
    // which resolves against the scratch folder only because the prefix changes there first.
    Output created = run("--root device settings create",
                         "cd '" + scratch.string() + "' && QKT_DEVICE_ROOT='" + other.string() + "' ");
    EXPECT_EQ(created.out, "{\"written\":true}\n") << created.err;
    EXPECT_TRUE(fs::is_regular_file(settings));
    // The losing folder must not even be created, which shows that the variable's root was left
    // alone.
    EXPECT_FALSE(fs::exists(other));
    // Without the option the variable decides, and the "off" written by the first call proves that
    // both forms reached the same root.
    Output read = run("settings read", "QKT_DEVICE_ROOT='" + root.string() + "' ");
    EXPECT_EQ(read.out, "{\"settings\":{\"open\":\"off\"}}\n");
}

// The enabled test asks whether the file exists before it reads: with no file, it
// opens nothing at the path, and with one, it opens it once.
TEST_F(TintsimTest, EnabledTestDoesNotOpenAMissingFile)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    // Runs the enabled action under strace and returns its output with the number of successful
    // opens of the settings file. The trace goes to its own file, so it does not mix with the
    // tool's standard error.
    auto opensOfSettings = [&] {
        fs::path trace = scratch / "trace";
        Output result = run("--root '" + root.string() + "' settings enabled",
                            "strace -f -qq -e trace=open,openat,openat2 -o '" + trace.string() + "' ");
        std::istringstream lines(slurp(trace));
        // Opens that found the file: the existence test's attempt at a missing file
        // fails, and one that finds it hands its descriptor on to the read.
        int opens = 0;
        // Each line adds 0 or 1. A call naming the file that ends in "= 3" counts; one ending in
        // "= -1 ENOENT" failed and does not, and neither does an O_PATH open, which gives a
        // descriptor that cannot be read from. Matching is by file name alone, whatever folder the
        // call names.
        for (std::string line; std::getline(lines, line);)
            opens += line.find(settings.filename().string()) != std::string::npos &&
                     line.find("O_PATH") == std::string::npos && line.find(" = -1 ") == std::string::npos;
        return std::make_pair(result.out, opens);
    };
    // The missing case has to come first, because write() below creates the file for the second.
    auto [missingOut, missingOpens] = opensOfSettings();
    // strace can be installed and still be forbidden to trace, as in some containers; the tool
    // then prints nothing and the counts would mean nothing.
    if (missingOut.empty())
        GTEST_SKIP() << "strace cannot trace here";
    EXPECT_EQ(missingOut, "{\"enabled\":false}\n");
    EXPECT_EQ(missingOpens, 0);

    write("<key>open</key><string>on</string>");
    auto [presentOut, presentOpens] = opensOfSettings();
    EXPECT_EQ(presentOut, "{\"enabled\":true}\n");
    // Exactly one: a second open would mean the file was looked up again by path between the test
    // and the read, and zero that the trace missed it.
    EXPECT_EQ(presentOpens, 1);
}

}  // namespace
