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

// ---- paths ------------------------------------------------------------------------
// The host path of a device path, resolved inside the device root; a relative one is
// taken from the root, the working folder of the device's processes.
std::string hostPath(Machine& m, std::uint64_t address)
{
    std::string path = cString(m, address, "a path");
    return NSDeviceHostPath(!path.empty() && path.front() == '/' ? path : "/" + path);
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
std::FILE* stream(Machine& m, std::uint64_t value)
{
    auto* file = as<std::FILE*>(value);
    Streams& s = streams();
    std::lock_guard guard(s.lock);
    if (s.open.count(file))
        return file;
    errno = EBADF;
    setErrno(m, EBADF);
    return nullptr;
}

void fopenHandler(Machine& m, Registers& regs, void*)
{
    std::string path = hostPath(m, regs.x[0]);
    std::string mode = cString(m, regs.x[1], "fopen's mode");
    std::FILE* file = std::fopen(path.c_str(), mode.c_str());
    zero(regs);
    if (!file) {
        setErrno(m, errno);
        return;
    }
    Streams& s = streams();
    std::lock_guard guard(s.lock);
    s.open.insert(file);
    regs.x[0] = bits(file);
}

void fcloseHandler(Machine& m, Registers& regs, void*)
{
    std::FILE* file = stream(m, regs.x[0]);
    if (!file)
        return answer(m, regs, EOF);
    {
        Streams& s = streams();
        std::lock_guard guard(s.lock);
        s.open.erase(file);
    }
    answer(m, regs, std::fclose(file));
}

// The bytes of `count` items of `size` each, at `address`.
void* items(Machine& m, std::uint64_t address, std::uint64_t size, std::uint64_t count, const char* what)
{
    if (size && count > UINT64_MAX / size)
        throw std::runtime_error(std::string(what) + " is larger than memory");
    return hostRange(m, address, size * count, what);
}

// fread and fwrite: `count` items of `size` bytes between a buffer and a stream.
template <bool kRead>
void transferHandler(Machine& m, Registers& regs, void*)
{
    std::FILE* file = stream(m, regs.x[3]);
    void* buffer = file ? items(m, regs.x[0], regs.x[1], regs.x[2], kRead ? "fread's buffer" : "fwrite's buffer")
                        : nullptr;
    std::size_t n = !buffer ? 0
                    : kRead ? std::fread(buffer, regs.x[1], regs.x[2], file)
                            : std::fwrite(buffer, regs.x[1], regs.x[2], file);
    zero(regs);
    regs.x[0] = n;
}

void fgetsHandler(Machine& m, Registers& regs, void*)
{
    std::uint64_t buffer = regs.x[0];
    auto size = static_cast<std::int32_t>(regs.x[1]);
    std::FILE* file = stream(m, regs.x[2]);
    zero(regs);
    if (!file || size <= 0)
        return;
    auto* to = static_cast<char*>(hostRange(m, buffer, static_cast<std::uint64_t>(size), "fgets's buffer"));
    if (std::fgets(to, size, file))
        regs.x[0] = buffer;
}

// Writes text to a stream, answering as fputs does (EOF on failure).
void putText(Machine& m, Registers& regs, std::uint64_t streamValue, const std::string& text, bool count)
{
    std::FILE* file = stream(m, streamValue);
    if (!file)
        return answer(m, regs, EOF);
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
        return answer(m, regs, EOF);
    answer(m, regs, count ? static_cast<std::int64_t>(text.size()) : 0);
}

void fputsHandler(Machine& m, Registers& regs, void*)
{
    putText(m, regs, regs.x[1], cString(m, regs.x[0], "fputs's text"), false);
}

void fprintfHandler(Machine& m, Registers& regs, void*)
{
    putText(m, regs, regs.x[0], formatVariadic(m, cString(m, regs.x[1], "fprintf's format"), regs.sp), true);
}

void vfprintfHandler(Machine& m, Registers& regs, void*)
{
    putText(m, regs, regs.x[0], formatVariadic(m, cString(m, regs.x[1], "vfprintf's format"), regs.x[2]), true);
}

void fputcHandler(Machine& m, Registers& regs, void*)
{
    std::FILE* file = stream(m, regs.x[1]);
    answer(m, regs, file ? std::fputc(static_cast<int>(regs.x[0]), file) : EOF);
}

void fgetcHandler(Machine& m, Registers& regs, void*)
{
    std::FILE* file = stream(m, regs.x[0]);
    int c = file ? std::fgetc(file) : EOF;
    answer(m, regs, c, c == EOF && (!file || std::ferror(file)));
}

void fflushHandler(Machine& m, Registers& regs, void*)
{
    if (!regs.x[0])
        return answer(m, regs, std::fflush(nullptr));
    std::FILE* file = stream(m, regs.x[0]);
    answer(m, regs, file ? std::fflush(file) : EOF);
}

void fseekHandler(Machine& m, Registers& regs, void*)
{
    std::FILE* file = stream(m, regs.x[0]);
    answer(m, regs, file ? std::fseek(file, static_cast<long>(regs.x[1]), static_cast<int>(regs.x[2])) : -1);
}

void ftellHandler(Machine& m, Registers& regs, void*)
{
    std::FILE* file = stream(m, regs.x[0]);
    answer(m, regs, file ? std::ftell(file) : -1);
}

void feofHandler(Machine& m, Registers& regs, void*)
{
    std::FILE* file = stream(m, regs.x[0]);
    answer(m, regs, file ? std::feof(file) : 0, false);
}

void ferrorHandler(Machine& m, Registers& regs, void*)
{
    std::FILE* file = stream(m, regs.x[0]);
    answer(m, regs, file ? std::ferror(file) : 0, false);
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

void closeHandler(Machine& m, Registers& regs, void*) { answer(m, regs, ::close(static_cast<int>(regs.x[0]))); }

void readHandler(Machine& m, Registers& regs, void*)
{
    void* to = hostRange(m, regs.x[1], regs.x[2], "read's buffer");
    answer(m, regs, to ? ::read(static_cast<int>(regs.x[0]), to, regs.x[2]) : 0);
}

void writeHandler(Machine& m, Registers& regs, void*)
{
    void* from = hostRange(m, regs.x[1], regs.x[2], "write's buffer");
    answer(m, regs, from ? ::write(static_cast<int>(regs.x[0]), from, regs.x[2]) : 0);
}

void lseekHandler(Machine& m, Registers& regs, void*)
{
    answer(m, regs, ::lseek(static_cast<int>(regs.x[0]), static_cast<off_t>(regs.x[1]), static_cast<int>(regs.x[2])));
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
void accessHandler(Machine& m, Registers& regs, void*)
{
    answer(m, regs, ::access(hostPath(m, regs.x[0]).c_str(), static_cast<int>(regs.x[1] & 7)));
}

void unlinkHandler(Machine& m, Registers& regs, void*) { answer(m, regs, ::unlink(hostPath(m, regs.x[0]).c_str())); }

void renameHandler(Machine& m, Registers& regs, void*)
{
    answer(m, regs, std::rename(hostPath(m, regs.x[0]).c_str(), hostPath(m, regs.x[1]).c_str()));
}

void mkdirHandler(Machine& m, Registers& regs, void*)
{
    answer(m, regs, ::mkdir(hostPath(m, regs.x[0]).c_str(), static_cast<mode_t>(regs.x[1] & 07777)));
}

void rmdirHandler(Machine& m, Registers& regs, void*) { answer(m, regs, ::rmdir(hostPath(m, regs.x[0]).c_str())); }

void errorHandler(Machine& m, Registers& regs, void*)
{
    zero(regs);
    regs.x[0] = errnoCell(m);
}

}  // namespace

std::vector<Entry> fileCalls()
{
    return {
        handler(kSystem, "___error", errorHandler),
        datum(kSystem, "___stdinp", 8, bits(stdin)),
        datum(kSystem, "___stdoutp", 8, bits(stdout)),
        datum(kSystem, "___stderrp", 8, bits(stderr)),
        handler(kSystem, "_fopen", fopenHandler),
        handler(kSystem, "_fclose", fcloseHandler),
        handler(kSystem, "_fread", transferHandler<true>),
        handler(kSystem, "_fwrite", transferHandler<false>),
        handler(kSystem, "_fgets", fgetsHandler),
        handler(kSystem, "_fputs", fputsHandler),
        handler(kSystem, "_fputc", fputcHandler),
        handler(kSystem, "_putc", fputcHandler),
        handler(kSystem, "_fgetc", fgetcHandler),
        handler(kSystem, "_getc", fgetcHandler),
        handler(kSystem, "_fprintf", fprintfHandler),
        handler(kSystem, "_vfprintf", vfprintfHandler),
        handler(kSystem, "_fflush", fflushHandler),
        handler(kSystem, "_fseek", fseekHandler),
        handler(kSystem, "_ftell", ftellHandler),
        handler(kSystem, "_feof", feofHandler),
        handler(kSystem, "_ferror", ferrorHandler),
        handler(kSystem, "_open", openHandler),
        handler(kSystem, "_close", closeHandler),
        handler(kSystem, "_read", readHandler),
        handler(kSystem, "_write", writeHandler),
        handler(kSystem, "_lseek", lseekHandler),
        handler(kSystem, "_stat", statHandler),
        handler(kSystem, "_lstat", lstatHandler),
        handler(kSystem, "_fstat", fstatHandler),
        handler(kSystem, "_access", accessHandler),
        handler(kSystem, "_unlink", unlinkHandler),
        handler(kSystem, "_rename", renameHandler),
        handler(kSystem, "_mkdir", mkdirHandler),
        handler(kSystem, "_rmdir", rmdirHandler),
    };
}

}  // namespace dyld
