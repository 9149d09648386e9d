// Links 32-bit ARM relocatable objects into a dynamic library or a position-independent
// program for the phone. Imports are bound at load through one pointer each (no lazy
// binding); a call to an import goes through a stub of the caller's instruction set.
#pragma once

#include "ObjectFile.h"
#include "TextStub.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qkld {

struct LinkOptions {
    std::string arch = "armv7";  // armv7 or armv7s
    bool dylib = false;
    std::string output;
    std::string installName;
    std::uint32_t currentVersion = 0x10000;
    std::uint32_t compatibilityVersion = 0x10000;
    std::vector<std::string> exportedSymbols;  // empty: a library exports every global
    std::uint32_t iosVersionMin = 0x70000;
    std::string entry = "_main";
    std::vector<std::string> inputs;  // objects, archives and text stubs
};

// Writes the output file; a LinkError names what stops the link, and then nothing
// is written.
void link(const LinkOptions& options);

}  // namespace qkld
