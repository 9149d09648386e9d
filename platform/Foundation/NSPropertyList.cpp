#include "FoundationInternal.h"

#include <Foundation/NSPropertyList.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    // Closes now, reporting whether the close (and so the write behind it) worked.
    bool close()
    {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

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
    FileDescriptor fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char buffer[4096];
    ssize_t n = fd.get() >= 0 ? ::read(fd.get(), buffer, sizeof buffer - 1) : -1;
    if (n > 0) {
        buffer[n] = '\0';
        if (const char* line = std::strstr(buffer, "\nUmask:"))
            return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
    }
    return 022;
}

bool writeAtomically(const std::string& path, std::string_view bytes)
{
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return false;
    std::string temporary = directory + (directory.back() == '/' ? "." : "/.") + name + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0 &&
              ::fchmod(fd.get(), 0666 & ~currentUmask()) == 0 && fd.close() &&
              ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool writeInPlace(const std::string& path, std::string_view bytes)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return ::ftruncate(fd.get(), 0) == 0 && writeAll(fd.get(), bytes) && fd.close();
}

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
    NSPropertyListReadResult result;
    maxSize = std::min(maxSize, NSPropertyListMaxFileSize);
    auto tooLarge = [&] {
        result.error = path + " is too large to be a property list (more than " + std::to_string(maxSize) + " bytes)";
        return result;
    };
    try {
        // Non-blocking, so that opening a FIFO does not wait for a writer.
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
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

bool NSWriteFile(const std::string& path, std::string_view bytes, bool atomically) noexcept
{
    try {
        return atomically ? writeAtomically(path, bytes) : writeInPlace(path, bytes);
    } catch (...) {
        return false;
    }
}
