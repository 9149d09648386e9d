#include <substrate/Loader.h>

#include <Foundation/Foundation.h>
#include <dyld/MachOMagic.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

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

std::vector<std::string> libraryNames(const std::string& deviceFolder)
{
    std::vector<std::string> names;
    auto found = NSFileManager::defaultManager()->contentsOfDirectoryAtPath(deviceFolder);
    for (const std::string& name : found.value_or(std::vector<std::string>{}))
        if (name.size() > 6 && name.ends_with(".dylib"))
            names.push_back(name.substr(0, name.size() - 6));
    std::sort(names.begin(), names.end());
    return names;
}

// A library file opened inside the device root; none when it is not a file (anything
// else, a FIFO say, could block the process). Every loader acts on this descriptor.
struct LibraryFile {
    NSDeviceFile file;
    bool machO = false;  // its first bytes: the phone's own binary, for the arm64 machine
};

std::optional<LibraryFile> libraryFile(const std::string& devicePath)
{
    std::optional<NSDeviceFile> file = NSDeviceFile::open(devicePath);
    if (!file)
        return std::nullopt;
    bool machO = dyld::isMachOFile(file->descriptor());
    return LibraryFile{std::move(*file), machO};
}

// The device's dyld (the arm64 machine and its loader) is loaded from beside this
// library the first time a Mach-O file is met, so that a process that meets none
// never has it (nor the frameworks it brings).
using LoadMachO = int (*)(int fd, const char* path, char* why, std::size_t whySize);

LoadMachO machOLoader()
{
    static LoadMachO load = []() -> LoadMachO {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&MSInitialize), &info) || !info.dli_fname)
            return nullptr;
        std::string folder = info.dli_fname;
        folder = folder.substr(0, folder.rfind('/') + 1);
        void* handle = dlopen((folder + "libdyld.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        return handle ? reinterpret_cast<LoadMachO>(dlsym(handle, "QKDyldLoadImageFile")) : nullptr;
    }();
    return load;
}

void loadLibraries()
{
    objc_startTrace();
    std::string deviceFolder = MSLibraryFolderPath();
    for (const std::string& name : libraryNames(deviceFolder)) {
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
        std::string devicePath = deviceFolder + "/" + image;
        std::optional<LibraryFile> file = libraryFile(devicePath);
        if (!file) {
            NSLog("substrate: skipping " + image + ": it is not a file");
            continue;
        }
        if (file->machO) {
            LoadMachO load = machOLoader();
            char why[512] = "the device's loader for Mach-O files is missing";
            if (!load || !load(file->file.descriptor(), devicePath.c_str(), why, sizeof why)) {
                NSLog("substrate: skipping " + image + ": " + why);
                continue;
            }
        } else if (!dlopen(file->file.hostPath().c_str(), RTLD_NOW | RTLD_GLOBAL)) {
            const char* error = dlerror();
            NSLog("substrate: failed to load " + image + ": " + (error ? error : "unknown error"));
            continue;
        } else {
            // The host's loader knows the library by the descriptor's name: it stays
            // open while the library is loaded, so that no later file takes its number
            // (and its name), and the runtime can tell the library's file by it.
            file->file.release();
        }
        std::lock_guard guard(loadedLock);
        loadedImages.push_back(image);
    }
}

}  // namespace

std::string MSInstallPrefix()
{
    struct stat info;
    std::string rootless = std::string(MSRootlessPrefix) + MSLibraryFolder;
    return NSDeviceStat(rootless, info) == 0 && S_ISDIR(info.st_mode) ? MSRootlessPrefix : "";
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
