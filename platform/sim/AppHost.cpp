// The application host: UIApplicationMain's main loop, headless over the automation
// protocol or in a window on the display, and what AppHost.h offers the programs.
#include "AppHostInternal.h"

#include <Foundation/Foundation.h>

#include "ScreenCompositor.h"

#include <cstdlib>
#include <string>

namespace sim {

namespace host {

Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

Ref<NSObject> touch(UITouchPhase phase, CGPoint point)
{
    Ref<NSObject> target = UIWindow::sendTouch(phase, point);
    layoutScreen();
    return target;
}

void typeFromKeyboard(const std::string& textOrKey, bool key)
{
    if (registry().typingRoute && registry().typingRoute(textOrKey, key))
        return;
    if (key)
        UIKeyboardTypeKey(textOrKey);
    else
        UIKeyboardTypeText(textOrKey);
}

}  // namespace host

namespace {

using namespace host;

bool scripted(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        if (std::string_view(argv[i]) == "--script")
            return true;
    return false;
}

int runApplication(int argc, char** argv, const std::function<bool()>& launch)
{
    registry().argv = argv;
    DeviceProgram program(argc, argv);
    struct Detach {
        ~Detach()
        {
            registry().program = nullptr;
            registry().window = nullptr;
        }
    } detach;
    if (!launch())
        return 1;
    // After launching, so that the application's own commands and watches are in.
    registerCommands(program);
    layoutScreen();
    std::optional<int> windowed;
    if (!scripted(argc, argv))
        windowed = runInWindow();
    int status = windowed ? *windowed : program.run();
    if (UIApplication* app = UIApplication::sharedApplication())
        app->terminate();
    return status;
}

__attribute__((constructor)) void installAppHost()
{
    UIApplicationSetHost(runApplication);
}

}  // namespace

void addAppCommand(const std::string& name, Handler handler)
{
    Registry& r = registry();
    r.commands[name] = handler;
    if (r.program)
        r.program->addCommand(name, layingOut(std::move(handler)));
}

void layoutScreen()
{
    AutoreleasePool pool;
    if (UIWindow* window = UIWindow::keyWindow()) {
        Ref<UIWindow> keep = Ref<UIWindow>::retain(window);
        msgSend<void>(window, SELECTOR("layoutIfNeeded"));
    }
}

Ref<UIImage> renderScreen()
{
    UIScreen* screen = UIScreen::mainScreen();
    CGSize size = screen->bounds().size;
    UIGraphicsBeginImageContextWithOptions(size, YES, screen->scale());
    Ref<UIImage> image;
    if (cairo_t* cr = CGContextGetCairoContext(UIGraphicsGetCurrentContext())) {
        drawScreen(cr);
        image = Ref<UIImage>::retain(UIGraphicsGetImageFromCurrentImageContext());
    }
    UIGraphicsEndImageContext();
    return image;
}

void setCommandRoute(std::function<std::optional<nlohmann::json>(const Command&)> route)
{
    registry().route = std::move(route);
}

void setTypingRoute(std::function<bool(const std::string&, bool)> route)
{
    registry().typingRoute = std::move(route);
}

void addScreenFields(std::function<void(nlohmann::json&)> fields)
{
    registry().screenFields.push_back(std::move(fields));
}

void setHardwareButtons(std::vector<std::string> names, std::function<void(const std::string&)> press)
{
    registry().buttons = std::move(names);
    registry().pressButton = std::move(press);
}

void watchDescriptor(int fd, std::function<void()> ready)
{
    if (fd < 0)
        return;
    Registry& r = registry();
    r.watches.emplace_back(fd, ready);
    if (r.program)
        r.program->watch(fd, std::move(ready));
}

char** prepareRestart()
{
    Registry& r = registry();
    if (r.program)
        r.program->prepareRestart();
    int x = 0, y = 0;
    if (closeWindow(x, y))
        setenv("QKT_WINDOW_POSITION", (std::to_string(x) + "," + std::to_string(y)).c_str(), 1);
    return r.argv;
}

nlohmann::json barButtonJSON(UIBarButtonItem* item)
{
    if (!item)
        return nullptr;
    return {{"title", item->titleText()}, {"enabled", item->isEnabled()}, {"style", item->style()}};
}

}  // namespace sim
