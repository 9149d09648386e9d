// An application running in its own process, started by SpringBoard as the device tool
// starts a program (so that the loader runs in it and injects its libraries), and
// driven through its automation protocol on a pipe: one command line in, one answer
// line out. Its screen comes back through a shared memory file that SpringBoard maps
// once: a header, then the pixels (SBAppFrame.h).
#pragma once

#include <SpringBoard/SBIconModel.h>

#include <cairo.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class OBJC_EXPORT SBApplication {
public:
    // Starts the application and waits until it has started up; none, with the reason
    // in `why`, when it cannot be started or does not answer.
    static std::unique_ptr<SBApplication> launch(const SBApplicationInfo& info, std::string& why);
    ~SBApplication();
    SBApplication(const SBApplication&) = delete;
    SBApplication& operator=(const SBApplication&) = delete;

    const std::string& bundleIdentifier() const { return m_bundleIdentifier; }
    pid_t pid() const { return m_pid; }
    bool isRunning() const { return m_pid > 0; }

    // Sends one command line; gives the answer line, or none when the application has
    // ended or did not answer in time (it is then ended).
    std::optional<std::string> send(const std::string& line);
    // Asks for the application's screen and reads the rows that changed into `surface`
    // (an ARGB32 image of the screen's pixel size); false when that fails. A frame whose
    // header does not fit `surface` is refused with a line in the log, and the frame read
    // before stays (true when there was one).
    bool readFrame(cairo_surface_t* surface);
    // Ends the process: its script closes, then it is stopped.
    void terminate();

private:
    SBApplication() = default;
    std::optional<std::string> readLine(int timeoutMs);
    bool mapFrame(std::size_t size);

    std::string m_bundleIdentifier;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_frame = -1;
    unsigned char* m_frameMap = nullptr;
    std::size_t m_frameSize = 0;
    std::uint64_t m_frameCounter = 0;  // the frame read last; 0 before the first
    std::string m_pending;
};
