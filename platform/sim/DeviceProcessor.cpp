#include "DeviceProcessor.h"

#include <Foundation/NSDeviceEntry.h>
#include <Foundation/NSPathUtilities.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {

namespace {

// Found inside the device root, whose links lead to its own files only.
constexpr const char* cpuFile = "/var/lib/processor";

std::string cpuFileOf(const fs::path& root)
{
    return (root / "var/lib/processor").string();
}

}  // namespace

bool isDeviceCpu(std::string_view name)
{
    return name == "arm64" || name == "arm64e" || name == "armv7" || name == "armv7s";
}

std::optional<std::string> storedDeviceCpu()
{
    int fd = NSDeviceOpen(cpuFile, NSDeviceReadFlags);
    if (fd >= 0) {
        char buffer[64];
        ssize_t n = read(fd, buffer, sizeof buffer);
        close(fd);
        std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (n > 0)
            return text.substr(0, text.find('\n'));
    }
    struct stat status {};
    if (NSDeviceStat("/var/lib/dpkg/status", status) == 0)
        return defaultDeviceCpu;
    return std::nullopt;
}

bool selectDeviceCpu(const std::optional<std::string>& requested)
{
    std::string root = NSDeviceRoot();
    std::optional<std::string> stored = storedDeviceCpu();
    if (stored && !isDeviceCpu(*stored)) {
        std::fprintf(stderr, "tintsim: the device root %s names an unknown processor '%s' in %s\n",
                     root.c_str(), stored->c_str(), cpuFileOf(root).c_str());
        return false;
    }
    if (stored && requested && *stored != *requested) {
        std::fprintf(stderr,
                     "tintsim: the device root %s is an %s device, not %s: a device keeps its processor; "
                     "use another device root for %s\n",
                     root.c_str(), stored->c_str(), requested->c_str(), requested->c_str());
        return false;
    }
    std::string cpu = stored ? *stored : requested.value_or(defaultDeviceCpu);
    setenv(deviceCpuVariable, cpu.c_str(), 1);
    return true;
}

std::string selectedDeviceCpu()
{
    return NSDeviceProcessor();
}

bool storeDeviceCpu()
{
    std::string line = selectedDeviceCpu() + "\n";
    int fd = -1;
    // The root itself, a host folder, is made first when a new device starts here.
    std::error_code error;
    fs::create_directories(NSDeviceRoot(), error);
    if (NSDeviceCreateDirectories("/var/lib") == 0)
        fd = NSDeviceOpen(cpuFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    bool written = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0 && close(fd) != 0)
        written = false;
    if (written)
        return true;
    std::fprintf(stderr, "tintsim: cannot keep the processor of the device root in %s\n",
                 cpuFileOf(NSDeviceRoot()).c_str());
    return false;
}

void forgetDeviceCpu()
{
    if (std::optional<NSDeviceEntry> entry = NSDeviceEntry::locate(cpuFile))
        unlinkat(entry->directory(), entry->name().c_str(), 0);
}

}  // namespace sim
