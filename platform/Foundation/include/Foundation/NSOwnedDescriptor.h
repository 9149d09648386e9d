// One open file descriptor, closed when its owner goes; moved, never copied.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

class NSOwnedDescriptor {
public:
    NSOwnedDescriptor() = default;
    // Owns `fd`; a negative one (a failed open) is none.
    explicit NSOwnedDescriptor(int fd) noexcept : m_fd(fd) {}
    NSOwnedDescriptor(NSOwnedDescriptor&& other) noexcept : m_fd(other.release()) {}
    NSOwnedDescriptor& operator=(NSOwnedDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    NSOwnedDescriptor(const NSOwnedDescriptor&) = delete;
    NSOwnedDescriptor& operator=(const NSOwnedDescriptor&) = delete;
    // The close leaves errno as it was, so that a caller's error survives the cleanup.
    ~NSOwnedDescriptor() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    // Gives up the descriptor to the caller, who closes it.
    int release() noexcept { return std::exchange(m_fd, -1); }

    // Closes the one owned (errno kept) and owns `fd` instead.
    void reset(int fd = -1) noexcept
    {
        if (m_fd >= 0) {
            int error = errno;
            ::close(m_fd);
            errno = error;
        }
        m_fd = fd;
    }

    // Closes now, reporting whether the close (and so a write behind it) worked.
    bool close() noexcept { return ::close(release()) == 0; }

    // The open file as a host path through this process's descriptor
    // ("/proc/self/fd/N"), for host calls that take a path; valid while this owns it.
    std::string procPath() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd = -1;
};
