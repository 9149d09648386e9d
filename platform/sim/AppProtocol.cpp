// The automation protocol's commands of the application host: touches, gestures,
// the screen and its views, alerts, the life cycle, screenshots, typing and time.
#include "AppHostInternal.h"

#include "ScreenCompositor.h"

#include <Foundation/Foundation.h>
#include <SpringBoard/SBAppFrame.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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

// The file SpringBoard reads the screen from (SBAppFrame.h), kept open and mapped from
// one frame to the next; the screen is drawn straight into it, and each frame after the
// first draws only what changed.
class FrameFile {
public:
    ~FrameFile() { unmap(); }

    // Maps the file at `path` (made long enough for a frame when shorter) unless it is
    // the one mapped already.
    bool open(const std::string& path)
    {
        if (m_map && path == m_path)
            return true;
        unmap();
        UIScreen* screen = UIScreen::mainScreen();
        m_width = static_cast<int>(screen->bounds().size.width * screen->scale());
        m_height = static_cast<int>(screen->bounds().size.height * screen->scale());
        m_stride = ScreenCompositor::strideFor(m_width);
        std::size_t size = SBAppFrameFileSize(static_cast<std::uint32_t>(m_stride), static_cast<std::uint32_t>(m_height));
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        struct stat status {};
        bool sized = fstat(fd, &status) == 0 &&
                     (static_cast<std::size_t>(status.st_size) >= size || ftruncate(fd, static_cast<off_t>(size)) == 0);
        void* map = sized ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (map == MAP_FAILED)
            return false;
        m_map = static_cast<unsigned char*>(map);
        m_size = size;
        m_path = path;
        m_compositor = std::make_unique<ScreenCompositor>(m_map + SBAppFramePixelsOffset, m_stride);
        return true;
    }

    // Draws what changed and gives the frame's header, as written.
    SBAppFrameHeader draw()
    {
        std::vector<PixelRect> drawn = m_compositor->render();
        int top = m_height, bottom = 0;
        for (const PixelRect& rect : drawn) {
            top = std::min(top, rect.y);
            bottom = std::max(bottom, rect.y + rect.height);
        }
        SBAppFrameHeader header{SBAppFrameMagic,
                                SBAppFrameVersion,
                                static_cast<std::uint32_t>(m_width),
                                static_cast<std::uint32_t>(m_height),
                                static_cast<std::uint32_t>(m_stride),
                                static_cast<std::uint32_t>(std::min(top, bottom)),
                                static_cast<std::uint32_t>(bottom),
                                0,
                                ++m_counter};
        std::memcpy(m_map, &header, sizeof header);
        return header;
    }

private:
    void unmap()
    {
        m_compositor.reset();
        if (m_map)
            munmap(m_map, m_size);
        m_map = nullptr;
        m_path.clear();
    }

    std::string m_path;
    unsigned char* m_map = nullptr;
    std::size_t m_size = 0;
    int m_width = 0, m_height = 0, m_stride = 0;
    std::uint64_t m_counter = 0;
    std::unique_ptr<ScreenCompositor> m_compositor;
};

nlohmann::json frame(const Command& command)
{
    if (command.rest.empty())
        throw CommandError("usage: frame PATH");
    static FrameFile* file = new FrameFile;
    if (!file->open(command.rest))
        throw CommandError("cannot write " + command.rest);
    SBAppFrameHeader header = file->draw();
    return {{"frame", command.rest},
            {"size", {header.width, header.height}},
            {"counter", header.counter},
            {"drawn", {header.drawnTop, header.drawnBottom}}};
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
