#include <Foundation/NSBundle.h>
#include <Foundation/NSLog.h>

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

void NSLog(std::string_view message)
{
    try {
        timeval now{};
        gettimeofday(&now, nullptr);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char stamp[64];
        std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::snprintf(stamp + n, sizeof stamp - n, ".%03d ", static_cast<int>(now.tv_usec / 1000));
        std::string line = stamp;
        line += NSProcessName();
        line += '[' + std::to_string(getpid()) + ':' + std::to_string(syscall(SYS_gettid)) + "] ";
        line += message;
        line += '\n';
        // One write, so that lines from several threads or processes never interleave;
        // only a write cut short goes on with the rest.
        std::string_view rest = line;
        while (!rest.empty()) {
            ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    } catch (...) {
    }
}
