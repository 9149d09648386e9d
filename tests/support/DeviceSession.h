// Drives a device program over its automation protocol, the way anyone scripting the
// simulated device would: one command line in, one JSON line out.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// Which build of the system a test runs against: the simulated device's own (its
// package, or the build tree's programs and library) or the phone's binaries (a
// package scripts/device made, rootful or rootless, installed on the root and run on
// the device's machine): on an arm64 root, the rootful one on an armv7 or an armv7s
// root, where the 32-bit slices run, or the rootless one on an arm64e root (an iPhone
// XS on iOS 15), where the arm64e slice runs with every signed pointer checked.
enum class Build { Simulated, Phone, PhoneRootless, PhoneArmv7, PhoneArmv7s, PhoneArm64e };
const char* buildName(Build build);
// The processor of the build's device root: arm64, arm64e, armv7 or armv7s.
const char* cpuOf(Build build);
// Whether the phone's code runs as 32-bit ARM (BOOL a signed char, CGFloat a float,
// NSInteger 32 bits).
bool is32Bit(Build build);
// Whether the build's package is the rootless one.
bool isRootless(Build build);
inline void PrintTo(Build build, std::ostream* out) { *out << buildName(build); }

// The phone's package of the build's scheme in the source tree's build/device; throws,
// naming scripts/device, when it is not there.
std::filesystem::path phonePackage(Build build);

// A fresh device root in a temporary folder, removed at the end, with its processor:
// arm64, armv7 or armv7s (the build's, when none is given).
class DeviceRoot {
public:
    explicit DeviceRoot(Build build = Build::Simulated, std::string cpu = "");
    ~DeviceRoot();
    DeviceRoot(const DeviceRoot&) = delete;
    DeviceRoot& operator=(const DeviceRoot&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The host path of a device path.
    std::filesystem::path hostPath(const std::string& devicePath) const;
    std::filesystem::path settingsPath() const;
    // Where the build's packages install (/var/jb on a rootless root, else nothing).
    std::string installPrefix() const { return isRootless(m_build) ? "/var/jb" : ""; }

    Build build() const { return m_build; }
    const std::string& cpu() const { return m_cpu; }
    // Installs the build's package with `tintsim --cpu CPU install`: the simulated
    // device's, or the phone's of the build's scheme.
    void install() const;
    // Writes the settings file from the XML of the root dictionary's entries, e.g.
    // "<key>open</key><string>on</string>".
    void writeSettings(const std::string& entries) const;
    void writeSettingsBytes(const std::string& bytes) const;

private:
    std::filesystem::path m_path;
    Build m_build;
    std::string m_cpu;
};

// A settings dictionary's entries for the enabled flag and a colour record.
std::string openEntry(const std::string& value);
std::string recordEntry(const std::vector<std::string>& items);

class DeviceSession {
public:
    // Starts the program on the root, with --script - and the root's processor in
    // QKT_DEVICE_CPU, and waits until it has started up. SpringBoard and Notes run from the build's device folder; the settings app
    // from its bundle in the root, where `install` put it (the phone's app in the host
    // for programs built for the phone, as `tintsim run` starts it).
    DeviceSession(const std::string& program, const DeviceRoot& root, const std::vector<std::string>& extraArgs = {});
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Sends one command and gives its JSON answer.
    nlohmann::json send(const std::string& command);
    // Ends the script and gives the exit status.
    int finish();
    // What the program wrote to standard error so far (after finish: all of it).
    std::string log() const;

private:
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
    std::filesystem::path m_logPath;
    int m_status = -1;
};

// The settings app's executable in its installed bundle, as a device path.
extern const char* const appBundleExecutable;

std::filesystem::path buildDir();
std::filesystem::path deviceBin(const std::string& program);

// Runs a command line through the shell; gives its standard output and exit status.
std::pair<std::string, int> runCommand(const std::string& command);

}  // namespace testing_support
