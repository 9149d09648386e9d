#include "FoundationInternal.h"

#include <Foundation/NSFileManager.h>
#include <Foundation/NSOwnedDescriptor.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSString.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

id NSFileManager_defaultManager(id, SEL)
{
    return NSFileManager::defaultManager();
}

BOOL NSFileManager_fileExistsAtPath(id self, SEL, id path)
{
    auto* string = objc_cast<NSString>(path);
    return string && static_cast<NSFileManager*>(self)->fileExistsAtPath(string->value);
}

}  // namespace

void foundation::registerFileManagerClasses()
{
    Class cls = objc_registerClass("NSFileManager", objc_getClass("NSObject"), objc_makeInstance<NSFileManager>);
    class_addMethod(cls, SELECTOR("fileExistsAtPath:"), NSFileManager_fileExistsAtPath);
    class_addMethod(object_getClass(cls), SELECTOR("defaultManager"), NSFileManager_defaultManager);
}

NSFileManager* NSFileManager::defaultManager()
{
    static NSFileManager* manager = [] {
        auto* made = static_cast<NSFileManager*>(class_createInstance(objc_getClass("NSFileManager")));
        made->immortal = true;
        return made;
    }();
    return manager;
}

bool NSFileManager::fileExistsAtPath(std::string_view devicePath) const
{
    return NSDeviceExists(devicePath);
}

std::optional<std::vector<std::string>> NSFileManager::contentsOfDirectoryAtPath(std::string_view devicePath) const
{
    NSOwnedDescriptor fd(NSDeviceOpen(devicePath, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    DIR* folder = fd ? ::fdopendir(fd.get()) : nullptr;
    if (!folder)
        return std::nullopt;
    fd.release();  // the folder stream's now
    std::optional<std::vector<std::string>> names = foundation::guarded(std::optional<std::vector<std::string>>{}, [&] {
        std::vector<std::string> found;
        while (dirent* entry = ::readdir(folder))
            if (std::string_view name = entry->d_name; name != "." && name != "..")
                found.emplace_back(name);
        return std::optional(std::move(found));
    });
    ::closedir(folder);
    if (!names)
        errno = ENOMEM;
    return names;
}
