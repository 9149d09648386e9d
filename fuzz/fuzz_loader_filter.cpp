// Any bytes as a library's filter file: the loader reads them without crashing or
// hanging, and its answer agrees with what the bytes say when read independently.
#include <Foundation/Foundation.h>
#include <substrate/Loader.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const filterPath = "/Library/MobileSubstrate/DynamicLibraries/Fuzzed.plist";

// A private device root for the whole run.
const fs::path& hostFilterPath()
{
    static const fs::path path = [] {
        std::string pattern = fs::temp_directory_path() / "qkt-fuzz-filter-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        setenv("QKT_DEVICE_ROOT", pattern.c_str(), 1);
        fs::path host = fs::path(pattern) / fs::path(filterPath).relative_path();
        fs::create_directories(host.parent_path());
        std::atexit([] { fs::remove_all(fs::path(std::getenv("QKT_DEVICE_ROOT"))); });
        return host;
    }();
    return path;
}

bool listsAny(id array, const std::vector<std::string>& names)
{
    auto* list = objc_cast<NSArray>(array);
    if (!list)
        return false;
    for (const auto& item : list->objects)
        for (const std::string& name : names)
            if (objc_cast<NSString>(item.get()) && NSStringValue(item.get()) == name)
                return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    AutoreleasePool pool;
    std::ofstream(hostFilterPath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    MSFilterMatch match = MSMatchFilter(filterPath);

    // The same answer from the bytes themselves.
    NSPropertyListReadResult read = NSPropertyListFromData(std::string_view(reinterpret_cast<const char*>(data), size));
    auto* root = objc_cast<NSDictionary>(read.object.get());
    auto* filter = root ? objc_cast<NSDictionary>(root->objectForKey("Filter")) : nullptr;
    MSFilterMatch expected = !filter ? MSFilterMatch::Unreadable
                             : listsAny(filter->objectForKey("Bundles"), NSBundleLoadedIdentifiers()) ||
                                       listsAny(filter->objectForKey("Executables"), {NSProcessName()})
                                 ? MSFilterMatch::Matches
                                 : MSFilterMatch::DoesNotMatch;
    if (match != expected) {
        std::fprintf(stderr, "filter answer %d, expected %d\n", static_cast<int>(match), static_cast<int>(expected));
        std::abort();
    }
    return 0;
}
