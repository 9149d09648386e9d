#include <SpringBoard/SBRespring.h>

#include <Foundation/NSPathUtilities.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

int wakePipe[2] = {-1, -1};
unsigned generation = 1;

void onHangUp(int)
{
    int saved = errno;
    char byte = 1;
    ssize_t ignored = write(wakePipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

unsigned inheritedGeneration()
{
    const char* text = std::getenv("QKT_SPRINGBOARD_GENERATION");
    unsigned value = 0;
    if (text) {
        auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
        if (error != std::errc() || *end)
            value = 0;
    }
    // Not passed on to anything this process starts.
    unsetenv("QKT_SPRINGBOARD_GENERATION");
    return value > 0 ? value : 1;
}

}  // namespace

int SBRespringListen()
{
    if (wakePipe[0] >= 0)
        return wakePipe[0];
    generation = inheritedGeneration();
    const std::string_view path = SBRespringRecordPath;
    NSDeviceCreateDirectories(path.substr(0, path.rfind('/')));
    // Closed on exec, which releases the lock; the next generation takes it again.
    int fd = NSDeviceOpen(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    // Another SpringBoard holds this device root: this one cannot be resprung.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    std::string record = std::to_string(getpid()) + " " + std::to_string(generation) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
        close(fd);
        return -1;
    }
    // The descriptor stays open, holding the lock, for the life of the process.
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(fd);
        wakePipe[0] = wakePipe[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = onHangUp;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
    return wakePipe[0];
}

unsigned SBRespringGeneration()
{
    return generation;
}

bool SBRespringRequested()
{
    if (wakePipe[0] < 0)
        return false;
    bool requested = false;
    char buffer[64];
    while (read(wakePipe[0], buffer, sizeof buffer) > 0)
        requested = true;
    return requested;
}

std::string SBRespringRestart(char** argv)
{
    setenv("QKT_SPRINGBOARD_GENERATION", std::to_string(generation + 1).c_str(), 1);
    std::fflush(stdout);
    std::fflush(stderr);
    execv("/proc/self/exe", argv);
    std::string reason = std::strerror(errno);
    unsetenv("QKT_SPRINGBOARD_GENERATION");
    return reason;
}
