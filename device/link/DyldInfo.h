// The dynamic loader's information in __LINKEDIT: rebase and bind opcodes, the export
// trie, function starts, each encoded from a plain list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qkld {

using Bytes = std::vector<std::uint8_t>;

void appendUleb(Bytes& out, std::uint64_t value);
void appendSleb(Bytes& out, std::int64_t value);

struct Fixup {
    std::uint32_t segment = 0;  // the segment's index among the load commands
    std::uint32_t offset = 0;   // from the segment's start
};

struct Bind {
    Fixup place;
    std::uint32_t library = 0;  // 1-based ordinal
    std::string symbol;
    std::int32_t addend = 0;
};

struct Export {
    std::string name;
    std::uint32_t address = 0;  // from the image's start, with the Thumb bit
};

Bytes rebaseOpcodes(std::vector<Fixup> places);
Bytes bindOpcodes(std::vector<Bind> binds);
Bytes exportTrie(std::vector<Export> exports);
Bytes functionStarts(std::vector<std::uint32_t> offsets);

// Pads to a multiple of the pointer size, as dyld expects of each stream.
void padToPointer(Bytes& bytes);

}  // namespace qkld
