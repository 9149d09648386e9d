// The C library's file calls for emulated code. Paths are the device's and open in
// the device root, as the simulated Foundation's do; descriptors are the host's own,
// and streams are host streams that emulated code holds as plain values (only those
// handed out here are taken back). The device's flags, errno numbers and `struct stat`
// differ from the host's and are translated both ways.
#include "HostTable.h"

#include <Foundation/NSPathUtilities.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace dyld {

namespace {

constexpr const char* kSystem = "/usr/lib/libSystem.B.dylib";

// ---- errno ------------------------------------------------------------------------
// The device's errno is one int in the machine's memory (one thread drives it).
std::uint64_t errnoCell(Machine& m)
{
    static std::uint64_t cell = 0;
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
// The host path of a device path, resolved inside the device root; a relative one is
// taken from the root, the working folder of the device's processes.
std::string hostPath(const std::string& path)
{
    return NSDeviceHostPath(!path.empty() && path.front() == '/' ? path : "/" + path);
}

std::string hostPath(const GuestString& path)
{
    if (path.null())
        throw std::runtime_error("a path is null");
    return hostPath(path.text);
}

std::string hostPath(Machine& m, std::uint64_t address)
{
    return hostPath(cString(m, address, "a path"));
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

// The device's `struct stat` (arm64, 64-bit inodes): 144 bytes.
struct DeviceStat {
    std::int32_t dev;
    std::uint16_t mode;
    std::uint16_t nlink;
    std::uint64_t ino;
    std::uint32_t uid;
    std::uint32_t gid;
    std::int32_t rdev;
    std::int32_t pad;
    std::int64_t times[4][2];  // access, modification, change, birth: seconds, nanoseconds
    std::int64_t size;
    std::int64_t blocks;
    std::int32_t blksize;
    std::uint32_t flags;
    std::uint32_t gen;
    std::int32_t lspare;
    std::int64_t qspare[2];
};
static_assert(sizeof(DeviceStat) == 144);

void putStat(Machine& m, Registers& regs, int result, const struct stat& st, std::uint64_t out)
{
    if (result == 0) {
        DeviceStat device{};
        device.dev = static_cast<std::int32_t>(st.st_dev);
        device.mode = static_cast<std::uint16_t>(st.st_mode);  // the type and permission bits agree
        device.nlink = static_cast<std::uint16_t>(st.st_nlink);
        device.ino = st.st_ino;
        device.uid = st.st_uid;
        device.gid = st.st_gid;
        device.rdev = static_cast<std::int32_t>(st.st_rdev);
        const timespec times[] = {st.st_atim, st.st_mtim, st.st_ctim, st.st_mtim};
        for (int i = 0; i < 4; i++) {
            device.times[i][0] = times[i].tv_sec;
            device.times[i][1] = times[i].tv_nsec;
        }
        device.size = st.st_size;
        device.blocks = st.st_blocks;
        device.blksize = static_cast<std::int32_t>(st.st_blksize);
        std::memcpy(hostRange(m, out, sizeof device, "a struct stat"), &device, sizeof device);
    }
    answer(m, regs, result);
}

// ---- streams ----------------------------------------------------------------------
struct Streams {
    std::mutex lock;
    std::unordered_set<std::FILE*> open{stdin, stdout, stderr};
};

Streams& streams()
{
    static auto* instance = new Streams;
    return *instance;
}

// The host stream behind a value emulated code passes; none (errno EBADF) when it was
// not handed out here, or has been closed.
std::FILE* stream(Machine& m, std::FILE* file)
{
    Streams& s = streams();
    std::lock_guard guard(s.lock);
    if (s.open.count(file))
        return file;
    errno = EBADF;
    setErrno(m, EBADF);
    return nullptr;
}

std::FILE* fopenImpl(Machine& m, GuestString path, GuestString mode)
{
    if (mode.null())
        throw std::runtime_error("fopen's mode is null");
    std::FILE* file = std::fopen(hostPath(path).c_str(), mode.text.c_str());
    if (!file) {
        setErrno(m, errno);
        return nullptr;
    }
    Streams& s = streams();
    std::lock_guard guard(s.lock);
    s.open.insert(file);
    return file;
}

int fcloseImpl(Machine& m, std::FILE* value)
{
    std::FILE* file = stream(m, value);
    if (!file)
        return EOF;
    {
        Streams& s = streams();
        std::lock_guard guard(s.lock);
        s.open.erase(file);
    }
    return answered(m, std::fclose(file));
}

// fread and fwrite: `count` items of `size` bytes between a buffer and a stream.
template <bool kRead>
unsigned long transferImpl(Machine& m, GuestPtr<unsigned char> buffer, unsigned long size, unsigned long count,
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
    putText(m, regs, m.hostPointer(regs.x[0]), formatVariadic(m, format, variadicArguments(m, regs, 2)), true);
}

void vfprintfHandler(Machine& m, Registers& regs, void*)
{
    std::string format = cString(m, regs.x[1], "vfprintf's format");
    putText(m, regs, m.hostPointer(regs.x[0]), formatVariadic(m, format, regs.x[2]), true);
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

int fseekImpl(Machine& m, std::FILE* value, long offset, int whence)
{
    std::FILE* file = stream(m, value);
    return file ? answered(m, std::fseek(file, offset, whence)) : -1;
}

long ftellImpl(Machine& m, std::FILE* value)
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
void openHandler(Machine& m, Registers& regs, void*)
{
    std::string path = hostPath(m, regs.x[0]);
    int flags = hostOpenFlags(regs.x[1]);
    mode_t mode = 0;
    if (flags & O_CREAT) {  // the mode is open's variadic argument, on the stack
        auto slot = m.read64(regs.sp);
        if (!slot)
            throw std::runtime_error("open's mode is outside the machine's memory");
        mode = static_cast<mode_t>(*slot & 07777);
    }
    answer(m, regs, ::open(path.c_str(), flags, mode));
}

int closeImpl(Machine& m, int fd) { return answered(m, ::close(fd)); }

long readImpl(Machine& m, int fd, GuestPtr<unsigned char> to, unsigned long n)
{
    return answered(m, n ? ::read(fd, to.view(m, n), n) : 0L);
}

long writeImpl(Machine& m, int fd, GuestPtr<unsigned char> from, unsigned long n)
{
    return answered(m, n ? ::write(fd, from.view(m, n), n) : 0L);
}

long long lseekImpl(Machine& m, int fd, long long offset, int whence)
{
    return answered(m, static_cast<long long>(::lseek(fd, static_cast<off_t>(offset), whence)));
}

void statHandler(Machine& m, Registers& regs, void*)
{
    struct stat st{};
    int result = ::stat(hostPath(m, regs.x[0]).c_str(), &st);
    putStat(m, regs, result, st, regs.x[1]);
}

void lstatHandler(Machine& m, Registers& regs, void*)
{
    struct stat st{};
    int result = ::lstat(hostPath(m, regs.x[0]).c_str(), &st);
    putStat(m, regs, result, st, regs.x[1]);
}

void fstatHandler(Machine& m, Registers& regs, void*)
{
    struct stat st{};
    int result = ::fstat(static_cast<int>(regs.x[0]), &st);
    putStat(m, regs, result, st, regs.x[1]);
}

// ---- the file system --------------------------------------------------------------
int accessImpl(Machine& m, GuestString path, int mode) { return answered(m, ::access(hostPath(path).c_str(), mode & 7)); }
int unlinkImpl(Machine& m, GuestString path) { return answered(m, ::unlink(hostPath(path).c_str())); }
int renameImpl(Machine& m, GuestString from, GuestString to)
{
    return answered(m, std::rename(hostPath(from).c_str(), hostPath(to).c_str()));
}
int mkdirImpl(Machine& m, GuestString path, unsigned short mode)
{
    return answered(m, ::mkdir(hostPath(path).c_str(), static_cast<mode_t>(mode & 07777)));
}
int rmdirImpl(Machine& m, GuestString path) { return answered(m, ::rmdir(hostPath(path).c_str())); }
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
        handler(kSystem, "_stat", statHandler),
        handler(kSystem, "_lstat", lstatHandler),
        handler(kSystem, "_fstat", fstatHandler),
        guest(kSystem, "_access", accessImpl),
        guest(kSystem, "_unlink", unlinkImpl),
        guest(kSystem, "_rename", renameImpl),
        guest(kSystem, "_mkdir", mkdirImpl),
        guest(kSystem, "_rmdir", rmdirImpl),
    };
}

}  // namespace dyld
