#include "Respring.h"

#include <Foundation/NSPathUtilities.h>
#include <SpringBoard/SBRespring.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstring>
#include <sstream>
#include <thread>

namespace sim {

namespace {

constexpr auto restartTimeout = std::chrono::seconds(10);

struct Record {
    pid_t pid = 0;
    unsigned long generation = 0;
};

// The record of the SpringBoard that runs now: the file, locked by its writer.
// None when there is no file, nothing holds it, or it makes no sense.
std::optional<Record> liveRecord()
{
    int fd = NSDeviceOpen(SBRespringRecordPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<Record> record;
    // A shared lock that can be had means no SpringBoard holds the file: it is stale.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char buffer[64] = {};
        ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
        std::istringstream text(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
        Record r;
        long pid = 0;
        if (text >> pid >> r.generation && pid > 0 && r.generation > 0) {
            r.pid = static_cast<pid_t>(pid);
            record = r;
        }
    }
    close(fd);
    return record;
}

}  // namespace

bool respringSpringBoard(std::string& message)
{
    std::string root = NSDeviceRoot();
    std::optional<Record> before = liveRecord();
    if (!before) {
        message = "no SpringBoard is running on " + root;
        return false;
    }
    if (kill(before->pid, SIGHUP) != 0) {
        message = "cannot signal SpringBoard (process " + std::to_string(before->pid) + "): " + std::strerror(errno);
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + restartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::optional<Record> now = liveRecord();
        if (now && now->generation != before->generation) {
            message = "SpringBoard restarted on " + root + " (generation " + std::to_string(now->generation) + ")";
            return true;
        }
    }
    message = "SpringBoard on " + root + " did not restart within 10 seconds";
    return false;
}

}  // namespace sim
