// File-system questions about device paths.
#pragma once

#include <objc/runtime.h>

#include <string_view>

class OBJC_EXPORT NSFileManager : public NSObject {
public:
    static NSFileManager* defaultManager();
    // True for any file-system object at the device path, following symbolic links.
    bool fileExistsAtPath(std::string_view devicePath) const;
};
