#include "DeviceTool.h"

#include <Foundation/NSPathUtilities.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {

namespace {

// The folder this tool was built or installed into: bin/, beside lib/ and share/.
fs::path toolFolder()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(".") : self.parent_path();
}

const char* const devicePrograms[] = {"SpringBoard", "Notes", "quartzkeytints"};

struct Deliverable {
    fs::path source;
    std::string devicePath;
};

// Copies beside the target and renames over it, so that a program starting at the
// same moment never sees half a library.
bool installFile(const fs::path& source, const fs::path& target, std::string& error)
{
    std::error_code code;
    fs::create_directories(target.parent_path(), code);
    fs::path temporary = target.string() + ".installing";
    if (!code)
        fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, code);
    if (!code)
        fs::rename(temporary, target, code);
    if (code) {
        fs::remove(temporary, code);
        error = "cannot install " + target.string() + ": " + code.message();
        return false;
    }
    return true;
}

}  // namespace

int installDeliverables(const std::vector<std::string>& args)
{
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tintsim [--root DIR] install\n");
        return 2;
    }
    fs::path bin = toolFolder();
    const Deliverable deliverables[] = {
        {bin / "../lib/quartzKeyTints.dylib", "/Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.dylib"},
        {bin / "../share/quartzKeyTints.plist", "/Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.plist"},
    };
    nlohmann::json installed = nlohmann::json::array();
    for (const Deliverable& deliverable : deliverables) {
        std::string error;
        if (!installFile(deliverable.source, NSDevicePath(deliverable.devicePath), error)) {
            std::fprintf(stderr, "tintsim: %s\n", error.c_str());
            return 1;
        }
        installed.push_back(deliverable.devicePath);
    }
    // The settings app's preferences folder exists on every device.
    std::error_code ignored;
    fs::create_directories(NSDevicePath("/var/mobile/Library/Preferences"), ignored);
    std::puts(nlohmann::json{{"installed", installed}}.dump().c_str());
    return 0;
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
    std::vector<char*> argv;
    std::vector<std::string> words = args;
    words[0] = path;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    std::perror(("tintsim: cannot start " + path).c_str());
    return 1;
}

}  // namespace sim
