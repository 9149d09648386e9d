// The hook library's layout passes, measured in a long-running process into which the
// loader injected the installed library, against floors of the same file reads.
#include "BenchDevice.h"
#include "RatioReport.h"

#include <Foundation/Foundation.h>
#include <SpringBoard/SBPanels.h>
#include <UIKit/UIKeyboard.h>
#include <UIKit/UIKit.h>
#include <substrate/Loader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const settingsDevicePath = "/var/mobile/Library/Preferences/com.larkspur.quartzkeytints.plist";

struct Device {
    fs::path root;
    Ref<UIKBRenderConfig> config;
    Ref<UIPeripheralHostView> host;
    Ref<SBHUDView> hud;

    Device()
    {
        root = bench::makeDeviceRoot("qkt-bench");
        fs::create_directories(root / "var/mobile/Library/Preferences");
        std::ofstream(NSDevicePathFor(settingsDevicePath))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>open</key>\n\t<string>on</string>\n\t<key>saveColor</key>\n\t<array>\n"
               "\t\t<string>UIDeviceRGBColorSpace</string>\n\t\t<string>0.2</string>\n\t\t<string>0.4</string>\n"
               "\t\t<string>0.8</string>\n\t\t<string>1</string>\n\t</array>\n</dict>\n</plist>\n";
        MSInitialize();
        config = UIKBRenderConfig::make();
        host = UIPeripheralHostView::make(CGRectMake(0, 352, 320, 216), config.get());
        hud = SBHUDView::make(CGRectMake(80, 160, 160, 90));
    }
    ~Device() { fs::remove_all(root); }

    std::string NSDevicePathFor(const char* devicePath) const { return (root / fs::path(devicePath).relative_path()).string(); }
};

Device& device()
{
    static Device* d = [] {
        setenv("QKT_DEVICE_ROOT", (fs::temp_directory_path() / ("qkt-bench-" + std::to_string(getpid()))).c_str(), 1);
        return new Device;
    }();
    return *d;
}

void readFileOnce(const std::string& path)
{
    struct stat info;
    benchmark::DoNotOptimize(stat(path.c_str(), &info));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
    close(fd);
}

void KeyboardLayoutFloor(benchmark::State& state)
{
    std::string path = device().NSDevicePathFor(settingsDevicePath);
    std::vector<unsigned char> pixels(600 * 600 * 4);
    for (auto _ : state) {
        for (int i = 0; i < 4; i++)
            readFileOnce(path);
        std::memset(pixels.data(), 0x7f, pixels.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(KeyboardLayoutFloor);

void KeyboardLayoutPass(benchmark::State& state)
{
    UIPeripheralHostView* host = device().host.get();
    msgSend<void>(host, SELECTOR("layoutSubviews"));  // creates and places the image view
    for (auto _ : state) {
        AutoreleasePool pool;
        msgSend<void>(host, SELECTOR("layoutSubviews"));
    }
}
BENCHMARK(KeyboardLayoutPass);

void PanelLayoutFloor(benchmark::State& state)
{
    std::string path = device().NSDevicePathFor(settingsDevicePath);
    for (auto _ : state)
        for (int i = 0; i < 2; i++)
            readFileOnce(path);
}
BENCHMARK(PanelLayoutFloor);

void PanelLayoutPass(benchmark::State& state)
{
    SBHUDView* hud = device().hud.get();
    for (auto _ : state) {
        AutoreleasePool pool;
        msgSend<void>(hud, SELECTOR("layoutSubviews"));
    }
}
BENCHMARK(PanelLayoutPass);

}  // namespace

int main(int argc, char** argv)
{
    device();
    return bench::runAndReport(argc, argv,
                               {{"KeyboardLayoutPass", "KeyboardLayoutFloor", 2.0}, {"PanelLayoutPass", "PanelLayoutFloor", 1.5}},
                               {{"KeyboardLayoutPass", 0.01}, {"PanelLayoutPass", 1.0}});
}
