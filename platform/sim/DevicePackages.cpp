#include "DevicePackages.h"

#include "DeviceProcessor.h"
#include "DeviceTool.h"
#include "Respring.h"

#include <Foundation/NSDeviceEntry.h>
#include <Foundation/NSPathUtilities.h>
#include <substrate/Loader.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#ifndef QKT_PACKAGE_FROM_TOOL
#error "QKT_PACKAGE_FROM_TOOL names the system's package relative to the tool's folder"
#endif
#ifndef QKT_PACKAGE_NAME
#error "QKT_PACKAGE_NAME names the system's package"
#endif

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace sim {

namespace {

void fail(const std::string& message)
{
    std::fprintf(stderr, "tintsim: %s\n", message.c_str());
}

void print(const Json& line)
{
    std::puts(line.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

struct Finished {
    int status = -1;  // the exit status; -1 when the program could not run or was killed
    std::string out;
};

// Runs a program with its standard output captured. Its standard error passes
// through to ours, or is dropped when `quiet`.
Finished runTool(const std::vector<std::string>& argv, bool quiet = false)
{
    Finished finished;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        fail("cannot run " + argv[0] + ": " + std::generic_category().message(errno));
        return finished;
    }
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "tintsim: cannot run %s: %s\n", args[0], std::generic_category().message(errno).c_str());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        fail("cannot run " + argv[0] + ": " + std::generic_category().message(errno));
        return finished;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        finished.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// dpkg expects the administrator's folders on PATH (it checks for ldconfig there),
// which an ordinary user's PATH lacks.
void putSystemFoldersOnPath()
{
    const char* path = std::getenv("PATH");
    std::string value = "/usr/local/sbin:/usr/sbin:/sbin";
    value += path && *path ? ":" + std::string(path) : ":/usr/local/bin:/usr/bin:/bin";
    setenv("PATH", value.c_str(), 1);
}

// Where a device's packages install: at the device's root (rootful), or under
// /var/jb (rootless). A phone package's architecture says which it is made for; the
// simulated device's own package is rootful.
enum class Scheme { Rootful, Rootless };

const char* schemeName(Scheme scheme)
{
    return scheme == Scheme::Rootless ? "rootless" : "rootful";
}

constexpr std::string_view rootfulPhoneArchitecture = "iphoneos-arm";
constexpr std::string_view rootlessPhoneArchitecture = "iphoneos-arm64";

Scheme schemeOf(std::string_view architecture)
{
    return architecture == rootlessPhoneArchitecture ? Scheme::Rootless : Scheme::Rootful;
}

bool isPhoneArchitecture(std::string_view architecture)
{
    return architecture == rootfulPhoneArchitecture || architecture == rootlessPhoneArchitecture;
}

// The device's own packages, kept beside the tool: the loader of each scheme.
fs::path substratePackage(Scheme scheme)
{
    const char* name = scheme == Scheme::Rootless ? "mobilesubstrate-rootless.deb" : "mobilesubstrate.deb";
    return (toolFolder() / "../share" / name).lexically_normal();
}

// Whether the loader's package of a scheme is there; says so when it is not.
bool haveSubstratePackage(Scheme scheme)
{
    fs::path package = substratePackage(scheme);
    std::error_code error;
    if (fs::is_regular_file(package, error))
        return true;
    fail("the device's mobilesubstrate package is missing at " + package.string() + "; build the project");
    return false;
}

// The device's own applications, kept beside the tool as bundles: every device root has
// them in its /Applications, whatever its scheme, as a phone has its system apps.
const char* const systemApps[] = {"Notes.app"};

fs::path builtPackage()
{
    return (toolFolder() / QKT_PACKAGE_FROM_TOOL).lexically_normal();
}

// A device root with its dpkg database.
class Device {
public:
    // Gives the device root, first giving it a dpkg database with mobilesubstrate
    // installed if it has none; none, with the reason printed, when the root is not a
    // device.
    static std::optional<Device> open();

    // dpkg on this device. Maintainer scripts would run chrooted into the root, which
    // has no shell: a package that has them fails rather than running them on the
    // host.
    Finished dpkg(const std::vector<std::string>& action) const
    {
        std::error_code ignored;
        NSDeviceCreateDirectories("/var/log");
        std::vector<std::string> argv = {"dpkg",
                                         "--root=" + m_root.string(),
                                         "--admindir=" + adminFolder().string(),
                                         "--log=" + (m_root / "var/log/dpkg.log").string(),
                                         "--force-not-root"};
        argv.insert(argv.end(), action.begin(), action.end());
        return runTool(argv);
    }
    Finished query(const std::vector<std::string>& action, bool quiet = false) const
    {
        std::vector<std::string> argv = {"dpkg-query", "--admindir=" + adminFolder().string()};
        argv.insert(argv.end(), action.begin(), action.end());
        return runTool(argv, quiet);
    }

    // The package's installed version, or none when it is not installed.
    std::optional<std::string> installedVersion(const std::string& package) const
    {
        Finished found = query({"--show", "--showformat=${db:Status-Status}\t${Version}", package}, true);
        if (found.status != 0 || !found.out.starts_with("installed\t"))
            return std::nullopt;
        return found.out.substr(std::string("installed\t").size());
    }

    // The device paths of the package's files (not its folders), in dpkg's order.
    std::vector<std::string> files(const std::string& package) const
    {
        std::vector<std::string> result;
        Finished listed = query({"--listfiles", package}, true);
        if (listed.status != 0)
            return result;
        for (const std::string& path : lines(listed.out)) {
            struct stat status {};
            if (path.starts_with("/") && !(NSDeviceStat(path, status, false) == 0 && S_ISDIR(status.st_mode)))
                result.push_back(path);
        }
        return result;
    }

    const fs::path& root() const { return m_root; }

    // The scheme of the installed loader: rootless when its folder stands under /var/jb,
    // as the device's programs tell it.
    Scheme scheme() const
    {
        return MSInstallPrefix().empty() ? Scheme::Rootful : Scheme::Rootless;
    }

    // The installed packages other than the device's own.
    std::vector<std::string> addOns() const
    {
        std::vector<std::string> names;
        Finished listed = query({"--show", "--showformat=${Package}\t${db:Status-Status}\n"}, true);
        for (const std::string& line : lines(listed.out)) {
            std::size_t tab = line.find('\t');
            if (tab != std::string::npos && line.substr(tab + 1) != "not-installed" &&
                line.substr(0, tab) != "mobilesubstrate")
                names.push_back(line.substr(0, tab));
        }
        return names;
    }

    // Makes the device ready for a package of the given architecture: a device with no
    // add-on yet takes the package's scheme (its loader reinstalled in the other
    // place); a phone package's architecture is added to the database, the loader
    // reinstalled with it so that its foreign status is current. False, with the
    // reason printed, when the device holds add-ons of the other scheme.
    bool prepareFor(const std::string& file, const std::string& architecture) const;

private:
    explicit Device(fs::path root) : m_root(std::move(root)) {}
    fs::path adminFolder() const { return m_root / "var/lib/dpkg"; }
    bool initialise() const;
    void installSystemApps() const;
    bool installSubstrate(Scheme scheme) const;

    fs::path m_root;
};

std::optional<Device> Device::open()
{
    std::error_code error;
    fs::path root = fs::absolute(NSDeviceRoot(), error);
    if (error)
        root = NSDeviceRoot();
    root = root.lexically_normal();
    if (!root.has_filename() && root != root.root_path())
        root = root.parent_path();
    std::string name = root.string();

    fs::file_status status = fs::status(root, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
        fail(name + " is not a device root: it is not a folder");
        return std::nullopt;
    }
    Device device(root);
    fs::path database = device.adminFolder() / "status";
    if (fs::exists(database, error)) {
        if (device.installedVersion("mobilesubstrate")) {
            device.installSystemApps();
            return device;
        }
        // A database of ours whose first install did not finish is empty; any other
        // is some other system's, the host's own for "/".
        if (fs::file_size(database, error) != 0 || error) {
            fail(name + " is not a device root: its dpkg database has no mobilesubstrate installed");
            return std::nullopt;
        }
    } else if (fs::is_directory(status)) {
        // A device root is new (empty) or holds the device's own folders.
        bool deviceFolders = false, empty = true;
        for (const auto& entry : fs::directory_iterator(root, error)) {
            empty = false;
            std::string top = entry.path().filename().string();
            deviceFolders |= top == "Library" || top == "Applications" || top == "var";
        }
        if (error) {
            fail("cannot read " + name + ": " + error.message());
            return std::nullopt;
        }
        if (!empty && !deviceFolders) {
            fail(name + " is not a device root: it holds other things and no device folders "
                        "(Library, Applications, var)");
            return std::nullopt;
        }
    }
    if (!device.initialise())
        return std::nullopt;
    device.installSystemApps();
    return device;
}

// Copies a system app's bundle that the root lacks; one the root has stays as it is.
void Device::installSystemApps() const
{
    for (const char* app : systemApps) {
        fs::path from = (toolFolder() / "../share" / app).lexically_normal();
        std::string to = std::string("/Applications/") + app;
        std::error_code error;
        struct stat status {};
        if (NSDeviceStat(to, status, false) == 0 || !fs::is_directory(from, error))
            continue;
        // Copied into the folder as found inside the root, through its descriptor.
        std::optional<NSDeviceEntry> entry;
        if (NSDeviceCreateDirectories("/Applications") == 0)
            entry = NSDeviceEntry::locate(to);
        if (!entry)
            error = std::error_code(errno, std::generic_category());
        else
            fs::copy(from, fs::path(entry->hostDirectory()) / entry->name(), fs::copy_options::recursive, error);
        if (error)
            fail("cannot put " + std::string(app) + " on the device root: " + error.message());
    }
}

bool Device::installSubstrate(Scheme scheme) const
{
    if (!haveSubstratePackage(scheme))
        return false;
    Finished installed = dpkg({"--install", substratePackage(scheme).string()});
    if (installed.status != 0) {
        std::fputs(installed.out.c_str(), stderr);
        fail("dpkg could not install the device's mobilesubstrate package into " + m_root.string());
        return false;
    }
    return true;
}

bool Device::prepareFor(const std::string& file, const std::string& architecture) const
{
    Scheme wanted = schemeOf(architecture);
    bool reinstall = false;
    if (wanted != scheme()) {
        std::vector<std::string> installed = addOns();
        if (!installed.empty()) {
            std::string names;
            for (const std::string& name : installed)
                names += (names.empty() ? "" : ", ") + name;
            fail(file + " is a " + schemeName(wanted) + " package (" + architecture + "), but the device root " +
                 m_root.string() + " is " + schemeName(scheme()) + ": it holds " + names +
                 ". A device is one or the other; use another device root");
            return false;
        }
        reinstall = true;
    }
    if (isPhoneArchitecture(architecture)) {
        Finished known = runTool({"dpkg", "--admindir=" + adminFolder().string(), "--print-foreign-architectures"});
        bool added = false;
        for (const std::string& line : lines(known.out))
            added |= line == architecture;
        if (!added) {
            Finished add = dpkg({"--add-architecture", architecture});
            if (add.status != 0) {
                std::fputs(add.out.c_str(), stderr);
                fail("dpkg could not add the architecture " + architecture + " to " + m_root.string());
                return false;
            }
            reinstall = true;
        }
    }
    return !reinstall || installSubstrate(wanted);
}

bool Device::initialise() const
{
    if (!haveSubstratePackage(Scheme::Rootful))
        return false;
    std::error_code error;
    bool existed = fs::exists(adminFolder(), error);
    fs::path admin = adminFolder();
    // Kept before the database is made: a root with a database and no processor
    // counts as one made before roots kept theirs, an arm64 device.
    if (!storeDeviceCpu())
        return false;
    for (const char* folder : {"info", "updates", "triggers"})
        fs::create_directories(admin / folder, error);
    // The settings app's preferences folder exists on every device.
    NSDeviceCreateDirectories("/var/mobile/Library/Preferences");
    for (const char* file : {"status", "available"})
        if (!error && !fs::exists(admin / file))
            std::ofstream(admin / file).flush();
    if (error || !fs::exists(admin / "status")) {
        fail("cannot make a dpkg database in " + admin.string() + (error ? ": " + error.message() : ""));
        return false;
    }
    if (!installSubstrate(Scheme::Rootful)) {
        // Leave no half-made database behind, so the next try starts afresh.
        if (!existed) {
            fs::remove_all(admin, error);
            forgetDeviceCpu();
        }
        return false;
    }
    return true;
}

// Restarts the SpringBoard running on the root, if one is; gives whether it did.
bool respringIfRunning()
{
    std::string message;
    return respringSpringBoard(message);
}

}  // namespace

int installPackage(const std::vector<std::string>& args)
{
    if (args.size() > 1) {
        std::fprintf(stderr, "usage: tintsim [--root DIR] install [FILE.deb]\n");
        return 2;
    }
    putSystemFoldersOnPath();
    bool builtOne = args.empty();
    fs::path file = builtOne ? builtPackage() : fs::absolute(args[0]);
    std::error_code error;
    if (!fs::exists(file, error)) {
        fail(builtOne ? "no package built yet: " + file.string() +
                            " is missing; make it with `cmake --build --preset release --target package`"
                      : "no package file at " + file.string());
        return 1;
    }
    if (!fs::is_regular_file(file, error)) {
        fail(file.string() + " is not a package file");
        return 1;
    }
    Finished fields = runTool({"dpkg-deb", "--field", file.string(), "Package", "Version", "Architecture"});
    std::string package, version, architecture;
    for (const std::string& line : lines(fields.out)) {
        if (line.starts_with("Package: "))
            package = line.substr(9);
        if (line.starts_with("Version: "))
            version = line.substr(9);
        if (line.starts_with("Architecture: "))
            architecture = line.substr(14);
    }
    if (fields.status != 0 || package.empty()) {
        fail(file.string() + " is not a Debian package");
        return 1;
    }

    std::optional<Device> device = Device::open();
    if (!device)
        return 1;
    if (!device->prepareFor(file.string(), architecture))
        return 1;
    std::optional<std::string> previous = device->installedVersion(package);
    Finished installed = device->dpkg({"--install", file.string()});
    if (installed.status != 0) {
        std::fputs(installed.out.c_str(), stderr);
        fail("dpkg could not install " + file.string());
        return 1;
    }
    Json paths = Json::array();
    for (const std::string& path : device->files(package))
        paths.push_back(path);
    print({{"installed", paths},
           {"package", package},
           {"version", version},
           {"previousVersion", previous ? Json(*previous) : Json(nullptr)},
           {"resprung", respringIfRunning()}});
    return 0;
}

int removePackage(const std::vector<std::string>& args)
{
    if (args.size() > 1) {
        std::fprintf(stderr, "usage: tintsim [--root DIR] remove [PACKAGE]\n");
        return 2;
    }
    putSystemFoldersOnPath();
    std::string package = args.empty() ? QKT_PACKAGE_NAME : args[0];
    std::optional<Device> device = Device::open();
    if (!device)
        return 1;
    if (!device->installedVersion(package)) {
        std::fprintf(stderr, "tintsim: %s is not installed; nothing to remove\n", package.c_str());
        print({{"removed", Json::array()}, {"package", package}, {"resprung", false}});
        return 0;
    }
    std::vector<std::string> files = device->files(package);
    Finished removed = device->dpkg({"--remove", package});
    if (removed.status != 0) {
        std::fputs(removed.out.c_str(), stderr);
        fail("dpkg could not remove " + package);
        return 1;
    }
    Json gone = Json::array();
    for (const std::string& path : files) {
        struct stat status {};
        if (NSDeviceStat(path, status, false) != 0)
            gone.push_back(path);
    }
    print({{"removed", gone}, {"package", package}, {"resprung", respringIfRunning()}});
    return 0;
}

int listPackages(const std::vector<std::string>& args)
{
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tintsim [--root DIR] list\n");
        return 2;
    }
    putSystemFoldersOnPath();
    std::optional<Device> device = Device::open();
    if (!device)
        return 1;
    Finished listed = device->query({"--show", "--showformat=${Package}\t${Version}\t${db:Status-Status}\n"});
    if (listed.status != 0) {
        fail("dpkg-query could not list the packages");
        return 1;
    }
    Json packages = Json::array();
    for (const std::string& line : lines(listed.out)) {
        std::size_t first = line.find('\t'), second = line.find('\t', first + 1);
        if (second == std::string::npos)
            continue;
        std::string status = line.substr(second + 1);
        if (status == "not-installed")
            continue;
        packages.push_back(Json{{"package", line.substr(0, first)},
                                {"version", line.substr(first + 1, second - first - 1)},
                                {"status", status}});
    }
    print({{"packages", packages}, {"cpu", selectedDeviceCpu()}});
    return 0;
}

}  // namespace sim
