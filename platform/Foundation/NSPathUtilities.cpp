#include <Foundation/NSDeviceEntry.h>
#include <Foundation/NSOwnedDescriptor.h>
#include <Foundation/NSPathUtilities.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeDirectory(const char* home)
{
    if (home && *home)
        return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

// The variables the root is made of, as the environment holds them now; only those
// that decide it are read (XDG_DATA_HOME and HOME when $QKT_DEVICE_ROOT is not given).
struct RootVariables {
    const char* root = nullptr;
    const char* data = nullptr;
    const char* home = nullptr;

    static RootVariables now()
    {
        RootVariables variables;
        variables.root = std::getenv("QKT_DEVICE_ROOT");
        if (variables.root && *variables.root)
            return variables;
        variables.data = std::getenv("XDG_DATA_HOME");
        if (!variables.data || !*variables.data)
            variables.home = std::getenv("HOME");
        return variables;
    }

    std::string path() const
    {
        if (root && *root)
            return root;
        std::string folder = data && *data ? std::string(data) : homeDirectory(home) + "/.local/share";
        return folder + "/quartzkeytints/device";
    }
};

}  // namespace

std::string NSDeviceRoot()
{
    return RootVariables::now().path();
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
    // Made a C string on the stack: this is every device read's path.
    char path[PATH_MAX];
    if (devicePath.size() >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    devicePath.copy(path, devicePath.size());
    path[devicePath.size()] = '\0';
    open_how how{};
    how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags));
    how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode & 07777 : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    long fd;
    int attempts = 0;
    // EAGAIN: a rename elsewhere raced the walk up through `..`, and the kernel asks
    // for the walk again.
    do
        fd = ::syscall(SYS_openat2, root, path, &how, sizeof how);
    while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++attempts < 16)));
    if (fd < 0 && errno == ENOSYS)
        reportMissingOpenat2();
    return static_cast<int>(fd);
}

// The device root's folder, opened once for the process and kept while the variables
// that name it stay as they were. Each call holds its own reference for as long as it
// uses the descriptor, so that another thread that meets a new root never closes one
// still in use.
struct RootDescriptor {
    explicit RootDescriptor(int descriptor) : fd(descriptor) {}
    ~RootDescriptor() { ::close(fd); }
    RootDescriptor(const RootDescriptor&) = delete;
    RootDescriptor& operator=(const RootDescriptor&) = delete;

    const int fd;
};

class RootCache {
public:
    static RootCache& shared()
    {
        // Never destroyed: a device call may come from another static's destructor.
        static RootCache* cache = [] {
            auto* made = new RootCache;
            // A child forked while another thread held the lock would wait for it
            // forever; the fork waits for it instead.
            pthread_atfork([] { shared().m_lock.lock(); }, [] { shared().m_lock.unlock(); },
                           [] { shared().m_lock.unlock(); });
            return made;
        }();
        return *cache;
    }

    // The root's descriptor, or none with errno set. `check`: whether the folder still
    // standing at the root's path is the one kept, which costs a stat and an fstat.
    std::shared_ptr<const RootDescriptor> descriptor(bool check)
    {
        RootVariables now = RootVariables::now();
        std::lock_guard guard(m_lock);
        if (!m_descriptor || !same(m_root, now.root) || !same(m_data, now.data) || !same(m_home, now.home)) {
            std::string path = now.path();
            m_root = text(now.root), m_data = text(now.data), m_home = text(now.home);
            // Other variables that name the same folder keep its descriptor.
            if (m_descriptor && path == m_path && !check)
                return m_descriptor;
            m_path = std::move(path);
            return reopen();
        }
        if (check && !standsAtPath(m_descriptor->fd))
            return reopen();
        return m_descriptor;
    }

private:
    static bool same(const std::string& kept, const char* now) { return kept == (now ? now : ""); }
    static std::string text(const char* value) { return value ? value : ""; }

    bool standsAtPath(int fd) const
    {
        struct stat there {}, kept {};
        return ::stat(m_path.c_str(), &there) == 0 && ::fstat(fd, &kept) == 0 && there.st_dev == kept.st_dev &&
               there.st_ino == kept.st_ino;
    }

    std::shared_ptr<const RootDescriptor> reopen()
    {
        m_descriptor.reset();
        int fd = ::open(m_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        try {
            m_descriptor = std::make_shared<const RootDescriptor>(fd);
        } catch (...) {
            ::close(fd);
            throw;
        }
        return m_descriptor;
    }

    std::mutex m_lock;
    std::string m_root, m_data, m_home;  // the variables' values when the root was opened
    std::string m_path;
    std::shared_ptr<const RootDescriptor> m_descriptor;
};

// Whether a device path names the root itself: nothing but `/`, `.` and `..`.
bool namesTheRoot(std::string_view devicePath)
{
    // Any other character is part of a name: the common path is told by its first one.
    if (devicePath.find_first_not_of("/.") != std::string_view::npos)
        return false;
    for (std::size_t start = 0; start < devicePath.size();) {
        std::size_t end = std::min(devicePath.find('/', start), devicePath.size());
        std::string_view name = devicePath.substr(start, end - start);
        if (!name.empty() && name != "." && name != "..")
            return false;
        start = end + 1;
    }
    return true;
}

void dropFoundInChild();

// The file that this thread's last existence test found, opened for reading, until the
// thread's next device call takes it or closes it (see NSDeviceExists).
class FoundFile {
public:
    void keep(std::string_view path, int fd) noexcept
    {
        m_file.reset();
        try {
            m_path.assign(path);
        } catch (...) {
            ::close(fd);
            return;
        }
        m_file.reset(fd);
        m_at = std::chrono::steady_clock::now();
        // A child forked from this thread would share the open file, its offset too,
        // with the parent: it closes its copy.
        static const bool forgottenInChildren = (pthread_atfork(nullptr, nullptr, dropFoundInChild), true);
        (void)forgottenInChildren;
    }

    // The kept descriptor when it is what an open of `path` with `flags` would give now,
    // else -1; the slot is empty after either way.
    int take(std::string_view path, int flags) noexcept
    {
        if (!m_file)
            return -1;
        if (flags == NSDeviceReadFlags && path == m_path && std::chrono::steady_clock::now() - m_at <= window)
            return m_file.release();
        m_file.reset();
        return -1;
    }

    void drop() noexcept { m_file.reset(); }

private:
    static constexpr std::chrono::milliseconds window{1};

    std::string m_path;
    NSOwnedDescriptor m_file;
    std::chrono::steady_clock::time_point m_at;
};

// The root descriptor this thread last had from the cache, with the variables' values
// it was had for: while the environment still holds those values, a call takes the
// descriptor from here, with no lock and no reference counted. The thread's reference
// keeps the descriptor open for as long as it is kept here.
class ThreadRoot {
public:
    // The descriptor for the variables as they are now, or -1 when they changed.
    int descriptor() const
    {
        if (!m_descriptor)
            return -1;
        const char* root = std::getenv("QKT_DEVICE_ROOT");
        if (root && *root)
            return m_hasRoot && m_root == root ? m_descriptor->fd : -1;
        if (m_hasRoot)
            return -1;
        const char* data = std::getenv("XDG_DATA_HOME");
        if (!same(m_data, data))
            return -1;
        if (data && *data)
            return m_home.empty() ? m_descriptor->fd : -1;
        return same(m_home, std::getenv("HOME")) ? m_descriptor->fd : -1;
    }

    // Keeps `root`, had from the cache for `variables`.
    void keep(const RootVariables& variables, std::shared_ptr<const RootDescriptor> root)
    {
        m_found.drop();  // found in the root kept until now
        m_descriptor.reset();
        if (!root)
            return;
        m_hasRoot = variables.root && *variables.root;
        m_root.assign(variables.root ? variables.root : "");
        m_data.assign(variables.data ? variables.data : "");
        m_home.assign(variables.home ? variables.home : "");
        m_descriptor = std::move(root);
    }

    const std::shared_ptr<const RootDescriptor>& kept() const { return m_descriptor; }

    FoundFile& found() { return m_found; }

private:
    static bool same(const std::string& kept, const char* now) { return kept == (now ? now : ""); }

    bool m_hasRoot = false;
    std::string m_root, m_data, m_home;
    std::shared_ptr<const RootDescriptor> m_descriptor;
    FoundFile m_found;  // in the kept root
};

ThreadRoot& threadRoot()
{
    thread_local ThreadRoot root;
    return root;
}

void dropFoundInChild()
{
    threadRoot().found().drop();
}

// The root's descriptor from the cache, kept for this thread too; -1 with errno.
int cachedRoot(bool check)
{
    RootVariables variables = RootVariables::now();
    std::shared_ptr<const RootDescriptor> root = RootCache::shared().descriptor(check);
    int fd = root ? root->fd : -1;
    threadRoot().keep(variables, std::move(root));
    return fd;
}

int openInRoot(std::string_view devicePath, int flags, mode_t mode)
{
    ThreadRoot& thread = threadRoot();
    int found = thread.found().take(devicePath, flags);
    bool rootItself = namesTheRoot(devicePath);
    int root = rootItself ? -1 : thread.descriptor();
    if (found >= 0) {
        if (root >= 0)
            return found;  // found in this root
        ::close(found);
    }
    if (root < 0 && (root = cachedRoot(rootItself)) < 0)
        return -1;
    int fd = openInRoot(root, devicePath, flags, mode);
    if (fd >= 0 || errno != ENOENT || rootItself)
        return fd;
    // The thread's reference holds the descriptor while the cache is asked again.
    std::shared_ptr<const RootDescriptor> held = threadRoot().kept();
    int current = cachedRoot(true);
    if (current >= 0 && current != root)
        return openInRoot(current, devicePath, flags, mode);
    errno = ENOENT;
    return -1;
}

}  // namespace

// A root removed and made again at its path leaves the kept descriptor on the old,
// empty folder: a lookup that finds nothing, and every lookup of the root itself (which
// cannot fail so), first makes sure that the folder at the path is the one kept.
int NSDeviceOpen(std::string_view devicePath, int flags, mode_t mode) noexcept
{
    try {
        return openInRoot(devicePath, flags, mode);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

bool NSDeviceExists(std::string_view devicePath) noexcept
{
    try {
        int fd = openInRoot(devicePath, NSDeviceReadFlags, 0);
        if (fd >= 0) {
            threadRoot().found().keep(devicePath, fd);
            return true;
        }
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        // What cannot be opened for reading (no permission, a socket) is looked up alone.
        fd = openInRoot(devicePath, O_PATH | O_CLOEXEC, 0);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    } catch (...) {
        return false;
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
    NSOwnedDescriptor fd(NSDeviceOpen(devicePath, O_PATH | O_CLOEXEC));
    return fd ? ::fstat(fd.get(), &status) : -1;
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
