#include "XClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace testing_support {

namespace {

// A window that is gone answers with an error; Xlib's default handler would end
// the test program.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

XClient::XClient(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
{
    XSetErrorHandler(ignoreErrors);
}

XClient::~XClient()
{
    if (m_display)
        XCloseDisplay(m_display);
}

std::optional<WindowGeometry> XClient::geometry(unsigned long window)
{
    XWindowAttributes attributes;
    if (!m_display || !XGetWindowAttributes(m_display, window, &attributes))
        return std::nullopt;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(m_display, window, attributes.root, 0, 0, &x, &y, &child);
    return WindowGeometry{x, y, attributes.width, attributes.height};
}

Pixels XClient::grab(unsigned long window)
{
    Pixels pixels;
    std::optional<WindowGeometry> where = geometry(window);
    if (!where)
        return pixels;
    XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(where->width),
                              static_cast<unsigned>(where->height), AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    pixels.width = image->width;
    pixels.height = image->height;
    pixels.data.reserve(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height));
    for (int y = 0; y < image->height; y++)
        for (int x = 0; x < image->width; x++)
            pixels.data.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
    XDestroyImage(image);
    return pixels;
}

std::vector<unsigned long> XClient::windowsTitled(const std::string& title)
{
    std::vector<unsigned long> found;
    if (!m_display)
        return found;
    Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(m_display, children[i], &name) && name) {
            if (title == name)
                found.push_back(children[i]);
        }
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

unsigned long XClient::waitForWindow(const std::string& title)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        std::vector<unsigned long> found = windowsTitled(title);
        if (!found.empty())
            return found.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

void XClient::close(unsigned long window)
{
    if (!m_display)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
}

}  // namespace testing_support
