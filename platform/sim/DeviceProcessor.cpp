#include "DeviceProcessor.h"

#include <Foundation/NSPathUtilities.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {

namespace {

fs::path cpuFile(const fs::path& root)
{
    return root / "var/lib/processor";
}

}  // namespace

bool isDeviceCpu(std::string_view name)
{
    return name == "arm64" || name == "arm64e" || name == "armv7" || name == "armv7s";
}

std::optional<std::string> storedDeviceCpu(const fs::path& root)
{
    std::ifstream in(cpuFile(root));
    std::string name;
    if (in && std::getline(in, name))
        return name;
    std::error_code error;
    if (fs::exists(root / "var/lib/dpkg/status", error))
        return defaultDeviceCpu;
    return std::nullopt;
}

bool selectDeviceCpu(const fs::path& root, const std::optional<std::string>& requested)
{
    std::optional<std::string> stored = storedDeviceCpu(root);
    if (stored && !isDeviceCpu(*stored)) {
        std::fprintf(stderr, "tintsim: the device root %s names an unknown processor '%s' in %s\n",
                     root.c_str(), stored->c_str(), cpuFile(root).c_str());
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

bool storeDeviceCpu(const fs::path& root)
{
    std::error_code error;
    fs::create_directories(cpuFile(root).parent_path(), error);
    std::ofstream out(cpuFile(root));
    out << selectedDeviceCpu() << '\n';
    out.flush();
    if (out)
        return true;
    std::fprintf(stderr, "tintsim: cannot keep the processor of the device root in %s\n", cpuFile(root).c_str());
    return false;
}

void forgetDeviceCpu(const fs::path& root)
{
    std::error_code ignored;
    fs::remove(cpuFile(root), ignored);
}

}  // namespace sim
