#include "FoundationInternal.h"

#include <Foundation/NSData.h>
#include <Foundation/NSFileHandle.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSString.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Reads are made in pieces of at most this many bytes, so that a large length asks
// for no more memory than the file has.
constexpr std::size_t readPiece = 64 * 1024;

id NSFileHandle_fileHandleForReadingAtPath(id self, SEL, id path)
{
    auto* devicePath = objc_cast<NSString>(path);
    if (!devicePath)
        return nullptr;
    return foundation::guarded<id>(nullptr, [&]() -> id {
        int fd = NSDeviceOpen(devicePath->value, NSDeviceReadFlags);
        if (fd < 0)
            return nullptr;
        auto* handle = objc_cast<NSFileHandle>(class_createInstance(static_cast<Class>(self)));
        if (!handle) {
            ::close(fd);
            return nullptr;
        }
        handle->fileDescriptor = fd;
        return objc_autorelease(handle);
    });
}

ssize_t readSome(int fd, void* buffer, std::size_t size)
{
    ssize_t n;
    do
        n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Up to `length` bytes from the current position: fewer at the end of the file, and
// none from what cannot be read (a directory, a closed handle). A short read is the
// end of a file (or all that a FIFO has at once).
id NSFileHandle_readDataOfLength(id self, SEL, NSUInteger length)
{
    auto* handle = static_cast<NSFileHandle*>(self);
    return foundation::guarded<id>(nullptr, [&]() -> id {
        std::vector<std::uint8_t> bytes;
        // The common small read (a settings file) goes through the stack in one call.
        std::uint8_t small[2 * 4096];
        if (handle->fileDescriptor >= 0 && length <= sizeof small) {
            ssize_t n = readSome(handle->fileDescriptor, small, length);
            if (n > 0)
                bytes.assign(small, small + n);
            return NSData::make(std::move(bytes)).autorelease();
        }
        while (handle->fileDescriptor >= 0 && bytes.size() < length) {
            std::size_t want = std::min<std::size_t>(length - bytes.size(), readPiece);
            std::size_t have = bytes.size();
            bytes.resize(have + want);
            ssize_t n = readSome(handle->fileDescriptor, bytes.data() + have, want);
            bytes.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n < static_cast<ssize_t>(want))
                break;
        }
        return NSData::make(std::move(bytes)).autorelease();
    });
}

id NSFileHandle_readDataToEndOfFile(id self, SEL)
{
    return NSFileHandle_readDataOfLength(self, nullptr, ~NSUInteger(0));
}

void NSFileHandle_closeFile(id self, SEL)
{
    auto* handle = static_cast<NSFileHandle*>(self);
    if (handle->fileDescriptor >= 0)
        ::close(handle->fileDescriptor);
    handle->fileDescriptor = -1;
}

int NSFileHandle_fileDescriptor(id self, SEL)
{
    return static_cast<NSFileHandle*>(self)->fileDescriptor;
}

}  // namespace

NSFileHandle::~NSFileHandle()
{
    if (fileDescriptor >= 0)
        ::close(fileDescriptor);
}

void foundation::registerFileHandleClasses()
{
    Class cls = objc_registerClass("NSFileHandle", objc_getClass("NSObject"), objc_makeInstance<NSFileHandle>);
    class_addMethod(cls, SELECTOR("readDataOfLength:"), NSFileHandle_readDataOfLength);
    class_addMethod(cls, SELECTOR("readDataToEndOfFile"), NSFileHandle_readDataToEndOfFile);
    class_addMethod(cls, SELECTOR("closeFile"), NSFileHandle_closeFile);
    class_addMethod(cls, SELECTOR("fileDescriptor"), NSFileHandle_fileDescriptor);
    class_addMethod(object_getClass(cls), SELECTOR("fileHandleForReadingAtPath:"),
                    NSFileHandle_fileHandleForReadingAtPath);
}
