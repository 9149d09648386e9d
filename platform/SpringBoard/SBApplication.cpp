#include <SpringBoard/SBApplication.h>

#include <SpringBoard/SBAppFrame.h>

#include <Foundation/NSLog.h>
#include <dyld/MachOMagic.h>
#include <Foundation/NSDeviceFile.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The arm64 machine starts a phone's app in a few seconds on a loaded machine.
constexpr int launchTimeoutMs = 60000;
constexpr int commandTimeoutMs = 20000;
// The frame file is the child's descriptor 3.
constexpr int frameDescriptor = 3;
constexpr const char* framePath = "/dev/fd/3";

fs::path programFolder()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(".") : self.parent_path();
}

// What starts an app: the bundle's executable, opened inside the device root and
// started from that descriptor (a phone's app through the host for programs built for
// the phone, which is handed the descriptor), else the device's own program of that
// name beside SpringBoard (Notes' bundle holds no executable of its own).
struct Command {
    std::optional<NSDeviceFile> file;  // the bundle's executable
    std::string host;                  // the host program to run by path; empty: the file itself
    std::string name;                  // its argv[0]
};

bool commandFor(const SBApplicationInfo& info, Command& command, std::string& why)
{
    std::error_code error;
    // Found inside the device root, as the phone finds it: a link in the bundle leads
    // to the root's own file, never to one of the host's.
    std::string devicePath = info.bundlePath + "/" + info.executable;
    if ((command.file = NSDeviceFile::open(devicePath))) {
        command.name = devicePath;
        if (dyld::isMachOFile(command.file->descriptor()))
            command.host = (programFolder() / "MachOApp").string();
        return true;
    }
    // Only the device's own apps run from beside SpringBoard, never its other programs.
    fs::path own = programFolder() / info.executable;
    if (info.executable == "Notes" && fs::is_regular_file(own, error)) {
        command.name = command.host = own.string();
        return true;
    }
    why = info.bundlePath + " has no executable " + info.executable;
    return false;
}

// The child's environment: this one's, headless whatever display SpringBoard has, and
// naming the descriptor of the app's file for the host of a phone's app.
std::vector<std::string> childEnvironment(int image)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; entry++) {
        std::string_view variable = *entry;
        std::string_view name = variable.substr(0, variable.find('='));
        if (name != "DISPLAY" && name != "QKT_WINDOW_POSITION" && name != "QKT_SCRIPT_RESUME" &&
            name != dyld::appImageVariable)
            variables.emplace_back(variable);
    }
    if (image >= 0)
        variables.push_back(std::string(dyld::appImageVariable) + "=" + std::to_string(image));
    return variables;
}

std::vector<char*> pointers(std::vector<std::string>& words)
{
    std::vector<char*> list;
    for (auto& word : words)
        list.push_back(word.data());
    list.push_back(nullptr);
    return list;
}

// Starts the program with the pipe ends as its standard input and output and the frame
// file as its descriptor 3. Everything the child needs is made before the fork: after
// it, the child makes only async-signal-safe calls (dup2, fcntl, exec, _exit).
pid_t spawn(const Command& command, std::vector<std::string> words, int in, int out, int frame)
{
    // Handed to the host of a phone's app at a number above those the child sets up.
    int image = -1;
    if (!command.host.empty() && command.file) {
        image = fcntl(command.file->descriptor(), F_DUPFD_CLOEXEC, 10);
        if (image < 0)
            return -1;
    }
    std::vector<std::string> variables = childEnvironment(image);
    std::vector<char*> argv = pointers(words), envp = pointers(variables);
    int file = command.file ? command.file->descriptor() : -1;
    // A script's interpreter opens the script by its /proc/self/fd name, so that one
    // descriptor stays open across the exec; any other program gets none of it.
    char magic[2] = {};
    bool script = file >= 0 && pread(file, magic, 2, 0) == 2 && magic[0] == '#' && magic[1] == '!';
    const char* host = command.host.c_str();
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid != 0) {
        if (image >= 0)
            close(image);
        return pid;
    }
    dup2(in, 0);
    dup2(out, 1);
    if (frame == frameDescriptor)
        fcntl(frame, F_SETFD, 0);
    else if (frame >= 0)
        dup2(frame, frameDescriptor);  // the copy stays open across exec
    if (image >= 0)
        fcntl(image, F_SETFD, 0);
    if (*host) {
        execve(host, argv.data(), envp.data());
    } else {
        if (script)
            fcntl(file, F_SETFD, 0);
        execveat(file, "", argv.data(), envp.data(), AT_EMPTY_PATH);
    }
    _exit(127);
}

}  // namespace

std::unique_ptr<SBApplication> SBApplication::launch(const SBApplicationInfo& info, std::string& why)
{
    Command command;
    if (!commandFor(info, command, why))
        return nullptr;
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return why = std::strerror(errno), nullptr;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return why = std::strerror(errno), nullptr;
    }
    int frame = memfd_create("frame", MFD_CLOEXEC);
    pid_t pid = spawn(command, {command.name, "--script", "-"}, in[0], out[1], frame);
    close(in[0]);
    close(out[1]);
    auto app = std::unique_ptr<SBApplication>(new SBApplication);
    app->m_bundleIdentifier = info.bundleIdentifier;
    app->m_pid = pid;
    app->m_in = in[1];
    app->m_out = out[0];
    app->m_frame = frame;
    if (pid < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    std::optional<std::string> started = app->send("loaded");
    if (!started) {
        why = info.bundleIdentifier + " did not start (" + command.name + ")";
        return nullptr;
    }
    return app;
}

SBApplication::~SBApplication()
{
    terminate();
}

std::optional<std::string> SBApplication::readLine(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{m_out, POLLIN, 0};
        int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[65536];
        ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> SBApplication::send(const std::string& line)
{
    if (m_pid <= 0 || line.find('\n') != std::string::npos)
        return std::nullopt;
    std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = write(m_in, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            terminate();
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    std::optional<std::string> answer = readLine(line == "loaded" ? launchTimeoutMs : commandTimeoutMs);
    if (!answer) {
        NSLog("SpringBoard: " + m_bundleIdentifier + " ended or stopped answering");
        terminate();
    }
    return answer;
}

bool SBApplication::mapFrame(std::size_t size)
{
    if (m_frameMap && m_frameSize == size)
        return true;
    if (m_frameMap)
        munmap(m_frameMap, m_frameSize);
    m_frameMap = nullptr;
    struct stat status {};
    if (fstat(m_frame, &status) != 0 ||
        (static_cast<std::size_t>(status.st_size) < size && ftruncate(m_frame, static_cast<off_t>(size)) != 0))
        return false;
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, m_frame, 0);
    if (map == MAP_FAILED)
        return false;
    m_frameMap = static_cast<unsigned char*>(map);
    m_frameSize = size;
    m_frameCounter = 0;
    return true;
}

bool SBApplication::readFrame(cairo_surface_t* surface)
{
    if (m_frame < 0 || !send(std::string("frame ") + framePath))
        return false;
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    if (!mapFrame(SBAppFrameFileSize(static_cast<std::uint32_t>(stride), static_cast<std::uint32_t>(height))))
        return false;
    SBAppFrameHeader header{};
    std::memcpy(&header, m_frameMap, sizeof header);
    const char* wrong = header.magic != SBAppFrameMagic         ? "no frame header"
                        : header.version != SBAppFrameVersion    ? "another version of the frame"
                        : header.width != std::uint32_t(width)   ? "another width"
                        : header.height != std::uint32_t(height) ? "another height"
                        : header.stride != std::uint32_t(stride) ? "another stride"
                        : header.counter == 0                    ? "no frame counted"
                                                                 : nullptr;
    if (wrong) {
        NSLog("SpringBoard: " + m_bundleIdentifier + " sent a frame that does not fit the screen (" + wrong + ", " +
              std::to_string(header.width) + "x" + std::to_string(header.height) + " stride " +
              std::to_string(header.stride) + " for " + std::to_string(width) + "x" + std::to_string(height) +
              " stride " + std::to_string(stride) + "); the last frame stays");
        return m_frameCounter != 0;
    }
    // The rows drawn since the frame read last, or every row when frames came between.
    std::uint32_t top = 0, bottom = header.height;
    if (m_frameCounter != 0 && header.counter == m_frameCounter)
        top = bottom = 0;
    else if (m_frameCounter != 0 && header.counter == m_frameCounter + 1 && header.drawnTop <= header.drawnBottom &&
             header.drawnBottom <= header.height)
        top = header.drawnTop, bottom = header.drawnBottom;
    m_frameCounter = header.counter;
    if (top == bottom)
        return true;
    std::memcpy(cairo_image_surface_get_data(surface) + std::size_t(top) * stride,
                m_frameMap + SBAppFramePixelsOffset + std::size_t(top) * stride, std::size_t(bottom - top) * stride);
    cairo_surface_mark_dirty_rectangle(surface, 0, static_cast<int>(top), width, static_cast<int>(bottom - top));
    // The frame's pages stay the app's: SpringBoard holds its own copy, not a second one.
    madvise(m_frameMap, m_frameSize, MADV_DONTNEED);
    return true;
}

void SBApplication::terminate()
{
    for (int* fd : {&m_in, &m_out, &m_frame})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    if (m_frameMap)
        munmap(m_frameMap, m_frameSize);
    m_frameMap = nullptr;
    if (m_pid <= 0)
        return;
    // Its script has ended: it exits by itself unless it is stuck.
    for (int i = 0; i < 50; i++) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}
