// What the package tests share: the built package, the host's architecture, scratch
// folders, and the device tool run with its standard error kept.
#pragma once

#include "DeviceSession.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

inline std::string shellQuoted(const std::filesystem::path& path)
{
    std::string text = "'";
    for (char c : path.string())
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

inline std::string bytesOf(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

inline std::string hostArchitecture()
{
    std::string arch = runCommand("dpkg --print-architecture").first;
    while (!arch.empty() && arch.back() == '\n')
        arch.pop_back();
    return arch;
}

// The package the build made, named as the device tool expects it.
inline std::filesystem::path builtPackage()
{
    return buildDir() / ("com.larkspur.quartzkeytints_" + std::string(QKT_VERSION) + "_" + hostArchitecture() + ".deb");
}

// A temporary folder, removed at the end.
struct Scratch {
    Scratch()
    {
        std::string pattern = std::filesystem::temp_directory_path() / "qkt-package-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::filesystem::path path;
};

struct ToolResult {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs a shell command line with its standard error kept apart.
inline ToolResult runKeepingErrors(const std::string& command)
{
    Scratch scratch;
    std::filesystem::path err = scratch.path / "stderr";
    auto [out, status] = runCommand("{ " + command + " ; } 2>" + shellQuoted(err));
    return {out, bytesOf(err), status};
}

// `tintsim --root ROOT ARGUMENTS` (already quoted).
inline ToolResult tintsim(const std::filesystem::path& root, const std::string& arguments)
{
    return runKeepingErrors(shellQuoted(deviceBin("tintsim")) + " --root " + shellQuoted(root) + " " + arguments);
}

}  // namespace testing_support
