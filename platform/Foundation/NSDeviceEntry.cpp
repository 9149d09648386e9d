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

NSDeviceEntry::NSDeviceEntry(NSDeviceEntry&& other) noexcept
    : m_directory(other.release()), m_name(std::move(other.m_name))
{
}

NSDeviceEntry& NSDeviceEntry::operator=(NSDeviceEntry&& other) noexcept
{
    if (this != &other) {
        if (m_directory >= 0)
            ::close(m_directory);
        m_directory = other.release();
        m_name = std::move(other.m_name);
    }
    return *this;
}

NSDeviceEntry::~NSDeviceEntry()
{
    if (m_directory >= 0)
        ::close(m_directory);
}

std::string NSDeviceEntry::hostDirectory() const
{
    return "/proc/self/fd/" + std::to_string(m_directory);
}

int NSDeviceEntry::release() noexcept
{
    int directory = m_directory;
    m_directory = -1;
    return directory;
}
