// The automation protocol's commands of the application host: touches, gestures,
// the screen and its views, alerts, the life cycle, screenshots, typing and time.
#include "AppHostInternal.h"

#include <Foundation/Foundation.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

namespace sim::host {

Handler layingOut(Handler handler)
{
    return [handler = std::move(handler)](const Command& command) {
        UIAnimationStepDue();
        struct LayoutAfter {
            ~LayoutAfter() { layoutScreen(); }
        } after;
        if (registry().route)
            if (std::optional<nlohmann::json> answer = registry().route(command))
                return *answer;
        return handler(command);
    };
}

namespace {

CGPoint point(const Command& command, std::size_t index)
{
    CGPoint p{DeviceProgram::number(command.args[index]), DeviceProgram::number(command.args[index + 1])};
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        throw CommandError("not a point: " + command.args[index] + " " + command.args[index + 1]);
    return p;
}


nlohmann::json alertJSON()
{
    Ref<UIAlertView> alert = UIAlertViewTopmost();
    if (!alert)
        return nullptr;
    return {{"title", alert->titleText()}, {"message", alert->messageText()}, {"buttons", alert->buttonTitles()}};
}

nlohmann::json screenJSON()
{
    nlohmann::json title = nullptr, left = nullptr, right = nullptr;
    UIWindow* window = UIWindow::keyWindow();
    UIViewController* root = window ? window->rootViewController() : nullptr;
    if (auto* navigation = objc_cast<UINavigationController>(root)) {
        if (UINavigationItem* item = navigation->navigationBar()->topItem()) {
            if (item->title())
                title = item->titleText();
            left = barButtonJSON(item->leftBarButtonItem());
            right = barButtonJSON(item->rightBarButtonItem());
        }
    } else if (root && root->title()) {
        title = root->titleText();
    }
    nlohmann::json screen = {{"title", title},
                             {"left", left},
                             {"right", right},
                             {"window", window && !window->isHidden()},
                             {"alert", alertJSON()}};
    for (const auto& fields : registry().screenFields)
        fields(screen);
    return screen;
}

void listViews(UIView* view, CGPoint origin, nlohmann::json& list)
{
    CGRect frame = view->frame();
    CGPoint at{origin.x + frame.origin.x, origin.y + frame.origin.y};
    list.push_back({{"view", objectID(view)},
                    {"class", class_getName(object_getClass(view))},
                    {"frame", {at.x, at.y, frame.size.width, frame.size.height}},
                    {"hidden", view->isHidden()}});
    CGPoint inner{at.x - view->bounds().origin.x, at.y - view->bounds().origin.y};
    for (auto& subview : view->subviews())
        listViews(subview.get(), inner, list);
}

nlohmann::json tap(const Command& command)
{
    if (command.args.size() != 2)
        throw CommandError("usage: tap X Y");
    CGPoint at = point(command, 0);
    Ref<NSObject> target = touch(UITouchPhaseBegan, at);
    touch(UITouchPhaseEnded, at);
    return {{"tapped", objectID(target.get())}};
}

nlohmann::json touchCommand(const Command& command)
{
    static const std::pair<const char*, UITouchPhase> phases[] = {
        {"down", UITouchPhaseBegan}, {"move", UITouchPhaseMoved}, {"up", UITouchPhaseEnded}};
    if (command.args.size() == 3)
        for (const auto& [name, phase] : phases)
            if (command.args[0] == name)
                return {{"touched", objectID(touch(phase, point(command, 1)).get())}};
    throw CommandError("usage: touch down|move|up X Y");
}

// The screen's pixels, raw, over the start of the file: a reader that maps or reads the
// file finds one whole frame at a fixed place.
nlohmann::json frame(const Command& command)
{
    if (command.rest.empty())
        throw CommandError("usage: frame PATH");
    Ref<UIImage> image = renderScreen();
    cairo_surface_t* surface = image ? image->createSurface() : nullptr;
    if (!surface)
        throw CommandError("the screen cannot be drawn");
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int fd = open(command.rest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (int y = 0; written && y < height; y++) {
        std::size_t row = static_cast<std::size_t>(width) * 4;
        written = pwrite(fd, data + static_cast<std::ptrdiff_t>(y) * stride, row, static_cast<off_t>(row * y)) ==
                  static_cast<ssize_t>(row);
    }
    if (fd >= 0)
        close(fd);
    cairo_surface_destroy(surface);
    if (!written)
        throw CommandError("cannot write " + command.rest);
    return {{"frame", command.rest}, {"size", {width, height}}};
}

// A finger's drag, as the window's mouse makes one.
void dragTouch(CGPoint from, CGPoint to, long steps)
{
    touch(UITouchPhaseBegan, from);
    for (long i = 1; i <= steps; i++) {
        double t = static_cast<double>(i) / static_cast<double>(steps);
        touch(UITouchPhaseMoved, CGPoint{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    touch(UITouchPhaseEnded, to);
}

nlohmann::json drag(const Command& command)
{
    if (command.args.size() != 4 && command.args.size() != 5)
        throw CommandError("usage: drag X1 Y1 X2 Y2 [STEPS]");
    CGPoint from = point(command, 0);
    CGPoint to = point(command, 2);
    long steps = command.args.size() == 5 ? DeviceProgram::integer(command.args[4]) : 8;
    if (steps < 1 || steps > 10000)
        throw CommandError("steps must be 1 to 10000: " + command.args[4]);
    dragTouch(from, to, steps);
    return {{"ok", true}};
}

nlohmann::json typeText(const Command& command)
{
    if (command.rest.empty())
        throw CommandError("usage: type TEXT");
    UIResponder* responder = UIResponder::firstResponder();
    if (!responder || !UIKeyboardIsShown())
        throw CommandError("nothing is being typed into: tap a text field first");
    Ref<UIResponder> keep = Ref<UIResponder>::retain(responder);
    UIKeyboardTypeText(command.rest);
    auto* field = objc_cast<UITextField>(responder);
    return {{"text", field ? nlohmann::json(field->text) : nlohmann::json()}};
}

nlohmann::json swipe(const Command& command)
{
    if (command.args.size() != 1 || (command.args[0] != "up" && command.args[0] != "down"))
        throw CommandError("usage: swipe up|down");
    CGSize size = UIScreen::mainScreen()->bounds().size;
    CGFloat x = size.width / 2;
    if (command.args[0] == "up")
        dragTouch(CGPoint{x, size.height - 2}, CGPoint{x, size.height * 0.55}, 8);
    else
        dragTouch(CGPoint{x, size.height - 90}, CGPoint{x, size.height - 2}, 8);
    return {{"ok", true}};
}

nlohmann::json waitCommand(const Command& command)
{
    if (command.args.size() != 1)
        throw CommandError("usage: wait SECONDS");
    double seconds = DeviceProgram::number(command.args[0]);
    if (!(seconds >= 0 && seconds <= 10))
        throw CommandError("seconds must be 0 to 10: " + command.args[0]);
    double end = UIAnimationNow() + seconds;
    for (double now = UIAnimationNow(); now < end; now = UIAnimationNow()) {
        double next = UIAnimationStepDue();
        double until = next < 0 ? end : std::min(end, next);
        if (until > now)
            usleep(static_cast<useconds_t>((until - now) * 1e6) + 1);
    }
    UIAnimationStepDue();
    return {{"ok", true}};
}

nlohmann::json alertCommand(const Command& command)
{
    if (command.args.size() != 2 || command.args[0] != "tap")
        throw CommandError("usage: alert tap INDEX");
    long index = DeviceProgram::integer(command.args[1]);
    Ref<UIAlertView> alert = UIAlertViewTopmost();
    if (!alert)
        throw CommandError("no alert on screen");
    if (index < 0 || index >= alert->numberOfButtons())
        throw CommandError("the alert has no button " + command.args[1]);
    alert->dismiss(index);
    return {{"alert", alertJSON()}};
}

UIApplication* application()
{
    UIApplication* app = UIApplication::sharedApplication();
    if (!app)
        throw CommandError("no application");
    return app;
}

nlohmann::json screenshot(const Command& command)
{
    if (command.rest.empty())
        throw CommandError("usage: screenshot PATH");
    Ref<UIImage> image = renderScreen();
    if (!UIWritePNG(image.get(), command.rest))
        throw CommandError("cannot write " + command.rest);
    return {{"screenshot", command.rest}, {"size", {image->pixelWidth(), image->pixelHeight()}}};
}

// The host's own commands, unless the application has given its own of that name.
void addHostCommand(const std::string& name, Handler handler)
{
    registry().commands.try_emplace(name, std::move(handler));
}

}  // namespace

void registerCommands(DeviceProgram& program)
{
    addHostCommand("tap", tap);
    addHostCommand("drag", drag);
    addHostCommand("screen", [](const Command&) { return screenJSON(); });
    addHostCommand("views", [](const Command&) {
        nlohmann::json list = nlohmann::json::array();
        if (UIWindow* window = UIWindow::keyWindow())
            listViews(window, CGPoint{-window->frame().origin.x, -window->frame().origin.y}, list);
        return nlohmann::json{{"views", list}};
    });
    addHostCommand("alert", alertCommand);
    addHostCommand("background", [](const Command&) {
        UIApplication* app = application();
        app->resignActive();
        app->enterBackground();
        return nlohmann::json{{"ok", true}};
    });
    addHostCommand("foreground", [](const Command&) {
        UIApplication* app = application();
        app->enterForeground();
        app->becomeActive();
        return nlohmann::json{{"ok", true}};
    });
    addHostCommand("screenshot", screenshot);
    addHostCommand("type", typeText);
    addHostCommand("swipe", swipe);
    addHostCommand("wait", waitCommand);
    addHostCommand("touch", touchCommand);
    addHostCommand("frame", frame);
    Registry& r = registry();
    for (auto& [name, handler] : r.commands)
        program.addCommand(name, layingOut(handler));
    for (auto& [fd, ready] : r.watches)
        program.watch(fd, ready);
    r.program = &program;
}

}  // namespace sim::host
