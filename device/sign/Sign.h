// Ad-hoc signing of a thin arm64 Mach-O file: a code directory with SHA-1 page hashes
// (what iOS 7 to 10 check) and a SHA-256 alternate code directory (what later systems
// check), an empty requirements set, no entitlements.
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

// The file signed anew. The input must be a 64-bit arm64 Mach-O file whose link left
// a code signature command (its old signature, whatever it held, is replaced).
std::vector<std::uint8_t> sign(std::vector<std::uint8_t> file, const SignOptions& options);

}  // namespace qksign
