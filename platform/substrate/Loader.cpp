#include <substrate/Loader.h>

#include <Foundation/Foundation.h>
#include <dyld/MachOMagic.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace {

std::mutex loadedLock;
std::vector<std::string> loadedImages;

bool isStringIn(id array, const std::vector<std::string>& candidates)
{
    if (!object_isKindOfClass(array, objc_getClass("NSArray")))
        return false;
    NSUInteger count = msgSend<NSUInteger>(array, SELECTOR("count"));
    for (NSUInteger i = 0; i < count; i++) {
        std::string item = NSStringValue(msgSend<id>(array, SELECTOR("objectAtIndex:"), i));
        if (std::find(candidates.begin(), candidates.end(), item) != candidates.end())
            return true;
    }
    return false;
}

MSFilterMatch evaluateFilter(const std::string& devicePath)
{
    AutoreleasePool pool;
    auto path = NSString::make(devicePath);
    if (!msgSend<BOOL>(msgSend<id>(objc_getClass("NSFileManager"), SELECTOR("defaultManager")),
                       SELECTOR("fileExistsAtPath:"), path.get()))
        return MSFilterMatch::Missing;
    id plist = msgSend<id>(objc_getClass("NSDictionary"), SELECTOR("dictionaryWithContentsOfFile:"), path.get());
    id filter = msgSend<id>(plist, SELECTOR("objectForKey:"), NSString::make("Filter").autorelease());
    if (!object_isKindOfClass(filter, objc_getClass("NSDictionary")))
        return MSFilterMatch::Unreadable;
    id bundles = msgSend<id>(filter, SELECTOR("objectForKey:"), NSString::make("Bundles").autorelease());
    id executables = msgSend<id>(filter, SELECTOR("objectForKey:"), NSString::make("Executables").autorelease());
    if (isStringIn(bundles, NSBundleLoadedIdentifiers()) || isStringIn(executables, {NSProcessName()}))
        return MSFilterMatch::Matches;
    return MSFilterMatch::DoesNotMatch;
}

std::vector<std::string> libraryNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() > 6 && name.ends_with(".dylib"))
            names.emplace_back(name.substr(0, name.size() - 6));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The device's dyld (the arm64 machine and its loader) is loaded from beside this
// library the first time a Mach-O file is met, so that a process that meets none
// never has it (nor the frameworks it brings).
using LoadMachO = int (*)(const char* path, char* why, std::size_t whySize);

LoadMachO machOLoader()
{
    static LoadMachO load = []() -> LoadMachO {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&MSInitialize), &info) || !info.dli_fname)
            return nullptr;
        std::string folder = info.dli_fname;
        folder = folder.substr(0, folder.rfind('/') + 1);
        void* handle = dlopen((folder + "libdyld.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        return handle ? reinterpret_cast<LoadMachO>(dlsym(handle, "QKDyldLoadImage")) : nullptr;
    }();
    return load;
}

void loadLibraries()
{
    objc_startTrace();
    std::string deviceFolder = MSLibraryFolderPath();
    std::string folder = NSDevicePath(deviceFolder);
    for (const std::string& name : libraryNames(folder)) {
        std::string image = name + ".dylib";
        switch (evaluateFilter(deviceFolder + "/" + name + ".plist")) {
        case MSFilterMatch::DoesNotMatch:
            continue;
        case MSFilterMatch::Missing:
            NSLog("substrate: skipping " + image + ": it has no filter " + name + ".plist");
            continue;
        case MSFilterMatch::Unreadable:
            NSLog("substrate: skipping " + image + ": its filter " + name + ".plist does not parse as a filter");
            continue;
        case MSFilterMatch::Matches:
            break;
        }
        // Anything but a file (a FIFO, say) could block the loading process for ever.
        struct stat info;
        if (stat((folder + "/" + image).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            NSLog("substrate: skipping " + image + ": it is not a file");
            continue;
        }
        // The file's first bytes decide: a Mach-O file (the phone's own binary) runs on
        // the arm64 machine; anything else goes to the host's loader.
        const std::string path = folder + "/" + image;
        if (dyld::isMachOFile(path)) {
            LoadMachO load = machOLoader();
            char why[512] = "the device's loader for Mach-O files is missing";
            if (!load || !load(path.c_str(), why, sizeof why)) {
                NSLog("substrate: skipping " + image + ": " + why);
                continue;
            }
        } else if (!dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
            const char* error = dlerror();
            NSLog("substrate: failed to load " + image + ": " + (error ? error : "unknown error"));
            continue;
        }
        std::lock_guard guard(loadedLock);
        loadedImages.push_back(image);
    }
}

}  // namespace

std::string MSInstallPrefix()
{
    struct stat info;
    std::string rootless = NSDevicePath(std::string(MSRootlessPrefix) + MSLibraryFolder);
    return stat(rootless.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? MSRootlessPrefix : "";
}

std::string MSLibraryFolderPath()
{
    return MSInstallPrefix() + MSLibraryFolder;
}

void MSInitialize()
{
    static std::once_flag once;
    std::call_once(once, loadLibraries);
}

MSFilterMatch MSMatchFilter(const std::string& devicePath) noexcept
{
    try {
        return evaluateFilter(devicePath);
    } catch (...) {
        return MSFilterMatch::Unreadable;
    }
}

std::vector<std::string> MSCopyLoadedImages()
{
    std::lock_guard guard(loadedLock);
    return loadedImages;
}
