#include <Foundation/NSDeviceEntry.h>
#include <Foundation/NSPathUtilities.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::optional<NSDeviceEntry> NSDeviceEntry::locate(std::string_view devicePath) noexcept
{
    try {
        while (devicePath.size() > 1 && devicePath.back() == '/')
            devicePath.remove_suffix(1);
        std::size_t slash = devicePath.rfind('/');
        std::string_view name = slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") {
            errno = EINVAL;
            return std::nullopt;
        }
        std::string_view parent = slash == std::string_view::npos || slash == 0 ? "/" : devicePath.substr(0, slash);
        int directory = NSDeviceOpen(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0)
            return std::nullopt;
        return NSDeviceEntry(directory, std::string(name));
    } catch (...) {
        errno = ENOMEM;
        return std::nullopt;
    }
}
