// The processor of the device root. A root keeps the one it was made with in a small
// file beside its dpkg database (var/lib/processor, found inside the root), written
// when the database is made; a root made before roots kept one is an arm64 device.
// The device's programs learn it from QKT_DEVICE_CPU.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

inline constexpr const char* deviceCpuVariable = "QKT_DEVICE_CPU";
inline constexpr const char* defaultDeviceCpu = "arm64";

bool isDeviceCpu(std::string_view name);

// The processor the root keeps; none for a root that is not a device yet.
std::optional<std::string> storedDeviceCpu();

// Settles the processor of the programs the tool starts on the root, in
// QKT_DEVICE_CPU: the one the root keeps, else `requested`, else arm64. False, having
// said why on standard error, when the root keeps another than `requested`.
bool selectDeviceCpu(const std::optional<std::string>& requested);

// The processor selected for this tool's programs.
std::string selectedDeviceCpu();

// Keeps the selected processor in a root whose dpkg database is being made; false,
// having said why, when it cannot be written.
bool storeDeviceCpu();
// Takes it away again, when making the database failed.
void forgetDeviceCpu();

}  // namespace sim
