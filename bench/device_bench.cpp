// What a frame of the settings app's window costs while a finger drags on the colour
// wheel, at the screen's scale of 2: the touch's move through the picker and the app,
// the layout pass, drawing what changed, and copying the drawn areas into a frame the
// size of the window's texture. Each frame is timed by the CPU time it takes (the
// thread's), so that other work on the machine does not count; reported as a share of
// one 120 Hz frame (8.33 ms). A frame that draws the whole screen is measured beside
// it for comparison.
#include "RatioReport.h"

#include "AppDelegate.h"
#include "ColorSettingsViewController.h"
#include "QKColorPicker.h"
#include "ScreenCompositor.h"

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The centre of the colour wheel on the settings app's screen, and a radius well inside it.
constexpr CGPoint wheelCentre{160, 254};
constexpr CGFloat dragRadius = 100;

struct Frame {
    sim::ScreenCompositor compositor;
    std::vector<unsigned char> texture;

    Frame() : texture(static_cast<std::size_t>(compositor.width()) * compositor.height() * 4) {}

    // One frame: draw what changed, then copy it as the window copies it to its texture.
    std::size_t present()
    {
        std::vector<sim::PixelRect> drawn = compositor.render();
        const unsigned char* data = cairo_image_surface_get_data(compositor.surface());
        int stride = cairo_image_surface_get_stride(compositor.surface());
        std::size_t bytes = 0;
        for (const sim::PixelRect& rect : drawn)
            for (int y = rect.y; y < rect.y + rect.height; y++) {
                std::size_t offset = static_cast<std::size_t>(y) * stride + rect.x * 4;
                std::memcpy(texture.data() + offset, data + offset, rect.width * 4);
                bytes += rect.width * 4;
            }
        return bytes;
    }
};

Frame* frame = nullptr;

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

void BM_WheelDragFrame(benchmark::State& state)
{
    frame->present();
    UIWindow::sendTouch(UITouchPhaseBegan, wheelCentre);
    frame->present();
    double angle = 0;
    for (auto _ : state) {
        double start = threadSeconds();
        {
            AutoreleasePool pool;
            angle += 0.05;
            UIWindow::sendTouch(UITouchPhaseMoved, CGPoint{wheelCentre.x + dragRadius * std::cos(angle),
                                                           wheelCentre.y + dragRadius * std::sin(angle)});
            benchmark::DoNotOptimize(frame->present());
        }
        state.SetIterationTime(threadSeconds() - start);
    }
    UIWindow::sendTouch(UITouchPhaseEnded, wheelCentre);
    frame->present();
}
BENCHMARK(BM_WheelDragFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WholeScreenFrame(benchmark::State& state)
{
    for (auto _ : state) {
        double start = threadSeconds();
        {
            AutoreleasePool pool;
            frame->compositor.invalidate();
            benchmark::DoNotOptimize(frame->present());
        }
        state.SetIterationTime(threadSeconds() - start);
    }
}
BENCHMARK(BM_WholeScreenFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    fs::path root = fs::temp_directory_path() / ("qkt-device-bench-" + std::to_string(getpid()));
    fs::create_directories(root);
    setenv("QKT_DEVICE_ROOT", root.c_str(), 1);
    // The app finds the picker's class by name: register it, as the app's main does.
    registerColorPickerClasses();
    registerAppDelegateClass();
    registerColorSettingsViewControllerClass();
    int status = 1;
    UIApplicationSetHost([&](int hostArgc, char** hostArgv, const std::function<bool()>& launch) {
        if (!launch())
            return 1;
        Frame frames;
        frame = &frames;
        // The app logs every change of colour; the log is not what is measured here.
        int savedError = dup(2);
        int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(devNull, 2);
        status = bench::runAndReport(hostArgc, hostArgv, {}, {{"BM_WheelDragFrame", 1.0}});
        dup2(savedError, 2);
        close(devNull);
        close(savedError);
        frame = nullptr;
        if (UIApplication* app = UIApplication::sharedApplication())
            app->terminate();
        return status;
    });
    {
        AutoreleasePool pool;
        UIApplicationMain(argc, argv, nullptr, NSString::make("AppDelegate").autorelease());
    }
    fs::remove_all(root);
    return status;
}
