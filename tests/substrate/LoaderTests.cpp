#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string xmlFilter(const std::string& key, const std::string& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\"><dict><key>Filter</key><dict><key>" +
           key + "</key><array><string>" + value + "</string></array></dict></dict></plist>\n";
}

struct Library {
    std::string name;
    // LinkOutside: a link to a host library outside the device root, which stays
    // unreachable; LinkInside: a link, absolute in the device, to one inside it.
    enum { Probe, Garbage, Fifo, Arm64Probe, Arm64Truncated, Arm64Foreign, LinkOutside, LinkInside } kind;
    std::optional<std::string> filter;  // none: no filter file
};

struct Case {
    const char* title;
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.title; }
    std::vector<Library> libraries;
    std::vector<std::string> bundles;  // the bundles the process has loaded
    std::vector<std::string> expectedImages;
    int expectedLogLines;
};

class Loader : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("qkt-loader-" + std::to_string(getpid()) + "-" +
                                            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                            std::to_string(counter++));
        fs::create_directories(root / "Library/MobileSubstrate/DynamicLibraries");
    }
    void TearDown() override { fs::remove_all(root); }

    void install(const Library& library) { install(library, root / "Library/MobileSubstrate/DynamicLibraries"); }
    void install(const Library& library, const fs::path& folder)
    {
        if (library.kind == Library::Probe)
            fs::copy_file(PROBE_LIBRARY, folder / (library.name + ".dylib"));
        else if (library.kind == Library::Garbage)
            std::ofstream(folder / (library.name + ".dylib")) << "not a shared object";
        else if (library.kind == Library::Arm64Probe)
            fs::copy_file(ARM64_PROBE_LIBRARY, folder / (library.name + ".dylib"));
        else if (library.kind == Library::Arm64Truncated || library.kind == Library::Arm64Foreign) {
            std::ifstream in(ARM64_PROBE_LIBRARY, std::ios::binary);
            std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (library.kind == Library::Arm64Truncated)
                bytes.resize(bytes.size() / 2);
            else
                bytes[4] = 7, bytes[7] = 1;  // another CPU: x86_64
            std::ofstream(folder / (library.name + ".dylib"), std::ios::binary) << bytes;
        } else if (library.kind == Library::LinkOutside) {
            fs::create_symlink(PROBE_LIBRARY, folder / (library.name + ".dylib"));
        } else if (library.kind == Library::LinkInside) {
            fs::create_directories(root / "opt");
            fs::copy_file(PROBE_LIBRARY, root / "opt" / (library.name + ".so"));
            fs::create_symlink("/opt/" + library.name + ".so", folder / (library.name + ".dylib"));
        } else
            ASSERT_EQ(mkfifo((folder / (library.name + ".dylib")).c_str(), 0600), 0);
        if (library.filter)
            std::ofstream(folder / (library.name + ".plist")) << *library.filter;
    }

    // Runs the probe program on the root; gives its JSON and its log lines.
    std::pair<nlohmann::json, int> run(const std::vector<std::string>& bundles, const std::string& environment = "")
    {
        std::string command = environment + " QKT_DEVICE_ROOT='" + root.string() + "' '" LOADER_PROBE "'";
        for (const auto& bundle : bundles)
            command += " --bundle " + bundle;
        command += " 2>'" + (root / "log").string() + "'";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0);
        std::ifstream log(root / "log");
        int lines = 0;
        for (std::string line; std::getline(log, line);)
            lines++;
        return {nlohmann::json::parse(output), lines};
    }

    fs::path root;
    static inline int counter = 0;
};

TEST_P(Loader, LoadsExactlyTheMatchingLibrariesInNameOrder)
{
    const Case& c = GetParam();
    for (const Library& library : c.libraries)
        install(library);
    auto [out, logLines] = run(c.bundles);
    EXPECT_EQ(out["images"], nlohmann::json(c.expectedImages));
    EXPECT_EQ(logLines, c.expectedLogLines);
    // Each loaded probe's initializer ran exactly once.
    EXPECT_EQ(out["calls"].size(), c.expectedImages.size());
}

const std::string uiKit = xmlFilter("Bundles", "com.apple.UIKit");
const std::string byExecutable = xmlFilter("Executables", "loader_probe");
const std::string otherExecutable = xmlFilter("Executables", "SpringBoard");
const std::string oldStyle = "{ Filter = { Bundles = ( \"com.apple.UIKit\" ); }; }";

INSTANTIATE_TEST_SUITE_P(
    Filters, Loader,
    ::testing::Values(
        Case{"BundleLoaded", {{"a", Library::Probe, uiKit}}, {"com.apple.UIKit"}, {"a.dylib"}, 0},
        Case{"BundleNotLoaded", {{"a", Library::Probe, uiKit}}, {}, {}, 0},
        Case{"ExecutableName", {{"a", Library::Probe, byExecutable}}, {}, {"a.dylib"}, 0},
        Case{"OtherExecutable", {{"a", Library::Probe, otherExecutable}}, {"com.apple.UIKit"}, {}, 0},
        Case{"OldStyleFilter", {{"a", Library::Probe, oldStyle}}, {"com.apple.UIKit"}, {"a.dylib"}, 0},
        Case{"NameOrder",
             {{"zeta", Library::Probe, uiKit}, {"alpha", Library::Probe, uiKit}, {"mid", Library::Probe, byExecutable}},
             {"com.apple.UIKit"},
             {"alpha.dylib", "mid.dylib", "zeta.dylib"},
             0},
        Case{"MissingFilter", {{"a", Library::Probe, std::nullopt}, {"b", Library::Probe, uiKit}}, {"com.apple.UIKit"}, {"b.dylib"}, 1},
        Case{"BrokenFilter", {{"a", Library::Probe, "<plist><dict><key>"}, {"b", Library::Probe, uiKit}}, {"com.apple.UIKit"}, {"b.dylib"}, 1},
        Case{"FilterWithoutFilterKey", {{"a", Library::Probe, "<plist><dict/></plist>"}}, {"com.apple.UIKit"}, {}, 1},
        Case{"NotAFile", {{"a", Library::Fifo, uiKit}, {"b", Library::Probe, uiKit}}, {"com.apple.UIKit"}, {"b.dylib"}, 1},
        Case{"Arm64Library", {{"a", Library::Arm64Probe, uiKit}}, {"com.apple.UIKit"}, {"a.dylib"}, 0},
        Case{"Arm64BesideHostLibraries",
             {{"a", Library::Arm64Probe, uiKit}, {"b", Library::Probe, uiKit}, {"c", Library::Arm64Probe, byExecutable}},
             {"com.apple.UIKit"},
             {"a.dylib", "b.dylib", "c.dylib"},
             0},
        Case{"TruncatedMachO", {{"a", Library::Arm64Truncated, uiKit}, {"b", Library::Probe, uiKit}}, {"com.apple.UIKit"}, {"b.dylib"}, 1},
        Case{"ForeignMachO", {{"a", Library::Arm64Foreign, uiKit}, {"b", Library::Arm64Probe, uiKit}}, {"com.apple.UIKit"}, {"b.dylib"}, 1},
        Case{"LinkOutsideTheRoot", {{"a", Library::LinkOutside, uiKit}, {"b", Library::Probe, uiKit}}, {"com.apple.UIKit"}, {"b.dylib"}, 1},
        Case{"LinkInsideTheRoot", {{"a", Library::LinkInside, uiKit}}, {"com.apple.UIKit"}, {"a.dylib"}, 0},
        Case{"FailsToLoad", {{"a", Library::Garbage, uiKit}, {"b", Library::Probe, uiKit}}, {"com.apple.UIKit"}, {"b.dylib"}, 1}),
    [](const auto& info) { return std::string(info.param.title); });

// The libraries folder itself a link to a host folder outside the root, full of
// libraries that would match: the root has no such folder, and nothing loads.
TEST_F(Loader, AFolderLinkedOutsideTheRootLoadsNothing)
{
    fs::path outside = root.string() + "-outside";
    fs::create_directories(outside);
    fs::copy_file(PROBE_LIBRARY, outside / "a.dylib");
    std::ofstream(outside / "a.plist") << uiKit;
    fs::remove(root / "Library/MobileSubstrate/DynamicLibraries");
    fs::create_directory_symlink(outside, root / "Library/MobileSubstrate/DynamicLibraries");
    auto [out, logLines] = run({"com.apple.UIKit"});
    EXPECT_EQ(out["images"], nlohmann::json::array());
    EXPECT_EQ(logLines, 0);
    fs::remove_all(outside);
}

// The libraries folder swapped for a link to a host folder after the loader looked the
// library up and before it loads it: what loads is the file the lookup found in the
// root, never the host folder's one of the same name. Each pair is told apart only by
// which of the two files is loaded.
TEST_F(Loader, AFolderSwappedAfterTheLookupLoadsTheRootsFile)
{
    using Kind = decltype(Library::kind);
    const struct {
        const char* title;
        Kind inRoot, outside;
        std::vector<std::string> expectedImages;
    } rows[] = {
        {"the root's host library", Library::Probe, Library::Garbage, {"a.dylib"}},
        {"not the host folder's host library", Library::Garbage, Library::Probe, {}},
        {"the root's Mach-O library", Library::Arm64Probe, Library::Arm64Foreign, {"a.dylib"}},
        {"not the host folder's Mach-O library", Library::Arm64Foreign, Library::Arm64Probe, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        fs::path folder = root / "Library/MobileSubstrate/DynamicLibraries";
        fs::path outside = root.string() + "-outside";
        fs::remove_all(folder);
        fs::remove_all(folder.string() + ".kept");
        fs::remove_all(outside);
        fs::create_directories(folder);
        fs::create_directories(outside);
        install({"a", row.inRoot, uiKit});
        install({"a", row.outside, uiKit}, outside);
        auto [out, logLines] = run({"com.apple.UIKit"}, "LD_PRELOAD='" SWAP_SHIM "' QKT_TEST_SWAP_FOLDER='" +
                                                            folder.string() + "' QKT_TEST_SWAP_LINK='" +
                                                            outside.string() + "'");
        EXPECT_TRUE(fs::is_symlink(folder)) << "the folder was swapped";
        EXPECT_EQ(out["images"], nlohmann::json(row.expectedImages));
        EXPECT_EQ(out["calls"].size(), row.expectedImages.size());
        fs::remove_all(outside);
    }
}

TEST(LoaderFolder, AMissingFolderLoadsNothing)
{
    std::string command = "QKT_DEVICE_ROOT=/nonexistent/qkt '" LOADER_PROBE "' --bundle com.apple.UIKit 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    std::string output;
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(nlohmann::json::parse(output)["images"], nlohmann::json::array());
}

}  // namespace
