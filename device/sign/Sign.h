// Ad-hoc signing of the phone's Mach-O files: 32-bit ARM (armv7, armv7s) and arm64,
// thin or universal (every slice signed). Each signature holds a code directory with
// SHA-1 page hashes (what iOS 7 to 10 check) and a SHA-256 alternate code directory
// (what later systems check), both over 4 KiB pages, an empty requirements set and no
// entitlements.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qksign {

struct SignError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SignOptions {
    std::string identifier;                              // the bundle identifier or the library's name
    std::optional<std::vector<std::uint8_t>> infoPlist;  // an app's Info.plist, bound in its special slot
};

// The file signed anew: a thin 32-bit ARM or arm64 Mach-O file whose link left a code
// signature command (its old signature, whatever it held, is replaced), or a universal
// file of such slices, laid out again with each slice at its alignment.
std::vector<std::uint8_t> sign(const std::vector<std::uint8_t>& file, const SignOptions& options);

// One thin file, as sign() signs each.
std::vector<std::uint8_t> signThin(std::vector<std::uint8_t> file, const SignOptions& options);

}  // namespace qksign
