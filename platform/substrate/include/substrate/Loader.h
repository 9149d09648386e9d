// Injection of libraries into device programs at start-up.
#pragma once

#include <objc/runtime.h>

#include <string>
#include <vector>

// The device folder scanned for NAME.dylib files and their NAME.plist filters, on a
// rootful device.
inline constexpr const char* MSLibraryFolder = "/Library/MobileSubstrate/DynamicLibraries";
// Where a rootless device keeps everything its packages install: its libraries folder
// is MSRootlessPrefix + MSLibraryFolder, its applications MSRootlessPrefix +
// "/Applications".
inline constexpr const char* MSRootlessPrefix = "/var/jb";

// "" on a rootful device, MSRootlessPrefix on a rootless one: a device is rootless
// when its libraries folder stands under MSRootlessPrefix.
OBJC_EXPORT std::string MSInstallPrefix();
// The libraries folder of this device, as a device path.
OBJC_EXPORT std::string MSLibraryFolderPath();

// Every device program calls this first, once its frameworks are loaded: it loads, in
// name order, each library whose filter matches the process (a bundle it has loaded,
// or its executable's name). A library without a filter, with a filter that does not
// parse, or that fails to load is skipped with one log line. Later calls do nothing.
OBJC_EXPORT void MSInitialize();

// What a library's filter (NAME.plist, a dictionary whose "Filter" dictionary lists
// "Bundles" and "Executables") says about this process.
enum class MSFilterMatch { Matches, DoesNotMatch, Missing, Unreadable };
// Reads the filter at a device path, whatever stands there, and matches it against the
// bundles this process has loaded and its executable's name.
OBJC_EXPORT MSFilterMatch MSMatchFilter(const std::string& devicePath) noexcept;

// Base names of the libraries loaded, in load order.
OBJC_EXPORT std::vector<std::string> MSCopyLoadedImages();
