// A device path's last component and the directory that holds it, opened inside the
// device root (see NSDeviceOpen), for the calls that act on a name rather than on what
// it leads to: rename, mkdir, unlink, and stat without following a link. The root
// itself and a last component of `.` or `..` are no entry.
#pragma once

#include <Foundation/NSOwnedDescriptor.h>
#include <objc/runtime.h>

#include <optional>
#include <string>
#include <string_view>

class OBJC_EXPORT NSDeviceEntry {
public:
    // None, with errno set, when the directory cannot be opened in the root, or the
    // path names no entry (EINVAL).
    static std::optional<NSDeviceEntry> locate(std::string_view devicePath) noexcept;

    // An O_PATH descriptor of the directory, for the calls that end in "at".
    int directory() const { return m_directory.get(); }
    const std::string& name() const { return m_name; }
    // The directory as a host path through this process's descriptor of it
    // ("/proc/self/fd/N"), for host calls that take paths; valid while this lives.
    std::string hostDirectory() const { return m_directory.procPath(); }
    // Gives up the descriptor to the caller, who closes it.
    int release() noexcept { return m_directory.release(); }

private:
    NSDeviceEntry(int directory, std::string name) : m_directory(directory), m_name(std::move(name)) {}

    NSOwnedDescriptor m_directory;
    std::string m_name;
};
