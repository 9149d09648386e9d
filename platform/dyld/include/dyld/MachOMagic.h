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

// The host of an application built for the phone (MachOApp) finds the application's
// file, opened by whoever starts it, at the descriptor this variable names; without
// it, at the path of its argv[0].
inline constexpr const char* appImageVariable = "QKT_APP_IMAGE_FD";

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

// Whether the open file starts as one, read from its start without moving its offset.
inline bool isMachOFile(int fd)
{
    unsigned char bytes[4] = {};
    return ::pread(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes) && isMachO(bytes, sizeof bytes);
}

// Whether the file at `path` starts as one; the read never waits (a FIFO is no file).
inline bool isMachOFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool machO = isMachOFile(fd);
    ::close(fd);
    return machO;
}

}  // namespace dyld
