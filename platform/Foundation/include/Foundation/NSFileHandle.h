// Files opened for reading by device path. A handle never waits: it is opened
// non-blocking, and a read ends at the end of the file or when nothing more is there
// at once (a FIFO, a terminal). It closes its file when it goes, if not before.
#pragma once

#include <objc/runtime.h>

class OBJC_EXPORT NSFileHandle : public NSObject {
public:
    int fileDescriptor = -1;
    ~NSFileHandle() override;
};
