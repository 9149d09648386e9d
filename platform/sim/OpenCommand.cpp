#include "OpenCommand.h"

#include "DeviceTool.h"
#include "Respring.h"

#include <nlohmann/json.hpp>

#ifdef QKT_HAVE_X11
#include <X11/Xlib.h>
#endif

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sim {

namespace {

const char* const windowPrograms[] = {"SpringBoard", "Notes", "quartzkeytints"};

// Where the windows go: one row from the display's top left corner. A window is the
// screen at 2x (640 pixels) with the hardware buttons beside it; the stride leaves a
// gap between neighbours.
constexpr int windowLeft = 20;
constexpr int windowTop = 20;
constexpr int windowStride = 640 + 96 + 24;

// Whether a window can open: DISPLAY names an X server that takes a connection.
bool displayReachable(std::string& why)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        why = "no display: DISPLAY is not set";
        return false;
    }
#ifdef QKT_HAVE_X11
    Display* display = XOpenDisplay(name);
    if (!display) {
        why = std::string("no display: cannot connect to the X server at DISPLAY=") + name;
        return false;
    }
    XCloseDisplay(display);
#endif
    return true;
}

// The children, for the signal handler: a stop of the tool closes every window.
constexpr std::size_t maxChildren = 16;
volatile sig_atomic_t childCount = 0;
pid_t children[maxChildren];

void closeWindows(int)
{
    // Not the signal itself: a hang-up would make SpringBoard respring.
    for (sig_atomic_t i = 0; i < childCount; i++)
        if (children[i] > 0)
            kill(children[i], SIGTERM);
}

// Starts the program as `run` does, from where it is installed.
pid_t startProgram(const std::string& program, int x, int y)
{
    std::string position = std::to_string(x) + "," + std::to_string(y);
    pid_t pid = fork();
    if (pid == 0) {
        // A window reads nothing from the terminal: should the window fail to open,
        // the program finds its script empty and ends instead of reading commands.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        setenv("QKT_WINDOW_POSITION", position.c_str(), 1);
        std::fflush(stdout);
        _exit(runProgram({program}));
    }
    return pid;
}

}  // namespace

int openPrograms(const std::vector<std::string>& args)
{
    // With none named, the one phone: SpringBoard's window, whose home screen opens the
    // installed apps in front.
    std::vector<std::string> programs = args;
    if (programs.empty())
        programs.push_back("SpringBoard");
    for (std::size_t i = 0; i < programs.size(); i++) {
        bool known = false;
        for (const char* program : windowPrograms)
            known |= programs[i] == program;
        if (!known) {
            std::fprintf(stderr, "tintsim: open: unknown program '%s'\n"
                                 "usage: tintsim [--root DIR] open [SpringBoard|Notes|quartzkeytints...]\n",
                         programs[i].c_str());
            return 2;
        }
        // Two of one program on one device root would share its files and, for
        // SpringBoard, the record respring goes by.
        for (std::size_t j = 0; j < i; j++) {
            if (programs[j] == programs[i]) {
                std::fprintf(stderr, "tintsim: open: %s is named twice; each program opens once\n",
                             programs[i].c_str());
                return 2;
            }
        }
    }
    std::string why;
    if (!displayReachable(why)) {
        std::fprintf(stderr,
                     "tintsim: open: %s.\n"
                     "The programs' windows need an X display; without one, drive a program headless with\n"
                     "  tintsim run PROGRAM --script FILE\n",
                     why.c_str());
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = closeWindows;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

    nlohmann::json opened = nlohmann::json::array();
    for (std::size_t i = 0; i < programs.size(); i++) {
        int x = windowLeft + static_cast<int>(i) * windowStride;
        pid_t pid = startProgram(programs[i], x, windowTop);
        if (pid < 0) {
            std::perror("tintsim: open: fork");
            closeWindows(0);
            break;
        }
        children[i] = pid;
        childCount = static_cast<sig_atomic_t>(i + 1);
        opened.push_back({{"program", programs[i]}, {"pid", pid}, {"position", {x, windowTop}}});
    }
    std::puts(nlohmann::json{{"opened", opened}}.dump().c_str());
    std::fflush(stdout);

    // Each window ends on its own; the tool waits for the last.
    int status = 0;
    for (sig_atomic_t left = childCount; left > 0;) {
        int childStatus = 0;
        pid_t pid = waitpid(-1, &childStatus, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (sig_atomic_t i = 0; i < childCount; i++) {
            if (children[i] != pid)
                continue;
            children[i] = 0;
            left--;
            bool clean = WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0;
            if (!clean) {
                status = 1;
                if (WIFEXITED(childStatus))
                    std::fprintf(stderr, "tintsim: open: %s exited with status %d\n", programs[i].c_str(),
                                 WEXITSTATUS(childStatus));
                else if (WIFSIGNALED(childStatus) && WTERMSIG(childStatus) != SIGTERM)
                    std::fprintf(stderr, "tintsim: open: %s ended by signal %d\n", programs[i].c_str(),
                                 WTERMSIG(childStatus));
            }
        }
    }
    return status;
}

int respring(const std::vector<std::string>& args)
{
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tintsim [--root DIR] respring\n");
        return 2;
    }
    std::string message;
    if (!respringSpringBoard(message)) {
        std::fprintf(stderr, "tintsim: respring: %s\n", message.c_str());
        return 1;
    }
    std::puts(nlohmann::json{{"resprung", true}}.dump().c_str());
    return 0;
}

}  // namespace sim
