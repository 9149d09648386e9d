#include "FoundationInternal.h"

#include <Foundation/NSDeviceEntry.h>
#include <Foundation/NSOwnedDescriptor.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSPropertyList.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A leading '<' opens XML, unless it opens old-style data such as "<0fbd 77>".
bool looksLikeXML(std::string_view bytes)
{
    std::size_t i = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r'))
        i++;
    if (i >= bytes.size() || bytes[i] != '<')
        return false;
    for (i++; i < bytes.size(); i++) {
        char c = bytes[i];
        if (c == '>')
            return false;
        if (!isHexDigit(c) && c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return true;
    }
    return false;
}

std::string errorText(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The umask without changing it, which would race other threads creating files.
mode_t currentUmask()
{
    NSOwnedDescriptor fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char buffer[4096];
    ssize_t n = fd.get() >= 0 ? ::read(fd.get(), buffer, sizeof buffer - 1) : -1;
    if (n > 0) {
        buffer[n] = '\0';
        if (const char* line = std::strstr(buffer, "\nUmask:"))
            return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
    }
    return 022;
}

// The temporary files of an atomic write are named ".NAME.tmp.XXXXXX" beside the file
// they replace, and their writer holds an exclusive lock on them (flock, which the
// kernel drops when the writer dies) for as long as they have that name. A name found
// without its lock is therefore one that a killed writer left behind, and any later
// writer of the same file removes it. (A file created under its name is locked a
// moment later; its writer then checks that the name still leads to it, and starts
// over with a new one if a later writer removed it in that moment.)
constexpr std::string_view temporaryTag = ".tmp.";
constexpr std::size_t temporaryRandomLength = 6;

bool isTemporaryName(std::string_view entry, std::string_view prefix)
{
    if (entry.size() != prefix.size() + temporaryRandomLength || entry.substr(0, prefix.size()) != prefix)
        return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::string randomLetters()
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[temporaryRandomLength] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Without the kernel's randomness: unique enough, and a clash only costs a retry.
        static std::atomic<unsigned> counter{0};
        auto seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<std::uint64_t>(counter++) << 40);
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(seed);
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            byte ^= static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string text;
    for (unsigned char byte : random)
        text += letters[byte % (sizeof letters - 1)];
    return text;
}

bool lockExclusively(int fd, bool wait)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary files of writers of `name` that no longer run: those whose
// lock can be taken while the name still leads to the locked file. A writer that
// finished renamed its file away (or removed it) before dropping the lock.
void removeAbandonedTemporaries(const std::string& directory, const std::string& name)
{
    DIR* folder = ::opendir(directory.c_str());
    if (!folder)
        return;
    std::string prefix = "." + name + std::string(temporaryTag);
    int folderFd = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        if (!isTemporaryName(entry->d_name, prefix))
            continue;
        NSOwnedDescriptor fd(::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0 || !lockExclusively(fd.get(), false))
            continue;
        struct stat locked {}, named {};
        if (::fstat(fd.get(), &locked) == 0 && S_ISREG(locked.st_mode) &&
            ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(locked, named))
            ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(folder);
}

bool unnamedTemporariesRefused()
{
    // Tests take the named way on purpose, as on a file system without unnamed files.
    const char* forced = std::getenv("QKT_ATOMIC_WRITE_NAMED");
    return forced && *forced && std::strcmp(forced, "0") != 0;
}

// Through an unnamed file that gets a name only just before it is renamed over the
// file. Gives nullopt when the file system or the host refuses it before anything
// was changed, so that the caller can take the named way.
std::optional<bool> writeThroughUnnamedFile(const std::string& directory, const std::string& path,
                                            const std::string& temporaryStem, mode_t mode, std::string_view bytes)
{
    // The umask is applied here as well as by the kernel (the same result, twice),
    // so that the mode does not depend on how a file system creates unnamed files.
    NSOwnedDescriptor fd(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return std::nullopt;
    // Locked before it has a name, so that nobody takes it for abandoned. Where a file
    // system refuses locks, nobody else can take one either, and so nothing is removed.
    lockExclusively(fd.get(), true);
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0)
        return false;  // nothing has a name yet: the file goes with the descriptor
    std::string procPath = "/proc/self/fd/" + std::to_string(fd.get());
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string temporary = temporaryStem + randomLetters();
        if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                continue;
            if (attempt == 0 && (errno == ENOENT || errno == EPERM || errno == EXDEV || errno == EOPNOTSUPP))
                return std::nullopt;  // no /proc, or links refused: the named way works there
            return false;
        }
        bool ok = ::rename(temporary.c_str(), path.c_str()) == 0;
        if (!ok)
            ::unlink(temporary.c_str());
        return ok;  // the lock goes when the descriptor closes, after the rename
    }
    return false;
}

// Through a file named from the start (the way where unnamed files are refused).
bool writeThroughNamedFile(const std::string& path, const std::string& temporaryStem, mode_t mode,
                           std::string_view bytes)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string temporary = temporaryStem + "XXXXXX";
        NSOwnedDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
        if (fd.get() < 0)
            return false;
        // Between its creation and this lock another writer may have taken the file
        // for abandoned and removed it; then the name no longer leads here.
        lockExclusively(fd.get(), true);  // as above, where locks are refused
        struct stat opened {}, named {};
        if (::fstat(fd.get(), &opened) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        if (::lstat(temporary.c_str(), &named) != 0 || !sameFile(opened, named))
            continue;
        bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0 && ::fchmod(fd.get(), mode) == 0 &&
                  ::rename(temporary.c_str(), path.c_str()) == 0;
        if (!ok)
            ::unlink(temporary.c_str());
        return ok;
    }
    return false;
}

// `directory` is a host path, the directory's own or one through a descriptor of it.
bool writeAtomically(const std::string& directory, const std::string& name, std::string_view bytes)
{
    if (name.empty())
        return false;
    std::string path = directory + (directory.back() == '/' ? "" : "/") + name;
    std::string temporaryStem =
        directory + (directory.back() == '/' ? "." : "/.") + name + std::string(temporaryTag);
    mode_t mode = 0666 & ~currentUmask();
    std::optional<bool> written;
    if (!unnamedTemporariesRefused())
        written = writeThroughUnnamedFile(directory, path, temporaryStem, mode, bytes);
    if (!written)
        written = writeThroughNamedFile(path, temporaryStem, mode, bytes);
    removeAbandonedTemporaries(directory, name);
    return *written;
}

bool writeAtomically(const std::string& path, std::string_view bytes)
{
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return writeAtomically(directory, slash == std::string::npos ? path : path.substr(slash + 1), bytes);
}

// A descriptor opened for writing, without waiting on a FIFO.
constexpr int inPlaceFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool writeInPlace(NSOwnedDescriptor fd, std::string_view bytes)
{
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return ::ftruncate(fd.get(), 0) == 0 && writeAll(fd.get(), bytes) && fd.close();
}

NSPropertyListReadResult readPropertyList(NSOwnedDescriptor fd, const std::string& path, std::size_t maxSize);

}  // namespace

NSPropertyListReadResult NSPropertyListFromData(std::string_view bytes) noexcept
{
    NSPropertyListReadResult result;
    try {
        foundation::ParseResult parsed;
        if (bytes.substr(0, 6) == "bplist") {
            result.format = NSPropertyListFormat::Binary;
            parsed = foundation::parseBinaryPropertyList(bytes);
        } else if (looksLikeXML(bytes)) {
            result.format = NSPropertyListFormat::XML;
            parsed = foundation::parseXMLPropertyList(bytes);
        } else {
            result.format = NSPropertyListFormat::OpenStep;
            parsed = foundation::parseTextPropertyList(bytes);
        }
        result.object = std::move(parsed.object);
        result.error = std::move(parsed.error);
    } catch (const std::bad_alloc&) {
        result.object = nullptr;
        result.error = "out of memory";
    } catch (...) {
        result.object = nullptr;
        result.error = "unexpected failure";
    }
    return result;
}

NSPropertyListReadResult NSPropertyListFromFile(const std::string& path) noexcept
{
    return NSPropertyListFromFile(path, NSPropertyListMaxFileSize);
}

NSPropertyListReadResult NSPropertyListFromFile(const std::string& path, std::size_t maxSize) noexcept
{
    return readPropertyList(NSOwnedDescriptor(::open(path.c_str(), NSDeviceReadFlags)), path, maxSize);
}

NSPropertyListReadResult NSPropertyListFromDeviceFile(std::string_view devicePath) noexcept
{
    try {
        std::string path(devicePath);
        return readPropertyList(NSOwnedDescriptor(NSDeviceOpen(path, NSDeviceReadFlags)), path, NSPropertyListMaxFileSize);
    } catch (...) {
        NSPropertyListReadResult result;
        result.error = "out of memory";
        return result;
    }
}

namespace {

// `path` names the file in errors.
NSPropertyListReadResult readPropertyList(NSOwnedDescriptor fd, const std::string& path, std::size_t maxSize)
{
    NSPropertyListReadResult result;
    maxSize = std::min(maxSize, NSPropertyListMaxFileSize);
    auto tooLarge = [&] {
        result.error = path + " is too large to be a property list (more than " + std::to_string(maxSize) + " bytes)";
        return result;
    };
    try {
        if (fd.get() < 0) {
            result.error = errorText("cannot open", path);
            return result;
        }
        // The common small file takes one positioned read into the stack and no
        // fstat: a read from offset 0 fails at once on what is not a file (a FIFO, a
        // terminal, a directory), and whatever fills the buffer is checked below
        // before any more of it is read. Under a limit smaller than the buffer, one
        // byte past the limit is asked for, so that the same read tells a file over it;
        // the buffer holds one byte more than a page, so that a limit of a page is told
        // by this read alone too.
        char small[4096 + 1];
        const std::size_t first = std::min(sizeof small, maxSize + 1);
        ssize_t n;
        do
            n = ::pread(fd.get(), small, first, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == ESPIPE || errno == EISDIR || errno == EAGAIN || errno == EINVAL)
                result.error = path + " is not a regular file";
            else
                result.error = errorText("cannot read", path);
            return result;
        }
        if (static_cast<std::size_t>(n) > maxSize)
            return tooLarge();
        if (static_cast<std::size_t>(n) < first)
            return NSPropertyListFromData(std::string_view(small, static_cast<std::size_t>(n)));

        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) {
            result.error = errorText("cannot examine", path);
            return result;
        }
        if (!S_ISREG(status.st_mode)) {
            result.error = path + " is not a regular file";
            return result;
        }
        if (static_cast<std::size_t>(status.st_size) > maxSize)
            return tooLarge();
        // One byte more than the size tells whether the file grew meanwhile; it may
        // grow up to the limit, and one byte past it is refused.
        std::size_t total = static_cast<std::size_t>(n);
        std::string large(small, total);
        large.resize(std::min(std::max(static_cast<std::size_t>(status.st_size) + 1, total + 1), maxSize + 1));
        for (;;) {
            n = ::pread(fd.get(), large.data() + total, large.size() - total, static_cast<off_t>(total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result.error = errorText("cannot read", path);
                return result;
            }
            total += static_cast<std::size_t>(n);
            if (total > maxSize)
                return tooLarge();
            if (n == 0 || total < large.size())
                break;
            large.resize(std::min(large.size() * 2, maxSize + 1));
        }
        return NSPropertyListFromData(std::string_view(large.data(), total));
    } catch (...) {
        result.object = nullptr;
        result.error = "out of memory";
        return result;
    }
}

}  // namespace

bool NSWriteFile(const std::string& path, std::string_view bytes, bool atomically) noexcept
{
    try {
        return atomically ? writeAtomically(path, bytes)
                          : writeInPlace(NSOwnedDescriptor(::open(path.c_str(), inPlaceFlags, 0666)), bytes);
    } catch (...) {
        return false;
    }
}

bool NSWriteDeviceFile(std::string_view devicePath, std::string_view bytes, bool atomically) noexcept
{
    try {
        if (!atomically)
            return writeInPlace(NSOwnedDescriptor(NSDeviceOpen(devicePath, inPlaceFlags, 0666)), bytes);
        // The replacing file is made and renamed inside the directory resolved in the
        // root; a link as the last component is replaced, not written through.
        std::optional<NSDeviceEntry> entry = NSDeviceEntry::locate(devicePath);
        return entry && writeAtomically(entry->hostDirectory(), entry->name(), bytes);
    } catch (...) {
        return false;
    }
}
