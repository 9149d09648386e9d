// Property lists: reading every form the platform reads (XML, binary "bplist00" and
// the old text form), and writing the XML form, atomically when asked.
//
// Strings, integers (signed and unsigned 64-bit), reals, booleans, dates, data,
// arrays and dictionaries map to NSString, NSNumber, NSDate, NSData, NSArray and
// NSDictionary; a binary UID reads as the dictionary {"CF$UID": n}. The old text
// form has only strings, data, arrays and dictionaries.
#pragma once

#include <objc/runtime.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum class NSPropertyListFormat { XML, Binary, OpenStep };

// The class NSPropertyListSerialization reads every form and writes the XML one:
//   +propertyListWithData:options:format:error: (options: the mutability below; the
//   format, when asked for, is one of the three below; error: always left as none),
//   +dataWithPropertyList:format:options:error: (XML only; none otherwise).
inline constexpr NSUInteger NSPropertyListImmutable = 0;
inline constexpr NSUInteger NSPropertyListMutableContainers = 1;
inline constexpr NSUInteger NSPropertyListMutableContainersAndLeaves = 2;  // as containers: no mutable strings
inline constexpr NSUInteger NSPropertyListOpenStepFormat = 1;
inline constexpr NSUInteger NSPropertyListXMLFormat_v1_0 = 100;
inline constexpr NSUInteger NSPropertyListBinaryFormat_v1_0 = 200;

struct NSPropertyListReadResult {
    Ref<NSObject> object;  // none on failure
    NSPropertyListFormat format = NSPropertyListFormat::XML;
    std::string error;  // why it failed, with the byte offset where that helps

    explicit operator bool() const { return static_cast<bool>(object); }
};

// Files larger than this are refused without being read.
inline constexpr std::size_t NSPropertyListMaxFileSize = 16u << 20;
// Arrays and dictionaries nested deeper than this are refused, reading or writing.
inline constexpr int NSPropertyListMaxDepth = 256;

OBJC_EXPORT NSPropertyListReadResult NSPropertyListFromData(std::string_view bytes) noexcept;
// Reads a host path, without ever waiting: what cannot be read from its start at
// once (a FIFO, a terminal, a socket, a directory) is refused, and anything longer
// than a few kilobytes must be a regular file within the size limit to be read on.
OBJC_EXPORT NSPropertyListReadResult NSPropertyListFromFile(const std::string& hostPath) noexcept;
// The same under a caller's own, smaller limit: a file longer than `maxSize` bytes
// (capped at NSPropertyListMaxFileSize) is refused before any of it is parsed. A file
// that fits the first read is told from one over the limit by that read alone, with
// no further system call.
OBJC_EXPORT NSPropertyListReadResult NSPropertyListFromFile(const std::string& hostPath, std::size_t maxSize) noexcept;
// The same for a device path, opened inside the device root (see NSDeviceOpen).
OBJC_EXPORT NSPropertyListReadResult NSPropertyListFromDeviceFile(std::string_view devicePath) noexcept;

// The XML form of a property list; none when it holds something that is not a
// property-list object, nests too deeply, or would make a file too large to read.
OBJC_EXPORT std::optional<std::string> NSPropertyListXMLData(id plist) noexcept;

// Writes the bytes to a host path. Atomically: through a new file beside it that is
// renamed over it, so that a reader sees the old file or the new one, whole; on
// failure the old file is left as it was and no temporary file remains. The new
// file gets the permissions 0666 less the process's umask.
//
// The new file has no name until just before the rename (an O_TMPFILE file), or,
// where the file system refuses unnamed files, a name ".NAME.tmp.XXXXXX" that its
// writer holds locked. A writer killed on the way leaves at most such a file, which
// the next atomic write of the same path removes once its lock is free. Setting
// QKT_ATOMIC_WRITE_NAMED=1 in the environment takes the named way everywhere.
OBJC_EXPORT bool NSWriteFile(const std::string& hostPath, std::string_view bytes, bool atomically) noexcept;
// The same for a device path, inside the device root (see NSDeviceOpen). Atomically,
// a symbolic link as the last component is replaced by the file, not written through.
OBJC_EXPORT bool NSWriteDeviceFile(std::string_view devicePath, std::string_view bytes, bool atomically) noexcept;
