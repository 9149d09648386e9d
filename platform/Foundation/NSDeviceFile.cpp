/*
 * Opens a device path for reading and checks the open descriptor itself, so that only a regular
 * file is returned; other kinds fail with EACCES.
 */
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
