// Where device paths live on the host: every absolute path of the device is mapped
// under one device root, $QKT_DEVICE_ROOT, or when that is unset or empty, a
// per-user default: $XDG_DATA_HOME/quartzkeytints/device, else
// $HOME/.local/share/quartzkeytints/device.
#pragma once

#include <objc/runtime.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// Read afresh at every call, so that a change of the environment takes effect. The
// calls that open device files keep the root's folder open from one call to the next,
// and open it again once the variables name another folder, or the folder at the
// root's path was removed and made anew. A root folder moved away while the process
// runs stays its root, as a process's working folder does.
OBJC_EXPORT std::string NSDeviceRoot();
// The device's processor, from $QKT_DEVICE_CPU: "armv7", "armv7s", "arm64e" (an A12 phone
// or later, whose system processes check signed pointers), else "arm64".
OBJC_EXPORT std::string NSDeviceProcessor();
// The device path under the root as text, for the host's own tools that take a path
// (dpkg, the device tool's install); files that the device's code names are opened
// with the calls below.
OBJC_EXPORT std::string NSDevicePath(std::string_view devicePath);

// Device files open inside the device root as on the phone, where the root is `/`:
// `..` of the root is the root, and symbolic links, absolute ones too, resolve inside
// it (Linux's openat2 with RESOLVE_IN_ROOT), so no device path reaches a host file
// outside the root. A relative device path is taken from the root. Where the kernel
// has no openat2 (before Linux 5.6), nothing is opened rather than anything outside
// the root: every call fails with ENOSYS, and the first one says so on standard error.

// The flags a device file is opened with to be read: non-blocking, so that opening a
// FIFO does not wait for a writer, and never the process's controlling terminal.
constexpr int NSDeviceReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Opens as open(2) does; -1 with errno on failure.
OBJC_EXPORT int NSDeviceOpen(std::string_view devicePath, int flags, mode_t mode = 0) noexcept;
// Whether anything stands at the device path, every link followed. What it finds it
// opens with NSDeviceReadFlags (only what cannot be opened so is looked up alone), and
// keeps for this thread's next device call: when that call opens the same path with
// NSDeviceReadFlags within a millisecond, it is given the descriptor instead of a
// second lookup; any other call closes it. A test followed by a read so reads the
// file that the test found, as one open and a later read would.
OBJC_EXPORT bool NSDeviceExists(std::string_view devicePath) noexcept;
// stat(2) of a device path, or lstat(2) when `followLinks` is false; -1 with errno.
OBJC_EXPORT int NSDeviceStat(std::string_view devicePath, struct stat& status, bool followLinks = true) noexcept;
// mkdir -p of a device path inside the root: 0 when the folder stands there after,
// else -1 with errno.
OBJC_EXPORT int NSDeviceCreateDirectories(std::string_view devicePath, mode_t mode = 0755) noexcept;
// A file to be loaded or run is opened with NSDeviceFile (NSDeviceFile.h), and used by
// that descriptor.
