// The application host's window on the display (SDL): the screen at 2x, touches from
// the mouse, typing and hardware buttons from the keyboard.
#include "AppHostInternal.h"

#include <Foundation/Foundation.h>

#include "ScreenCompositor.h"

#ifdef QKT_HAVE_SDL
#include <SDL.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <semaphore>
#include <span>
#include <thread>

namespace sim::host {

#ifdef QKT_HAVE_SDL

// The display's window: the screen at 2x, with a strip of hardware buttons beside it
// when the program has any. It sleeps until an event comes, or until the next step of
// a running animation; each frame redraws what changed. The left mouse button is the
// finger; the computer's keyboard types and presses the hardware buttons.
class DisplayWindow {
public:
    DisplayWindow() = default;
    DisplayWindow(const DisplayWindow&) = delete;
    DisplayWindow& operator=(const DisplayWindow&) = delete;
    ~DisplayWindow()
    {
        stopWatching();
        close();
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
        // The frames are drawn in memory already: they go to the window as images, and
        // no graphics driver is loaded for it (one costs a hundred megabytes resident).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            return false;
        m_compositor = std::make_unique<ScreenCompositor>();
        m_screenWidth = m_compositor->width();
        m_height = m_compositor->height();
        m_scale = m_compositor->scale();
        m_buttons = registry().buttons;
        m_width = m_screenWidth + (m_buttons.empty() ? 0 : stripWidth);
        int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
        if (const char* position = std::getenv("QKT_WINDOW_POSITION")) {
            int px = 0, py = 0;
            char comma = 0;
            std::istringstream words(position);
            if (words >> px >> comma >> py && comma == ',') {
                x = px;
                y = py;
            }
            unsetenv("QKT_WINDOW_POSITION");
        }
        m_window = SDL_CreateWindow(NSProcessName().c_str(), x, y, m_width, m_height, SDL_WINDOW_HIDDEN);
        if (!m_window || !SDL_GetWindowSurface(m_window))
            return false;
        if (!m_buttons.empty())
            m_strip = cairo_image_surface_create(CAIRO_FORMAT_RGB24, stripWidth, m_height);
        m_wakeEvent = SDL_RegisterEvents(1);
        startWatching();
        SDL_StartTextInput();
        // Shown only once it can be drawn, so that what it first shows is the screen.
        present(true);
        SDL_ShowWindow(m_window);
        return true;
    }

    // Where the window is on the display.
    bool position(int& x, int& y) const
    {
        if (!m_window)
            return false;
        SDL_GetWindowPosition(m_window, &x, &y);
        return true;
    }

    void close()
    {
        if (m_strip)
            cairo_surface_destroy(m_strip);
        if (m_window)
            SDL_DestroyWindow(m_window);
        m_strip = nullptr;
        m_window = nullptr;
    }

    int run()
    {
        bool everything = false;
        for (;;) {
            present(everything);
            everything = false;
            SDL_Event event;
            double next = UIAnimationNextStep();
            bool got;
            if (next < 0) {
                if (!SDL_WaitEvent(&event))
                    return 1;
                got = true;
            } else {
                double wait = std::max(0.0, next - UIAnimationNow());
                got = SDL_WaitEventTimeout(&event, static_cast<int>(std::ceil(wait * 1000))) != 0;
            }
            if (got) {
                do {
                    AutoreleasePool pool;
                    switch (handle(event)) {
                    case Outcome::quit:
                        return 0;
                    case Outcome::changed:
                        everything = true;
                        break;
                    case Outcome::moved:
                        break;
                    }
                } while (SDL_PollEvent(&event));
            }
            AutoreleasePool pool;
            UIAnimationStepDue();
        }
    }

    // One frame: the screen's damage (everything when asked) and the button strip,
    // copied into the window's surface; only what was copied goes to the display.
    void present(bool everything)
    {
        if (everything)
            m_compositor->invalidate();
        std::vector<PixelRect> drawn = m_compositor->render();
        bool strip = m_strip && (m_stripChanged || everything);
        if (drawn.empty() && !strip && !everything)
            return;
        SDL_Surface* window = SDL_GetWindowSurface(m_window);
        if (!window)
            return;
        std::vector<SDL_Rect> shown;
        if (everything)
            drawn = {PixelRect{0, 0, m_screenWidth, m_height}};
        for (const PixelRect& rect : drawn)
            shown.push_back(SDL_Rect{rect.x, rect.y, rect.width, rect.height});
        copy(m_compositor->surface(), shown, window, 0);
        if (strip) {
            drawStrip();
            const SDL_Rect area{0, 0, stripWidth, m_height};
            copy(m_strip, {&area, 1}, window, m_screenWidth);
            shown.push_back(SDL_Rect{m_screenWidth, 0, stripWidth, m_height});
        }
        SDL_UpdateWindowSurfaceRects(m_window, shown.data(), static_cast<int>(shown.size()));
    }

private:
    enum class Outcome { changed, moved, quit };
    static constexpr int stripWidth = 96;
    static constexpr int buttonHeight = 88;

    CGPoint at(int x, int y) const { return CGPoint{x / m_scale, y / m_scale}; }

    // Copies areas of a Cairo image into the window's surface, each at (x + its x,
    // its y), converting its pixels when the window's format differs.
    static void copy(cairo_surface_t* image, std::span<const SDL_Rect> areas, SDL_Surface* window, int x)
    {
        if (areas.empty())
            return;
        cairo_surface_flush(image);
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
            cairo_image_surface_get_data(image), cairo_image_surface_get_width(image),
            cairo_image_surface_get_height(image), 32, cairo_image_surface_get_stride(image), SDL_PIXELFORMAT_RGB888);
        if (!source)
            return;
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        for (SDL_Rect area : areas) {
            SDL_Rect to{x + area.x, area.y, area.w, area.h};
            SDL_BlitSurface(source, &area, window, &to);
        }
        SDL_FreeSurface(source);
    }

    // The strip's button under a point of the window, or -1.
    int buttonAt(int x, int y) const
    {
        if (x < m_screenWidth + 12 || x >= m_width - 12)
            return -1;
        for (std::size_t i = 0; i < m_buttons.size(); i++) {
            int top = 40 + static_cast<int>(i) * (buttonHeight + 24);
            if (y >= top && y < top + buttonHeight)
                return static_cast<int>(i);
        }
        return -1;
    }

    void drawStrip()
    {
        m_stripChanged = false;
        cairo_t* cr = cairo_create(m_strip);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.17);
        cairo_paint(cr);
        for (std::size_t i = 0; i < m_buttons.size(); i++) {
            CGRect box = CGRectMake(12, 40 + i * (buttonHeight + 24), stripWidth - 24, buttonHeight);
            bool pressed = static_cast<int>(i) == m_pressedButton;
            double grey = pressed ? 0.55 : 0.32;
            cairo_set_source_rgb(cr, grey, grey, grey);
            UIAddRoundedRect(cr, box, 14);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            const std::string& name = m_buttons[i];
            std::string label = name == "volume-up" ? "vol +" : name == "volume-down" ? "vol \u2212" : name;
            UITextDraw(cr, label, UITextStyle{20, true}, CGRectMake(box.origin.x, box.origin.y, box.size.width, box.size.height - 28), 0);
            std::string key = name == "volume-down" ? "F1" : name == "volume-up" ? "F2" : name == "home" ? "F3" : "";
            cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
            UITextDraw(cr, key, UITextStyle{16, false}, CGRectMake(box.origin.x, box.origin.y + box.size.height - 36, box.size.width, 28), 0);
        }
        cairo_destroy(cr);
    }

    void press(const std::string& name)
    {
        if (registry().pressButton)
            registry().pressButton(name);
    }

    Outcome handle(const SDL_Event& event)
    {
        switch (event.type) {
        case SDL_QUIT:
            return Outcome::quit;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                return Outcome::quit;
            return Outcome::changed;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button != SDL_BUTTON_LEFT)
                return Outcome::moved;
            if (event.button.x >= m_screenWidth) {
                m_pressedButton = buttonAt(event.button.x, event.button.y);
                m_stripChanged = m_pressedButton >= 0;
                return Outcome::moved;
            }
            touch(UITouchPhaseBegan, at(event.button.x, event.button.y));
            m_pressed = true;
            return Outcome::changed;
        case SDL_MOUSEMOTION:
            if (!m_pressed)
                return Outcome::moved;
            // Only what the move changed is drawn again.
            touch(UITouchPhaseMoved, at(event.motion.x, event.motion.y));
            return Outcome::moved;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button != SDL_BUTTON_LEFT)
                return Outcome::moved;
            if (m_pressedButton >= 0) {
                int button = m_pressedButton;
                m_pressedButton = -1;
                m_stripChanged = true;
                if (buttonAt(event.button.x, event.button.y) == button)
                    press(m_buttons[button]);
                return Outcome::changed;
            }
            if (!m_pressed)
                return Outcome::moved;
            touch(UITouchPhaseEnded, at(event.button.x, event.button.y));
            m_pressed = false;
            return Outcome::changed;
        case SDL_TEXTINPUT:
            typeFromKeyboard(event.text.text, false);
            return Outcome::changed;
        case SDL_KEYDOWN:
            switch (event.key.keysym.sym) {
            case SDLK_BACKSPACE:
                typeFromKeyboard("delete", true);
                break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
                typeFromKeyboard("return", true);
                break;
            case SDLK_F1:
                press("volume-down");
                break;
            case SDLK_F2:
                press("volume-up");
                break;
            case SDLK_F3:
            case SDLK_HOME:
                press("home");
                break;
            default:
                return Outcome::moved;
            }
            return Outcome::changed;
        default:
            if (event.type == m_wakeEvent) {
                auto index = static_cast<std::size_t>(event.user.code);
                if (index < registry().watches.size())
                    registry().watches[index].second();
                m_watchHandled.release();
                return Outcome::changed;
            }
            return Outcome::moved;
        }
    }

    // A thread waits on the watched descriptors and wakes the main loop with an event;
    // it waits again only once the main loop has run the watch.
    void startWatching()
    {
        if (registry().watches.empty() || m_wakeEvent == static_cast<Uint32>(-1))
            return;
        if (pipe2(m_stopPipe, O_CLOEXEC) != 0)
            return;
        m_watcher = std::thread([this] {
            std::vector<pollfd> fds{{m_stopPipe[0], POLLIN, 0}};
            for (const auto& watch : registry().watches)
                fds.push_back({watch.first, POLLIN, 0});
            for (;;) {
                for (auto& fd : fds)
                    fd.revents = 0;
                if (poll(fds.data(), fds.size(), -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                if (fds[0].revents)
                    return;
                for (std::size_t i = 1; i < fds.size(); i++) {
                    if (!(fds[i].revents & POLLIN))
                        continue;
                    SDL_Event wake{};
                    wake.type = m_wakeEvent;
                    wake.user.code = static_cast<Sint32>(i - 1);
                    if (SDL_PushEvent(&wake) == 1)
                        m_watchHandled.acquire();
                }
            }
        });
    }

    void stopWatching()
    {
        if (!m_watcher.joinable())
            return;
        char byte = 0;
        ssize_t ignored = write(m_stopPipe[1], &byte, 1);
        (void)ignored;
        m_watchHandled.release();
        m_watcher.join();
        ::close(m_stopPipe[0]);
        ::close(m_stopPipe[1]);
    }

    std::unique_ptr<ScreenCompositor> m_compositor;
    SDL_Window* m_window = nullptr;
    cairo_surface_t* m_strip = nullptr;  // the button strip, drawn again when it changes
    int m_width = 0;
    int m_screenWidth = 0;
    int m_height = 0;
    CGFloat m_scale = 1;
    bool m_pressed = false;
    std::vector<std::string> m_buttons;
    int m_pressedButton = -1;
    bool m_stripChanged = true;
    Uint32 m_wakeEvent = static_cast<Uint32>(-1);
    std::thread m_watcher;
    std::counting_semaphore<64> m_watchHandled{0};
    int m_stopPipe[2] = {-1, -1};
};

#endif

std::optional<int> runInWindow()
{
#ifdef QKT_HAVE_SDL
    DisplayWindow display;
    if (!display.open())
        return std::nullopt;
    registry().window = &display;
    struct Detach {
        ~Detach() { registry().window = nullptr; }
    } detach;
    return display.run();
#else
    return std::nullopt;
#endif
}

bool closeWindow(int& x, int& y)
{
#ifdef QKT_HAVE_SDL
    Registry& r = registry();
    if (r.window && r.window->position(x, y)) {
        r.window->close();
        return true;
    }
#else
    (void)x;
    (void)y;
#endif
    return false;
}

}  // namespace sim::host
