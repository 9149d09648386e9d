#include "AppHost.h"

#include <Foundation/Foundation.h>

#ifdef QKT_HAVE_SDL
#include <SDL.h>
#endif

#include <cmath>
#include <cstdlib>
#include <map>

namespace sim {

namespace {

struct Registry {
    std::map<std::string, Handler> commands;
    DeviceProgram* program = nullptr;
};

Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

// Every command is followed by a layout pass, also when it fails half-way.
Handler layingOut(Handler handler)
{
    return [handler = std::move(handler)](const Command& command) {
        struct LayoutAfter {
            ~LayoutAfter() { layoutScreen(); }
        } after;
        return handler(command);
    };
}

CGPoint point(const Command& command, std::size_t index)
{
    CGPoint p{DeviceProgram::number(command.args[index]), DeviceProgram::number(command.args[index + 1])};
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        throw CommandError("not a point: " + command.args[index] + " " + command.args[index + 1]);
    return p;
}

Ref<NSObject> touch(UITouchPhase phase, CGPoint point)
{
    Ref<NSObject> target = UIWindow::sendTouch(phase, point);
    layoutScreen();
    return target;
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
    return {{"title", title},
            {"left", left},
            {"right", right},
            {"window", window && !window->isHidden()},
            {"alert", alertJSON()}};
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

nlohmann::json drag(const Command& command)
{
    if (command.args.size() != 4 && command.args.size() != 5)
        throw CommandError("usage: drag X1 Y1 X2 Y2 [STEPS]");
    CGPoint from = point(command, 0);
    CGPoint to = point(command, 2);
    long steps = command.args.size() == 5 ? DeviceProgram::integer(command.args[4]) : 8;
    if (steps < 1 || steps > 10000)
        throw CommandError("steps must be 1 to 10000: " + command.args[4]);
    touch(UITouchPhaseBegan, from);
    for (long i = 1; i <= steps; i++) {
        double t = static_cast<double>(i) / static_cast<double>(steps);
        touch(UITouchPhaseMoved, CGPoint{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    touch(UITouchPhaseEnded, to);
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
    Registry& r = registry();
    for (auto& [name, handler] : r.commands)
        program.addCommand(name, layingOut(handler));
    r.program = &program;
}

#ifdef QKT_HAVE_SDL

// The display's window: the screen at 2x, redrawn after every change; the left mouse
// button is the finger.
class DisplayWindow {
public:
    DisplayWindow() = default;
    DisplayWindow(const DisplayWindow&) = delete;
    DisplayWindow& operator=(const DisplayWindow&) = delete;
    ~DisplayWindow()
    {
        if (m_texture)
            SDL_DestroyTexture(m_texture);
        if (m_renderer)
            SDL_DestroyRenderer(m_renderer);
        if (m_window)
            SDL_DestroyWindow(m_window);
        // No SDL_Quit: it unloads system libraries that still hold memory of their
        // own, which then counts as leaked; the process ends right after this anyway.
    }

    bool open()
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return false;
        // A click is a touch, also the one that brings the window to the front.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            return false;
        CGSize size = UIScreen::mainScreen()->bounds().size;
        m_scale = UIScreen::mainScreen()->scale();
        m_width = static_cast<int>(size.width * m_scale);
        m_height = static_cast<int>(size.height * m_scale);
        m_window = SDL_CreateWindow(NSProcessName().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, m_width,
                                    m_height, SDL_WINDOW_HIDDEN);
        if (!m_window)
            return false;
        // The frames are drawn in memory already; copying them needs no graphics driver.
        m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
        if (!m_renderer)
            return false;
        SDL_RenderSetLogicalSize(m_renderer, m_width, m_height);
        m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, m_width, m_height);
        if (!m_texture)
            return false;
        // Shown only once it can be drawn, so that what it first shows is the screen.
        SDL_ShowWindow(m_window);
        return true;
    }

    int run()
    {
        bool dirty = true;
        for (;;) {
            if (dirty) {
                present();
                dirty = false;
            }
            SDL_Event event;
            if (!SDL_WaitEvent(&event))
                return 1;
            do {
                AutoreleasePool pool;
                switch (event.type) {
                case SDL_QUIT:
                    return 0;
                case SDL_MOUSEBUTTONDOWN:
                    if (event.button.button == SDL_BUTTON_LEFT) {
                        touch(UITouchPhaseBegan, at(event.button.x, event.button.y));
                        m_pressed = true;
                        dirty = true;
                    }
                    break;
                case SDL_MOUSEMOTION:
                    if (m_pressed) {
                        touch(UITouchPhaseMoved, at(event.motion.x, event.motion.y));
                        dirty = true;
                    }
                    break;
                case SDL_MOUSEBUTTONUP:
                    if (event.button.button == SDL_BUTTON_LEFT && m_pressed) {
                        touch(UITouchPhaseEnded, at(event.button.x, event.button.y));
                        m_pressed = false;
                        dirty = true;
                    }
                    break;
                case SDL_WINDOWEVENT:
                    dirty = true;
                    break;
                default:
                    break;
                }
            } while (SDL_PollEvent(&event));
        }
    }

private:
    CGPoint at(int x, int y) const { return CGPoint{x / m_scale, y / m_scale}; }

    void present()
    {
        AutoreleasePool pool;
        Ref<UIImage> image = renderScreen();
        if (image) {
            cairo_surface_t* surface = image->createSurface();
            cairo_surface_flush(surface);
            if (cairo_image_surface_get_width(surface) == m_width && cairo_image_surface_get_height(surface) == m_height)
                SDL_UpdateTexture(m_texture, nullptr, cairo_image_surface_get_data(surface),
                                  cairo_image_surface_get_stride(surface));
            cairo_surface_destroy(surface);
        }
        SDL_RenderClear(m_renderer);
        SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
        SDL_RenderPresent(m_renderer);
    }

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Texture* m_texture = nullptr;
    int m_width = 0;
    int m_height = 0;
    CGFloat m_scale = 1;
    bool m_pressed = false;
};

#endif

bool scripted(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        if (std::string_view(argv[i]) == "--script")
            return true;
    return false;
}

int runApplication(int argc, char** argv, const std::function<bool()>& launch)
{
    DeviceProgram program(argc, argv);
    registerCommands(program);
    struct Detach {
        ~Detach() { registry().program = nullptr; }
    } detach;
    if (!launch())
        return 1;
    layoutScreen();
    int status = 0;
#ifdef QKT_HAVE_SDL
    DisplayWindow display;
    if (!scripted(argc, argv) && display.open())
        status = display.run();
    else
        status = program.run();
#else
    status = program.run();
#endif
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
        UIWindow* window = UIWindow::keyWindow();
        if (window && !window->isHidden()) {
            Ref<UIWindow> keep = Ref<UIWindow>::retain(window);
            CGRect frame = window->frame();
            cairo_save(cr);
            cairo_translate(cr, frame.origin.x, frame.origin.y);
            UIRenderViewInContext(cr, window);
            cairo_restore(cr);
        }
        UIRenderAlertsInContext(cr, size);
        image = Ref<UIImage>::retain(UIGraphicsGetImageFromCurrentImageContext());
    }
    UIGraphicsEndImageContext();
    return image;
}

nlohmann::json barButtonJSON(UIBarButtonItem* item)
{
    if (!item)
        return nullptr;
    return {{"title", item->titleText()}, {"enabled", item->isEnabled()}, {"style", item->style()}};
}

}  // namespace sim
