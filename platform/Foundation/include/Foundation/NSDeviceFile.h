// A regular file of the device, opened inside the device root (see NSDeviceOpen), for
// the calls that act on a file itself: a loader reads it, exec starts it. Each acts on
// this descriptor and none looks the path up again, so that a folder on the path
// swapped for a link after the lookup leads nowhere else.
#pragma once

#include <Foundation/NSOwnedDescriptor.h>
#include <objc/runtime.h>

#include <optional>
#include <string>
#include <string_view>

class OBJC_EXPORT NSDeviceFile {
public:
    // Opened for reading, close-on-exec; none with errno set when it cannot be, or
    // when the path leads to no regular file (EACCES, as exec answers; a FIFO is
    // never waited for).
    static std::optional<NSDeviceFile> open(std::string_view devicePath) noexcept;

    int descriptor() const { return m_descriptor.get(); }
    // The file as a host path through this process's descriptor ("/proc/self/fd/N"),
    // for host calls that take a path (dlopen); it names this open file, whatever
    // stands at the device path now. Valid while this lives.
    std::string hostPath() const { return m_descriptor.procPath(); }
    // Gives up the descriptor to the caller, who closes it.
    int release() noexcept { return m_descriptor.release(); }

private:
    explicit NSDeviceFile(int descriptor) : m_descriptor(descriptor) {}

    NSOwnedDescriptor m_descriptor;
};
