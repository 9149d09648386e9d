#include <Foundation/NSDeviceEntry.h>
#include <Foundation/NSPathUtilities.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeDirectory()
{
    std::string home = environment("HOME");
    if (!home.empty())
        return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

}  // namespace

std::string NSDeviceRoot()
{
    std::string root = environment("QKT_DEVICE_ROOT");
    if (!root.empty())
        return root;
    std::string data = environment("XDG_DATA_HOME");
    if (data.empty())
        data = homeDirectory() + "/.local/share";
    return data + "/quartzkeytints/device";
}

std::string NSDeviceProcessor()
{
    std::string cpu = environment("QKT_DEVICE_CPU");
    return cpu == "armv7" || cpu == "armv7s" || cpu == "arm64e" ? cpu : "arm64";
}

std::string NSDevicePath(std::string_view devicePath)
{
    std::string path = NSDeviceRoot();
    if (!path.empty() && path.back() == '/' && !devicePath.empty() && devicePath.front() == '/')
        path.pop_back();
    path += devicePath;
    return path;
}

namespace {

void reportMissingOpenat2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::fputs("Foundation: this kernel has no openat2 (Linux 5.6 or later has it), without which a device path "
                   "cannot be kept inside the device root; no device file is opened\n",
                   stderr);
    });
}

int openInRoot(int root, std::string_view devicePath, int flags, mode_t mode)
{
    std::string path(devicePath);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags));
    how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode & 07777 : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    long fd;
    int attempts = 0;
    // EAGAIN: a rename elsewhere raced the walk up through `..`, and the kernel asks
    // for the walk again.
    do
        fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++attempts < 16)));
    if (fd < 0 && errno == ENOSYS)
        reportMissingOpenat2();
    return static_cast<int>(fd);
}

}  // namespace

int NSDeviceOpen(std::string_view devicePath, int flags, mode_t mode) noexcept
{
    try {
        int root = ::open(NSDeviceRoot().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return -1;
        int fd = openInRoot(root, devicePath, flags, mode);
        int error = errno;
        ::close(root);
        errno = error;
        return fd;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

// Through the directory, with fstatat: a file is not opened to be examined. Only a
// link to be followed, or a path that names no entry (the root, `.`, `..`), is opened,
// as O_PATH, to resolve it in the root.
int NSDeviceStat(std::string_view devicePath, struct stat& status, bool followLinks) noexcept
{
    std::optional<NSDeviceEntry> entry = NSDeviceEntry::locate(devicePath);
    if (!entry && errno != EINVAL)
        return -1;
    if (entry && ::fstatat(entry->directory(), entry->name().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (entry && (!followLinks || !S_ISLNK(status.st_mode)))
        return 0;
    int fd = NSDeviceOpen(devicePath, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = ::fstat(fd, &status);
    int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

int NSDeviceCreateDirectories(std::string_view devicePath, mode_t mode) noexcept
{
    try {
        // Each folder on the way, made in the folder before it as resolved in the root.
        for (std::size_t end = devicePath.find_first_not_of('/'); end != std::string_view::npos;) {
            end = devicePath.find('/', end);
            std::string_view folder = devicePath.substr(0, end);
            std::optional<NSDeviceEntry> entry = NSDeviceEntry::locate(folder);
            if (entry && ::mkdirat(entry->directory(), entry->name().c_str(), mode) != 0 && errno != EEXIST)
                return -1;
            if (!entry && errno != EINVAL)  // EINVAL: `.` or `..`, which stand already
                return -1;
            end = devicePath.find_first_not_of('/', end);
        }
        struct stat status {};
        if (NSDeviceStat(devicePath, status) != 0)
            return -1;
        if (!S_ISDIR(status.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        return 0;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

std::optional<std::string> NSDeviceFilePath(std::string_view devicePath)
{
    int fd = NSDeviceOpen(devicePath, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> path;
    struct stat status {};
    char target[PATH_MAX];
    ssize_t length = 0;
    int error = 0;
    if (::fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EACCES;  // as exec answers for what is no regular file
    else if ((length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target)) < 0)
        error = errno;
    else if (length == static_cast<ssize_t>(sizeof target))
        error = ENAMETOOLONG;
    else
        path.emplace(target, static_cast<std::size_t>(length));
    ::close(fd);
    errno = error;
    return path;
}
