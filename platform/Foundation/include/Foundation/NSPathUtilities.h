// Where device paths live on the host: every absolute path of the device is mapped
// under one device root, $QKT_DEVICE_ROOT, or when that is unset or empty, a
// per-user default: $XDG_DATA_HOME/quartzkeytints/device, else
// $HOME/.local/share/quartzkeytints/device.
#pragma once

#include <objc/runtime.h>

#include <string>
#include <string_view>

// Read afresh at every call, so that a change of the environment takes effect.
OBJC_EXPORT std::string NSDeviceRoot();
OBJC_EXPORT std::string NSDevicePath(std::string_view devicePath);
