#include "FoundationInternal.h"

#include <Foundation/NSFileManager.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSString.h>

#include <sys/stat.h>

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
    return foundation::guarded(false, [&] {
        struct stat status {};
        return NSDeviceStat(devicePath, status) == 0;
    });
}
