// Telling Mach-O files by their first bytes, without the loader: the substrate loader
// and the device tool decide with it which files go to the arm64 machine.
#pragma once

#include <dyld/MachOFormat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace dyld {

// Whether `bytes` start as a Mach-O file of any kind: 32- or 64-bit of either byte
// order, or universal (the loader then takes it or says why not).
inline bool isMachO(const unsigned char* bytes, std::size_t size)
{
    if (size < 4)
        return false;
    std::uint32_t magic;
    std::memcpy(&magic, bytes, 4);
    for (std::uint32_t known : {macho::MH_MAGIC, macho::MH_CIGAM, macho::MH_MAGIC_64, macho::MH_CIGAM_64,
                                macho::FAT_MAGIC, macho::FAT_CIGAM})
        if (magic == known)
            return true;
    return false;
}

// Whether the file at `path` starts as one; the read never waits (a FIFO is no file).
inline bool isMachOFile(const std::string& path)
{
    unsigned char bytes[4] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    ssize_t n = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof bytes) && isMachO(bytes, sizeof bytes);
}

}  // namespace dyld
