#include "DeviceTool.h"

#include <Foundation/NSPathUtilities.h>
#include <dyld/MachOMagic.h>
#include <substrate/Loader.h>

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
    std::string path = (toolFolder() / args[0]).string();
    if (args[0] == "quartzkeytints") {
        std::string devicePath = MSInstallPrefix() + appBundleExecutable;
        std::optional<std::string> installed = NSDeviceFilePath(devicePath);
        if (!installed) {
            std::fprintf(stderr, "tintsim: quartzkeytints is not installed on the device root %s (no %s); "
                                 "`tintsim install` installs it\n",
                         NSDeviceRoot().c_str(), devicePath.c_str());
            return 1;
        }
        path = *installed;
    }
    std::vector<char*> argv;
    std::vector<std::string> words = args;
    words[0] = path;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // An application built for the phone runs in the host for such programs, under
    // its own name.
    if (dyld::isMachOFile(path)) {
        std::string host = (toolFolder() / "MachOApp").string();
        execv(host.c_str(), argv.data());
        std::perror(("tintsim: cannot start " + host).c_str());
        return 1;
    }
    execv(path.c_str(), argv.data());
    std::perror(("tintsim: cannot start " + path).c_str());
    return 1;
}

}  // namespace sim
