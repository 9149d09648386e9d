// File-system questions about device paths.
#pragma once

#include <objc/runtime.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class OBJC_EXPORT NSFileManager : public NSObject {
public:
    static NSFileManager* defaultManager();
    // True for any file-system object at the device path, following symbolic links; a
    // read of the path that follows at once takes the file found (NSDeviceExists).
    bool fileExistsAtPath(std::string_view devicePath) const;
    // The names in the folder at the device path, in no order and without `.` and `..`,
    // the folder opened inside the device root (a link to it followed there); none,
    // with errno set, when it cannot be read.
    std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(std::string_view devicePath) const;
};
