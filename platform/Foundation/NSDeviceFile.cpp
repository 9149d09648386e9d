#include <Foundation/NSDeviceFile.h>
#include <Foundation/NSPathUtilities.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::optional<NSDeviceFile> NSDeviceFile::open(std::string_view devicePath) noexcept
{
    int fd = NSDeviceOpen(devicePath, NSDeviceReadFlags);
    if (fd < 0)
        return std::nullopt;
    NSDeviceFile file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    if (!S_ISREG(status.st_mode)) {
        errno = EACCES;
        return std::nullopt;
    }
    return file;
}

NSDeviceFile::NSDeviceFile(NSDeviceFile&& other) noexcept : m_descriptor(other.release()) {}

NSDeviceFile& NSDeviceFile::operator=(NSDeviceFile&& other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = other.release();
    }
    return *this;
}

NSDeviceFile::~NSDeviceFile()
{
    if (m_descriptor >= 0) {
        int error = errno;
        ::close(m_descriptor);
        errno = error;
    }
}

std::string NSDeviceFile::hostPath() const
{
    return "/proc/self/fd/" + std::to_string(m_descriptor);
}

int NSDeviceFile::release() noexcept
{
    int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}
