// A text stub (.tbd, version 4) of a system library: its install name, versions, and
// the symbols it exports for one target ("armv7-ios").
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qkld {

struct TextStub {
    std::string installName;
    std::uint32_t currentVersion = 0x10000;
    std::uint32_t compatibilityVersion = 0x10000;
    std::set<std::string> symbols;

    // Every library the file describes, with the exports for `target`.
    static std::vector<TextStub> read(const std::string& path, const std::string& target);
};

// "1197.1.1" as Mach-O packs a version (xxxx.yy.zz); none when it is not one.
bool parseVersion(const std::string& text, std::uint32_t* packed);

}  // namespace qkld
