// The keyboard's layout pass with the phone's hook library, its arm64 slice run on the
// arm64 machine, its armv7 slice on the 32-bit one (on an armv7 device) and the rootless
// library's arm64e slice on the arm64 machine checking signed pointers (on an arm64e
// device), against the
// same pass with no library and with the native one, and SpringBoard's start with each. A library stays loaded for the life of its process, so
// each pass is timed in a process of its own (this program, run again as a child on a
// device root holding one library or none); the rounds of the three are interleaved so
// that they see the same moments of a busy machine, and the medians compared.
#include <Foundation/Foundation.h>
#include <UIKit/UIKeyboard.h>
#include <UIKit/UIKit.h>
#include <dyld/MachO.h>
#include <dyld/Machine.h>
#include <substrate/Loader.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifndef QKT_DEVICE_BUILD_DIR
#error "QKT_DEVICE_BUILD_DIR names the phone's build, which holds its binaries"
#endif

namespace fs = std::filesystem;

namespace {

constexpr double frameNanoseconds = 1e9 / 120.0;
// Each slice of the phone's library may cost this much more than no library at all: 1 ms.
constexpr double arm64Limit = 0.12;
constexpr double armv7Limit = 0.12;
constexpr double arm64eLimit = 0.12;
constexpr int rounds = 7;
constexpr int startRuns = 5;

const char* const settingsPath = "var/mobile/Library/Preferences/com.larkspur.quartzkeytints.plist";
const char* const librariesPath = "Library/MobileSubstrate/DynamicLibraries";

double cpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// ---- the child: one library (or none) injected, its pass timed ---------------------

struct PassFigures {
    double nanoseconds = 0;
    double hostCalls = 0;
    double instructions = 0;
};

PassFigures timePasses()
{
    MSInitialize();
    Ref<UIKBRenderConfig> config = UIKBRenderConfig::make();
    Ref<UIPeripheralHostView> host = UIPeripheralHostView::make(CGRectMake(0, 352, 320, 216), config.get());
    auto pass = [&] {
        AutoreleasePool pool;
        msgSend<void>(host.get(), SELECTOR("layoutSubviews"));
    };
    for (int i = 0; i < 20; i++)  // the image view made and placed, code translated
        pass();
    const std::string cpu = dyld::deviceCpu();
    dyld::Processor processor = cpu == "arm64" || cpu == "arm64e" ? dyld::Processor::Arm64 : dyld::Processor::Arm32;
    dyld::Machine* machine = dyld::loadedImages().empty() ? nullptr : dyld::Machine::shared(processor);
    std::uint64_t calls = machine ? machine->hostCalls() : 0;
    std::uint64_t instructions = machine ? machine->instructions() : 0;
    long passes = 0;
    double start = cpuNanoseconds(), now = start;
    while (now - start < 2e8 || passes < 20) {
        pass();
        passes++;
        now = cpuNanoseconds();
    }
    PassFigures figures;
    figures.nanoseconds = (now - start) / static_cast<double>(passes);
    if (machine) {
        figures.hostCalls = static_cast<double>(machine->hostCalls() - calls) / static_cast<double>(passes);
        figures.instructions = static_cast<double>(machine->instructions() - instructions) / static_cast<double>(passes);
    }
    return figures;
}

// ---- the parent ----------------------------------------------------------------------

struct Library {
    std::string name;  // "none", "native", "arm64", "armv7", "arm64e"
    fs::path file;     // empty for none
    fs::path root;
    std::string cpu = "arm64";  // the device's processor, whose slice the loader takes
};

std::vector<std::string> deviceEnvironment(const Library& library)
{
    return {"QKT_DEVICE_CPU=" + library.cpu};
}

void makeRoot(Library& library)
{
    library.root = fs::temp_directory_path() / ("qkt-machine-bench-" + library.name + "-" + std::to_string(getpid()));
    fs::remove_all(library.root);
    fs::create_directories(library.root / librariesPath);
    fs::create_directories((library.root / settingsPath).parent_path());
    std::ofstream(library.root / settingsPath)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>open</key>\n\t<string>on</string>\n\t<key>saveColor</key>\n\t<array>\n"
           "\t\t<string>UIDeviceRGBColorSpace</string>\n\t\t<string>0.2</string>\n\t\t<string>0.4</string>\n"
           "\t\t<string>0.8</string>\n\t\t<string>1</string>\n\t</array>\n</dict>\n</plist>\n";
    if (library.file.empty())
        return;
    fs::path lib = fs::read_symlink("/proc/self/exe").parent_path() / "../device";
    fs::copy_file(library.file, library.root / librariesPath / "quartzKeyTints.dylib");
    fs::copy_file(lib / "share/quartzKeyTints.plist", library.root / librariesPath / "quartzKeyTints.plist");
}

// Runs a program with the environment's device root set to `root`, writing `input` to
// its standard input; gives its standard output, or none when it failed.
std::optional<std::string> run(const std::vector<std::string>& argv, const fs::path& root, const std::string& input,
                               const std::vector<std::string>& environment = {})
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(in[1]);
        close(out[0]);
        setenv("QKT_DEVICE_ROOT", root.c_str(), 1);
        for (const std::string& setting : environment)
            putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

double number(const std::string& text, const std::string& key)
{
    std::size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Wall time from SpringBoard's start to its first answer, which comes once the loader
// has injected the libraries and the home screen is laid out.
double springBoardStart(const Library& library)
{
    fs::path springBoard = fs::read_symlink("/proc/self/exe").parent_path() / "../device/bin/SpringBoard";
    auto start = std::chrono::steady_clock::now();
    std::optional<std::string> answer =
        run({springBoard.string(), "--script", "-"}, library.root, "loaded\n", deviceEnvironment(library));
    auto end = std::chrono::steady_clock::now();
    if (!answer || (!library.file.empty() && answer->find("quartzKeyTints") == std::string::npos))
        return -1;  // it did not start, or started without its library
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void report(const char* kind, const std::string& measure, double value, double target, bool met)
{
    std::printf("qkt-bench kind=%s measure=%s floor=%s value=%.6f target=%.6f met=%s\n", kind, measure.c_str(),
                std::strcmp(kind, "frame") == 0 ? "frame" : "none", value, target, met ? "yes" : "no");
}

int parent()
{
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // The rootful package's universal library: arm64, armv7s and armv7 slices.
    fs::path phone = fs::path(QKT_DEVICE_BUILD_DIR) / "stage/rootful" / librariesPath / "quartzKeyTints.dylib";
    if (!fs::is_regular_file(phone)) {
        std::fprintf(stderr, "machine_bench: no phone library at %s; make it with scripts/device\n", phone.c_str());
        return 2;
    }
    // The rootless package's: arm64 and arm64e slices.
    fs::path rootless = fs::path(QKT_DEVICE_BUILD_DIR) / "stage/rootless/var/jb" / librariesPath / "quartzKeyTints.dylib";
    if (!fs::is_regular_file(rootless)) {
        std::fprintf(stderr, "machine_bench: no rootless library at %s; make it with scripts/device\n", rootless.c_str());
        return 2;
    }
    fs::path native = fs::read_symlink("/proc/self/exe").parent_path() / "../device/lib/quartzKeyTints.dylib";
    std::vector<Library> libraries = {{"none", {}, {}},
                                      {"native", native, {}},
                                      {"arm64", phone, {}},
                                      {"armv7", phone, {}, "armv7"},
                                      {"arm64e", rootless, {}, "arm64e"}};
    for (Library& library : libraries)
        makeRoot(library);

    std::map<std::string, std::vector<double>> passes;
    std::mt19937 shuffle(12345);
    std::vector<std::size_t> order = {0, 1, 2, 3, 4};
    for (int round = 0; round < rounds; round++) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (std::size_t index : order) {
            const Library& library = libraries[index];
            std::optional<std::string> out = run({self, "--pass"}, library.root, "", deviceEnvironment(library));
            if (!out || number(*out, "pass-ns") < 0) {
                std::fprintf(stderr, "machine_bench: the %s pass failed\n", library.name.c_str());
                return 2;
            }
            passes[library.name].push_back(number(*out, "pass-ns"));
        }
    }
    std::map<std::string, std::optional<std::string>> counted;
    for (std::size_t index : {2, 3, 4}) {
        std::vector<std::string> environment = deviceEnvironment(libraries[index]);
        environment.push_back("QKT_DYLD_COUNT_INSTRUCTIONS=1");
        counted[libraries[index].name] = run({self, "--pass"}, libraries[index].root, "", environment);
    }
    std::map<std::string, std::vector<double>> starts;
    for (int i = 0; i < startRuns; i++)
        for (const Library& library : libraries)
            starts[library.name].push_back(springBoardStart(library));
    for (const Library& library : libraries)
        fs::remove_all(library.root);

    double none = median(passes["none"]);
    auto shareOf = [&](const char* name) { return (median(passes[name]) - none) / frameNanoseconds; };
    auto countOf = [&](const char* name, const char* key) {
        return counted[name] ? number(*counted[name], key) : -1;
    };
    struct Emulated {
        const char* name;
        std::string measure;
        double limit;
        double share;
        bool met() const { return share <= limit; }
    };
    const Emulated emulated[] = {{"arm64", "Arm64", arm64Limit, shareOf("arm64")},
                                 {"armv7", "Armv7", armv7Limit, shareOf("armv7")},
                                 {"arm64e", "Arm64e", arm64eLimit, shareOf("arm64e")}};
    for (const Library& library : libraries)
        std::printf("pass %-8s %9.1f us   SpringBoard start %7.1f ms\n", library.name.c_str(),
                    median(passes[library.name]) / 1e3, median(starts[library.name]));
    for (const Emulated& e : emulated)
        std::printf("%s pass: %.0f host calls, %.0f emulated instructions\n", e.name, countOf(e.name, "host-calls"),
                    countOf(e.name, "instructions"));
    for (const Emulated& e : emulated)
        std::printf("frame %-40s = %6.3f%% of a 120 Hz frame more than none (limit %.2f%%) %s\n",
                    (e.measure + "KeyboardLayoutPass").c_str(), e.share * 100, e.limit * 100, e.met() ? "met" : "MISSED");
    for (const Emulated& e : emulated)
        report("frame", e.measure + "PassOverNone", e.share, e.limit, e.met());
    report("info", "NativePassOverNone", shareOf("native") * frameNanoseconds / 1e3, 0, true);
    for (const Emulated& e : emulated)
        report("info", e.measure + "PassOverNoneUs", e.share * frameNanoseconds / 1e3, 0, true);
    for (const Emulated& e : emulated) {
        report("info", e.measure + "HostCallsPerPass", countOf(e.name, "host-calls"), 0, true);
        report("info", e.measure + "InstructionsPerPass", countOf(e.name, "instructions"), 0, true);
    }
    for (const Library& library : libraries)
        report("info", "SpringBoardStartMs_" + library.name, median(starts[library.name]), 0, true);
    return std::all_of(std::begin(emulated), std::end(emulated), [](const Emulated& e) { return e.met(); }) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--pass") == 0) {
        PassFigures figures = timePasses();
        std::printf("pass-ns=%.1f host-calls=%.1f instructions=%.1f\n", figures.nanoseconds, figures.hostCalls,
                    figures.instructions);
        return 0;
    }
    return parent();
}
