// The settings file is read afresh on every layout pass: the enabled test and the
// colour read, each against the floor of touching the same file by hand (stat, open,
// read, close).
#include "RatioReport.h"

#include <settings/Settings.h>

#include <Foundation/Foundation.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A device root holding the file as the settings app leaves it after a save.
struct Device {
    fs::path root = fs::temp_directory_path() / ("qkt-settings-bench-" + std::to_string(getpid()));
    std::string path;

    Device()
    {
        setenv("QKT_DEVICE_ROOT", root.c_str(), 1);
        path = NSDevicePath(settingsFilePath);
        fs::create_directories(fs::path(path).parent_path());
        settingsCreate();
        settingsToggle();
        settingsWriteValue(settingsSaveColorKey,
                           settingsMakeColorRecord(NSString::make("UIDeviceRGBColorSpace 0.35 0.34 0.84 1").get()).get());
        if (!settingsIsEnabled() || !settingsReadColor())
            std::abort();
    }
    ~Device() { fs::remove_all(root); }
};

Device& device()
{
    static Device d;
    return d;
}

void StatOpenReadCloseFloor(benchmark::State& state)
{
    const std::string& path = device().path;
    for (auto _ : state) {
        struct stat info;
        benchmark::DoNotOptimize(::stat(path.c_str(), &info));
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
        ::close(fd);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StatOpenReadCloseFloor);

void EnabledTest(benchmark::State& state)
{
    device();
    for (auto _ : state)
        benchmark::DoNotOptimize(settingsIsEnabled());
}
BENCHMARK(EnabledTest);

void ColorRead(benchmark::State& state)
{
    device();
    for (auto _ : state)
        benchmark::DoNotOptimize(settingsReadColor());
}
BENCHMARK(ColorRead);

// Not judged: where the time beyond the floor goes.
void ParseOnly(benchmark::State& state)
{
    std::string bytes;
    {
        NSPropertyListReadResult read = NSPropertyListFromFile(device().path);
        bytes = NSPropertyListXMLData(read.object.get()).value_or("");
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(NSPropertyListFromData(bytes));
}
BENCHMARK(ParseOnly);

}  // namespace

int main(int argc, char** argv)
{
    device();
    return bench::runAndReport(argc, argv,
                               {{"EnabledTest", "StatOpenReadCloseFloor", 1.5}, {"ColorRead", "StatOpenReadCloseFloor", 1.5}});
}
