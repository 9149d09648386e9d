// What the window tests read from the X server themselves: where a window is, its
// pixels, and the close a window manager would send.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace testing_support {

using Rgb = std::array<int, 3>;

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> data;  // 0xRRGGBB

    Rgb at(int x, int y) const
    {
        std::uint32_t pixel = data[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        return {static_cast<int>(pixel >> 16 & 0xff), static_cast<int>(pixel >> 8 & 0xff), static_cast<int>(pixel & 0xff)};
    }
};

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const { return m_display != nullptr; }

    // The window's place on the screen and its size; none once it is gone.
    std::optional<WindowGeometry> geometry(unsigned long window);
    // What the window shows now.
    Pixels grab(unsigned long window);
    // The shown top-level windows titled exactly `title`; a window that goes while they
    // are looked through is left out rather than failing the search.
    std::vector<unsigned long> windowsTitled(const std::string& title);
    // Waits up to 60 s for a shown window titled `title`; 0 if none shows.
    unsigned long waitForWindow(const std::string& title);
    // Asks the window to close, as a window manager's close button does.
    void close(unsigned long window);

private:
    _XDisplay* m_display = nullptr;
};

}  // namespace testing_support
