// A device root in the temporary folder with the built hook library and its filter
// installed, for the benchmarks that measure the library injected into their own process.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace bench {

inline std::filesystem::path makeDeviceRoot(const std::string& name)
{
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    fs::path libraries = root / "Library/MobileSubstrate/DynamicLibraries";
    fs::create_directories(libraries);
    fs::path lib = fs::read_symlink("/proc/self/exe").parent_path() / "../device/lib";
    fs::copy_file(lib / "quartzKeyTints.dylib", libraries / "quartzKeyTints.dylib", fs::copy_options::overwrite_existing);
    fs::copy_file(lib / "../share/quartzKeyTints.plist", libraries / "quartzKeyTints.plist",
                  fs::copy_options::overwrite_existing);
    return root;
}

}  // namespace bench
