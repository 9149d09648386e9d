// The C library's file calls for emulated code. Paths are the device's and open in
// the device root, as the simulated Foundation's do; descriptors are the host's own
// numbers, but emulated code reaches only those it opened (and 0, 1, 2), and streams
// are host streams that emulated code holds as plain values (only those handed out
// here are taken back). The device's flags, errno numbers and `struct stat`
// differ from the host's and are translated both ways.
#include "HostTable.h"

#include <Foundation/NSDeviceEntry.h>
#include <Foundation/NSOwnedDescriptor.h>
#include <Foundation/NSPathUtilities.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace dyld {

namespace {

constexpr const char* kSystem = "/usr/lib/libSystem.B.dylib";

// ---- errno ------------------------------------------------------------------------
// The device's errno is one int in each machine's memory (one thread drives it).
std::uint64_t errnoCell(Machine& m)
{
    static std::uint64_t cells[2] = {};
    std::uint64_t& cell = cells[m.processor() == Processor::Arm64 ? 0 : 1];
    if (!cell)
        cell = m.calloc(1, sizeof(std::int32_t));
    return cell;
}

// Most numbers below 35 agree; the rest are the device's own.
std::int32_t deviceErrno(int error)
{
    switch (error) {
    case EAGAIN: return 35;
    case EDEADLK: return 11;
    case ENAMETOOLONG: return 63;
    case ELOOP: return 62;
    case ENOTEMPTY: return 66;
    case ENOSYS: return 78;
    case EOVERFLOW: return 84;
    case ENOTSUP: return 45;
    default: return error > 0 && error < 35 ? error : EIO;
    }
}

void setErrno(Machine& m, int error)
{
    std::int32_t value = deviceErrno(error);
    if (std::uint64_t cell = errnoCell(m))
        m.write(cell, &value, sizeof value);
}

// A call's integer result; when it failed (by default: is negative), the device's
// errno is set from the host's.
void answer(Machine& m, Registers& regs, std::int64_t result, bool failed)
{
    if (failed)
        setErrno(m, errno);
    zero(regs);
    regs.x[0] = static_cast<std::uint64_t>(result);
}

void answer(Machine& m, Registers& regs, std::int64_t result)
{
    answer(m, regs, result, result < 0);
}

// The same for the functions written on their own types.
template <typename T>
T answered(Machine& m, T result, bool failed)
{
    if (failed)
        setErrno(m, errno);
    return result;
}

template <typename T>
T answered(Machine& m, T result)
{
    return answered(m, result, result < 0);
}

// ---- paths ------------------------------------------------------------------------
// Paths resolve inside the device root; a relative one is taken from the root, the
// working folder of the device's processes.
const std::string& devicePath(const GuestString& path)
{
    if (path.null())
        throw std::runtime_error("a path is null");
    return path.text;
}

// Where a call that acts on a name finds it: the directory that holds the path's last
// component, or, for a path that names no entry (the root, `.`, `..`), "." in the
// folder it leads to, so that the host's call answers as it would there.
class Named {
public:
    explicit Named(const std::string& path) : m_entry(NSDeviceEntry::locate(path))
    {
        if (!m_entry && errno == EINVAL)
            m_self.reset(NSDeviceOpen(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    }

    bool found() const { return m_entry || m_self; }
    int directory() const { return m_entry ? m_entry->directory() : m_self.get(); }
    const char* name() const { return m_entry ? m_entry->name().c_str() : "."; }

private:
    std::optional<NSDeviceEntry> m_entry;
    NSOwnedDescriptor m_self;
};

// A host call on the directory and name of a device path; -1 with errno when the
// path's folder cannot be reached in the root.
template <typename Call>
int atName(const GuestString& path, Call call)
{
    Named named(devicePath(path));
    return named.found() ? call(named.directory(), named.name()) : -1;
}

// The device's open flags, as the host has them.
int hostOpenFlags(std::uint64_t device)
{
    struct Flag {
        std::uint64_t device;
        int host;
    };
    static constexpr Flag kFlags[] = {
        {0x4, O_NONBLOCK}, {0x8, O_APPEND},     {0x100, O_NOFOLLOW}, {0x200, O_CREAT},
        {0x400, O_TRUNC},  {0x800, O_EXCL},     {0x20000, O_NOCTTY}, {0x100000, O_DIRECTORY},
        {0x1000000, O_CLOEXEC},
    };
    int host = static_cast<int>(device & 3);  // O_RDONLY, O_WRONLY, O_RDWR agree
    for (const Flag& flag : kFlags)
        if (device & flag.device)
            host |= flag.host;
    return host;
}

// The device's `struct stat`, with 64-bit inodes, the only kind the device has: on
// arm64 144 bytes; on 32-bit ARM 108, where its timespecs are two 32-bit longs and
// nothing is aligned beyond 4 bytes. The fields up to the times lie alike on both.
class DeviceStat {
public:
    DeviceStat(const struct stat& st, Processor processor)
        : m_wide(processor == Processor::Arm64), m_after(times() + 4 * timeSize())
    {
        put(0, static_cast<std::int32_t>(st.st_dev));
        put(4, static_cast<std::uint16_t>(st.st_mode));  // the type and permission bits agree
        put(6, static_cast<std::uint16_t>(st.st_nlink));
        put(8, static_cast<std::uint64_t>(st.st_ino));
        put(16, static_cast<std::uint32_t>(st.st_uid));
        put(20, static_cast<std::uint32_t>(st.st_gid));
        put(24, static_cast<std::int32_t>(st.st_rdev));
        const timespec stamps[] = {st.st_atim, st.st_mtim, st.st_ctim, st.st_mtim};  // birth: none on the host
        for (std::size_t i = 0; i < 4; i++)
            putTime(times() + i * timeSize(), stamps[i]);
        put(m_after, static_cast<std::int64_t>(st.st_size));
        put(m_after + 8, static_cast<std::int64_t>(st.st_blocks));
        put(m_after + 16, static_cast<std::int32_t>(st.st_blksize));
    }

    const unsigned char* bytes() const { return m_bytes; }
    // Then st_flags, st_gen, st_lspare and st_qspare[2], all zero.
    std::size_t size() const { return m_after + 48; }

private:
    std::size_t times() const { return m_wide ? 32 : 28; }
    std::size_t timeSize() const { return m_wide ? 16 : 8; }

    template <typename T>
    void put(std::size_t at, T value)
    {
        std::memcpy(m_bytes + at, &value, sizeof value);
    }

    void putTime(std::size_t at, const timespec& time)
    {
        if (m_wide) {
            put(at, static_cast<std::int64_t>(time.tv_sec));
            put(at + 8, static_cast<std::int64_t>(time.tv_nsec));
        } else {
            put(at, static_cast<std::int32_t>(time.tv_sec));
            put(at + 4, static_cast<std::int32_t>(time.tv_nsec));
        }
    }

    bool m_wide;
    std::size_t m_after;
    unsigned char m_bytes[144] = {};
};

// A stat call's answer: the structure written to `out` when it succeeded.
int putStat(Machine& m, int result, const struct stat& st, GuestPtr<unsigned char> out)
{
    if (result == 0) {
        DeviceStat device(st, m.processor());
        std::memcpy(out.view(m, device.size()), device.bytes(), device.size());
    }
    return answered(m, result);
}

// What the machine handed emulated code (streams, descriptors), shared by its threads;
// anything else a value names answers EBADF.
template <typename T>
class HandedOut {
public:
    explicit HandedOut(std::initializer_list<T> given = {}) : m_open(given) {}

    void add(T value)
    {
        std::lock_guard guard(m_lock);
        m_open.insert(value);
    }
    void remove(T value)
    {
        std::lock_guard guard(m_lock);
        m_open.erase(value);
    }
    // Whether `value` was handed out and is still open; EBADF, also the device's, if not.
    bool reaches(Machine& m, T value)
    {
        {
            std::lock_guard guard(m_lock);
            if (m_open.count(value))
                return true;
        }
        errno = EBADF;
        setErrno(m, EBADF);
        return false;
    }

private:
    std::mutex m_lock;
    std::unordered_set<T> m_open;
};

// ---- streams ----------------------------------------------------------------------
HandedOut<std::FILE*>& streams()
{
    static auto* instance = new HandedOut<std::FILE*>{stdin, stdout, stderr};
    return *instance;
}

// The host stream behind a value emulated code passes; none (errno EBADF) when it was
// not handed out here, or has been closed.
std::FILE* stream(Machine& m, std::FILE* file)
{
    return streams().reaches(m, file) ? file : nullptr;
}

// fopen's mode as open's flags, and as the host's fdopen takes it; none when the mode
// is not one.
struct StreamMode {
    int flags;
    std::string mode;
};

std::optional<StreamMode> streamMode(const std::string& text)
{
    if (text.empty() || !std::strchr("rwa", text[0]))
        return std::nullopt;
    const bool update = text.find('+') != std::string::npos;
    int flags = update ? O_RDWR : text[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (text[0] == 'w')
        flags |= O_CREAT | O_TRUNC;
    if (text[0] == 'a')
        flags |= O_CREAT | O_APPEND;
    if (text[0] != 'r' && text.find('x') != std::string::npos)
        flags |= O_EXCL;
    return StreamMode{flags | O_CLOEXEC, std::string(1, text[0]) + (update ? "+" : "")};
}

std::FILE* fopenImpl(Machine& m, GuestString path, GuestString mode)
{
    if (mode.null())
        throw std::runtime_error("fopen's mode is null");
    std::optional<StreamMode> how = streamMode(mode.text);
    if (!how) {
        errno = EINVAL;
        return answered(m, static_cast<std::FILE*>(nullptr), true);
    }
    NSOwnedDescriptor fd(NSDeviceOpen(devicePath(path), how->flags, 0666));
    std::FILE* file = fd ? ::fdopen(fd.get(), how->mode.c_str()) : nullptr;
    if (!file)
        return answered(m, file, true);
    fd.release();  // the stream's now
    streams().add(file);
    return file;
}

int fcloseImpl(Machine& m, std::FILE* value)
{
    std::FILE* file = stream(m, value);
    if (!file)
        return EOF;
    streams().remove(file);
    return answered(m, std::fclose(file));
}

// fread and fwrite: `count` items of `size` bytes between a buffer and a stream.
template <bool kRead>
GuestWord transferImpl(Machine& m, GuestPtr<unsigned char> buffer, GuestWord size, GuestWord count,
                           std::FILE* value)
{
    std::FILE* file = stream(m, value);
    if (!file)
        return 0;
    if (size && count > UINT64_MAX / size)
        throw std::runtime_error(kRead ? "fread's buffer is larger than memory" : "fwrite's buffer is larger than memory");
    unsigned char* at = buffer.view(m, size * count);
    if (!at)
        return 0;
    return kRead ? std::fread(at, size, count, file) : std::fwrite(at, size, count, file);
}

GuestPtr<char> fgetsImpl(Machine& m, GuestPtr<char> buffer, int size, std::FILE* value)
{
    std::FILE* file = stream(m, value);
    if (!file || size <= 0)
        return {};
    return std::fgets(buffer.view(m, static_cast<std::uint64_t>(size)), size, file) ? buffer : GuestPtr<char>{};
}

// Writes text to a stream, answering as fputs does (EOF on failure).
int putText(Machine& m, std::FILE* value, const std::string& text, bool count)
{
    std::FILE* file = stream(m, value);
    if (!file)
        return EOF;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
        return answered(m, EOF, true);
    return count ? static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX)) : 0;
}

void putText(Machine& m, Registers& regs, void* streamValue, const std::string& text, bool count)
{
    answer(m, regs, putText(m, static_cast<std::FILE*>(streamValue), text, count), false);
}

int fputsImpl(Machine& m, GuestString text, std::FILE* file)
{
    if (text.null())
        throw std::runtime_error("fputs's text is null");
    return putText(m, file, text.text, false);
}

void fprintfHandler(Machine& m, Registers& regs, void*)
{
    std::string format = cString(m, regs.x[1], "fprintf's format");
    putText(m, regs, m.hostPointer(regs.x[0]), formatVariadic(m, format, VariadicArguments(m, regs, 2)), true);
}

void vfprintfHandler(Machine& m, Registers& regs, void*)
{
    std::string format = cString(m, regs.x[1], "vfprintf's format");
    putText(m, regs, m.hostPointer(regs.x[0]), formatVariadic(m, format, VariadicArguments(m, regs.x[2])), true);
}

int fputcImpl(Machine& m, int c, std::FILE* value)
{
    std::FILE* file = stream(m, value);
    return file ? answered(m, std::fputc(c, file)) : EOF;
}

int fgetcImpl(Machine& m, std::FILE* value)
{
    std::FILE* file = stream(m, value);
    int c = file ? std::fgetc(file) : EOF;
    return answered(m, c, c == EOF && (!file || std::ferror(file)));
}

int fflushImpl(Machine& m, std::FILE* value)
{
    if (!value)
        return answered(m, std::fflush(nullptr));
    std::FILE* file = stream(m, value);
    return file ? answered(m, std::fflush(file)) : EOF;
}

int fseekImpl(Machine& m, std::FILE* value, GuestSignedWord offset, int whence)
{
    std::FILE* file = stream(m, value);
    return file ? answered(m, std::fseek(file, offset, whence)) : -1;
}

GuestSignedWord ftellImpl(Machine& m, std::FILE* value)
{
    std::FILE* file = stream(m, value);
    return file ? answered(m, std::ftell(file)) : -1;
}

int feofImpl(Machine& m, std::FILE* value)
{
    std::FILE* file = stream(m, value);
    return file ? std::feof(file) : 0;
}

int ferrorImpl(Machine& m, std::FILE* value)
{
    std::FILE* file = stream(m, value);
    return file ? std::ferror(file) : 0;
}

// ---- descriptors ------------------------------------------------------------------
// open's mode is its variadic argument: on arm64 on the stack, on 32-bit ARM in r2.
mode_t openMode(Machine& m, const Registers& regs)
{
    if (m.processor() == Processor::Arm32)
        return static_cast<mode_t>(regs.x[2] & 07777);
    auto slot = m.read64(regs.sp);
    if (!slot)
        throw std::runtime_error("open's mode is outside the machine's memory");
    return static_cast<mode_t>(*slot & 07777);
}

// The descriptors emulated code may act on: the ones its open gave it, and 0, 1 and 2.
// Every other number belongs to the host process (the device programs' pipe to their
// driver, the frame memory) and answers EBADF, as a number never opened does.
HandedOut<int>& descriptors()
{
    static auto* instance = new HandedOut<int>;
    return *instance;
}

bool reaches(Machine& m, int fd)
{
    return (fd >= 0 && fd <= 2) || descriptors().reaches(m, fd);
}

void openHandler(Machine& m, Registers& regs, void*)
{
    std::string path = cString(m, regs.x[0], "a path");
    int flags = hostOpenFlags(regs.x[1] & 0xffffffffu);
    mode_t mode = flags & O_CREAT ? openMode(m, regs) : 0;
    int fd = NSDeviceOpen(path, flags, mode);
    if (fd >= 0)
        descriptors().add(fd);
    answer(m, regs, fd);
}

int closeImpl(Machine& m, int fd)
{
    if (!reaches(m, fd))
        return -1;
    descriptors().remove(fd);  // gone even when close fails: the host frees the number either way
    return answered(m, ::close(fd));
}

GuestSignedWord readImpl(Machine& m, int fd, GuestPtr<unsigned char> to, GuestWord n)
{
    if (!reaches(m, fd))
        return -1;
    return answered(m, n ? ::read(fd, to.view(m, n), n) : 0L);
}

GuestSignedWord writeImpl(Machine& m, int fd, GuestPtr<unsigned char> from, GuestWord n)
{
    if (!reaches(m, fd))
        return -1;
    return answered(m, n ? ::write(fd, from.view(m, n), n) : 0L);
}

long long lseekImpl(Machine& m, int fd, long long offset, int whence)
{
    if (!reaches(m, fd))
        return -1;
    return answered(m, static_cast<long long>(::lseek(fd, static_cast<off_t>(offset), whence)));
}

int statImpl(Machine& m, GuestString path, GuestPtr<unsigned char> out)
{
    struct stat st{};
    return putStat(m, NSDeviceStat(devicePath(path), st), st, out);
}

int lstatImpl(Machine& m, GuestString path, GuestPtr<unsigned char> out)
{
    struct stat st{};
    return putStat(m, NSDeviceStat(devicePath(path), st, false), st, out);
}

int fstatImpl(Machine& m, int fd, GuestPtr<unsigned char> out)
{
    if (!reaches(m, fd))
        return -1;
    struct stat st{};
    return putStat(m, ::fstat(fd, &st), st, out);
}

// ---- the file system --------------------------------------------------------------
int accessImpl(Machine& m, GuestString path, int mode)
{
    NSOwnedDescriptor fd(NSDeviceOpen(devicePath(path), O_PATH | O_CLOEXEC));
    return answered(m, fd ? ::faccessat(fd.get(), "", mode & 7, AT_EMPTY_PATH) : -1);
}

int unlinkImpl(Machine& m, GuestString path)
{
    int result = atName(path, [](int folder, const char* name) { return ::unlinkat(folder, name, 0); });
    if (result < 0 && errno == EISDIR)
        errno = EPERM;  // the device's answer for a folder
    return answered(m, result);
}

int rmdirImpl(Machine& m, GuestString path)
{
    return answered(m, atName(path, [](int folder, const char* name) { return ::unlinkat(folder, name, AT_REMOVEDIR); }));
}

int mkdirImpl(Machine& m, GuestString path, unsigned short mode)
{
    return answered(m, atName(path, [mode](int folder, const char* name) {
                        return ::mkdirat(folder, name, static_cast<mode_t>(mode & 07777));
                    }));
}

int renameImpl(Machine& m, GuestString from, GuestString to)
{
    return answered(m, atName(from, [&to](int fromFolder, const char* fromName) {
                        return atName(to, [&](int toFolder, const char* toName) {
                            return ::renameat(fromFolder, fromName, toFolder, toName);
                        });
                    }));
}

GuestPtr<std::int32_t> errorImpl(Machine& m) { return {errnoCell(m)}; }

}  // namespace

std::vector<Entry> fileCalls()
{
    return {
        guest(kSystem, "___error", errorImpl),
        pointerDatum(kSystem, "___stdinp", stdin),
        pointerDatum(kSystem, "___stdoutp", stdout),
        pointerDatum(kSystem, "___stderrp", stderr),
        guest(kSystem, "_fopen", fopenImpl),
        guest(kSystem, "_fclose", fcloseImpl),
        guest(kSystem, "_fread", transferImpl<true>),
        guest(kSystem, "_fwrite", transferImpl<false>),
        guest(kSystem, "_fgets", fgetsImpl),
        guest(kSystem, "_fputs", fputsImpl),
        guest(kSystem, "_fputc", fputcImpl),
        guest(kSystem, "_putc", fputcImpl),
        guest(kSystem, "_fgetc", fgetcImpl),
        guest(kSystem, "_getc", fgetcImpl),
        handler(kSystem, "_fprintf", fprintfHandler),
        handler(kSystem, "_vfprintf", vfprintfHandler),
        guest(kSystem, "_fflush", fflushImpl),
        guest(kSystem, "_fseek", fseekImpl),
        guest(kSystem, "_ftell", ftellImpl),
        guest(kSystem, "_feof", feofImpl),
        guest(kSystem, "_ferror", ferrorImpl),
        handler(kSystem, "_open", openHandler),
        guest(kSystem, "_close", closeImpl),
        guest(kSystem, "_read", readImpl),
        guest(kSystem, "_write", writeImpl),
        guest(kSystem, "_lseek", lseekImpl),
        guest(kSystem, "_stat", statImpl),
        guest(kSystem, "_lstat", lstatImpl),
        guest(kSystem, "_fstat", fstatImpl),
        guest(kSystem, "_access", accessImpl),
        guest(kSystem, "_unlink", unlinkImpl),
        guest(kSystem, "_rename", renameImpl),
        guest(kSystem, "_mkdir", mkdirImpl),
        guest(kSystem, "_rmdir", rmdirImpl),
    };
}

}  // namespace dyld
