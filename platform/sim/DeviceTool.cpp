#include "DeviceTool.h"

#include <Foundation/NSDeviceFile.h>
#include <Foundation/NSPathUtilities.h>
#include <dyld/MachOMagic.h>
#include <substrate/Loader.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {

namespace {

const char* const devicePrograms[] = {"SpringBoard", "Notes", "quartzkeytints"};

// The settings app runs from the bundle that its package installed, under /var/jb on
// a rootless device.
const char* const appBundleExecutable = "/Applications/quartzkeytints.app/quartzkeytints";

}  // namespace

fs::path toolFolder()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(".") : self.parent_path();
}

int runProgram(const std::vector<std::string>& args)
{
    bool known = false;
    for (const char* program : devicePrograms)
        known |= !args.empty() && args[0] == program;
    if (!known) {
        std::fprintf(stderr, "usage: tintsim [--root DIR] run SpringBoard|Notes|quartzkeytints [ARGS...]\n");
        return 2;
    }
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    auto pointers = [&] {
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
    };
    if (args[0] != "quartzkeytints") {
        std::string path = (toolFolder() / args[0]).string();
        words[0] = path;
        pointers();
        execv(path.c_str(), argv.data());
        std::perror(("tintsim: cannot start " + path).c_str());
        return 1;
    }
    // The app's executable is opened inside the root and started from that descriptor,
    // never looked up again by its path.
    std::string devicePath = MSInstallPrefix() + appBundleExecutable;
    std::optional<NSDeviceFile> installed = NSDeviceFile::open(devicePath);
    if (!installed) {
        std::fprintf(stderr, "tintsim: quartzkeytints is not installed on the device root %s (no %s); "
                             "`tintsim install` installs it\n",
                     NSDeviceRoot().c_str(), devicePath.c_str());
        return 1;
    }
    words[0] = devicePath;
    pointers();
    int fd = installed->descriptor();
    // An application built for the phone runs in the host for such programs, under
    // its own name, which reads it from the descriptor handed on.
    if (dyld::isMachOFile(fd)) {
        std::string host = (toolFolder() / "MachOApp").string();
        if (fcntl(fd, F_SETFD, 0) != 0 || setenv(dyld::appImageVariable, std::to_string(fd).c_str(), 1) != 0) {
            std::perror("tintsim: cannot hand the application on");
            return 1;
        }
        execv(host.c_str(), argv.data());
        std::perror(("tintsim: cannot start " + host).c_str());
        return 1;
    }
    execveat(fd, "", argv.data(), environ, AT_EMPTY_PATH);
    std::perror(("tintsim: cannot start " + devicePath).c_str());
    return 1;
}

}  // namespace sim
