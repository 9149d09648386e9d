#include "DyldInfo.h"

#include <dyld/MachOFormat.h>

#include <algorithm>
#include <map>
#include <memory>

namespace qkld {

void appendUleb(Bytes& out, std::uint64_t value)
{
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        out.push_back(value ? byte | 0x80 : byte);
    } while (value);
}

void appendSleb(Bytes& out, std::int64_t value)
{
    bool more = true;
    while (more) {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        more = !((value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40)));
        out.push_back(more ? byte | 0x80 : byte);
    }
}

void padToPointer(Bytes& bytes)
{
    while (bytes.size() % 4)
        bytes.push_back(0);
}

Bytes rebaseOpcodes(std::vector<Fixup> places)
{
    std::sort(places.begin(), places.end(),
              [](const Fixup& a, const Fixup& b) { return std::tie(a.segment, a.offset) < std::tie(b.segment, b.offset); });
    Bytes out;
    if (places.empty())
        return out;
    out.push_back(macho::REBASE_OPCODE_SET_TYPE_IMM | macho::REBASE_TYPE_POINTER);
    for (const Fixup& place : places) {
        out.push_back(std::uint8_t(macho::REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | place.segment));
        appendUleb(out, place.offset);
        out.push_back(macho::REBASE_OPCODE_DO_REBASE_IMM_TIMES | 1);
    }
    out.push_back(macho::REBASE_OPCODE_DONE);
    padToPointer(out);
    return out;
}

Bytes bindOpcodes(std::vector<Bind> binds)
{
    std::sort(binds.begin(), binds.end(), [](const Bind& a, const Bind& b) {
        return std::tie(a.library, a.symbol, a.place.segment, a.place.offset) <
               std::tie(b.library, b.symbol, b.place.segment, b.place.offset);
    });
    Bytes out;
    if (binds.empty())
        return out;
    out.push_back(macho::BIND_OPCODE_SET_TYPE_IMM | macho::BIND_TYPE_POINTER);
    std::uint32_t library = 0;
    std::string symbol;
    std::int32_t addend = 0;
    for (const Bind& bind : binds) {
        if (bind.library != library) {
            library = bind.library;
            if (library <= macho::BIND_IMMEDIATE_MASK) {
                out.push_back(std::uint8_t(macho::BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | library));
            } else {
                out.push_back(macho::BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB);
                appendUleb(out, library);
            }
        }
        if (bind.symbol != symbol) {
            symbol = bind.symbol;
            out.push_back(macho::BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM);
            out.insert(out.end(), symbol.begin(), symbol.end());
            out.push_back(0);
        }
        if (bind.addend != addend) {
            addend = bind.addend;
            out.push_back(macho::BIND_OPCODE_SET_ADDEND_SLEB);
            appendSleb(out, addend);
        }
        out.push_back(std::uint8_t(macho::BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | bind.place.segment));
        appendUleb(out, bind.place.offset);
        out.push_back(macho::BIND_OPCODE_DO_BIND);
    }
    out.push_back(macho::BIND_OPCODE_DONE);
    padToPointer(out);
    return out;
}

namespace {

struct TrieNode {
    std::map<std::string, std::unique_ptr<TrieNode>> edges;
    bool terminal = false;
    std::uint32_t address = 0;
    std::uint32_t offset = 0;
};

void insert(TrieNode& node, const std::string& name, std::uint32_t address)
{
    if (name.empty()) {
        node.terminal = true;
        node.address = address;
        return;
    }
    for (auto& [label, child] : node.edges) {
        std::size_t common = 0;
        while (common < label.size() && common < name.size() && label[common] == name[common])
            ++common;
        if (common == 0)
            continue;
        if (common < label.size()) {  // split the edge at the shared prefix
            auto middle = std::make_unique<TrieNode>();
            middle->edges[label.substr(common)] = std::move(child);
            std::string prefix = label.substr(0, common);
            node.edges.erase(label);
            TrieNode& inserted = *(node.edges[prefix] = std::move(middle));
            insert(inserted, name.substr(common), address);
            return;
        }
        insert(*child, name.substr(common), address);
        return;
    }
    auto leaf = std::make_unique<TrieNode>();
    insert(*leaf, "", address);
    node.edges[name] = std::move(leaf);
}

Bytes terminalInfo(const TrieNode& node)
{
    Bytes info;
    if (node.terminal) {
        appendUleb(info, macho::EXPORT_SYMBOL_FLAGS_KIND_REGULAR);
        appendUleb(info, node.address);
    }
    return info;
}

std::size_t ulebSize(std::uint64_t value)
{
    Bytes b;
    appendUleb(b, value);
    return b.size();
}

void collect(TrieNode& node, std::vector<TrieNode*>& order)
{
    order.push_back(&node);
    for (auto& [label, child] : node.edges)
        collect(*child, order);
}

// One node's bytes once every node's offset is known.
Bytes nodeBytes(const TrieNode& node)
{
    Bytes out, info = terminalInfo(node);
    appendUleb(out, info.size());
    out.insert(out.end(), info.begin(), info.end());
    out.push_back(std::uint8_t(node.edges.size()));
    for (const auto& [label, child] : node.edges) {
        out.insert(out.end(), label.begin(), label.end());
        out.push_back(0);
        appendUleb(out, child->offset);
    }
    return out;
}

}  // namespace

Bytes exportTrie(std::vector<Export> exports)
{
    if (exports.empty())
        return {};
    TrieNode root;
    for (const Export& e : exports)
        insert(root, e.name, e.address);
    std::vector<TrieNode*> order;
    collect(root, order);
    // Offsets and their ULEB sizes depend on each other: settle them by repetition.
    for (bool moved = true; moved;) {
        moved = false;
        std::uint32_t offset = 0;
        for (TrieNode* node : order) {
            if (node->offset != offset)
                moved = true;
            node->offset = offset;
            Bytes info = terminalInfo(*node);
            std::size_t size = ulebSize(info.size()) + info.size() + 1;
            for (const auto& [label, child] : node->edges)
                size += label.size() + 1 + ulebSize(child->offset);
            offset += std::uint32_t(size);
        }
    }
    Bytes out;
    for (TrieNode* node : order) {
        Bytes b = nodeBytes(*node);
        out.insert(out.end(), b.begin(), b.end());
    }
    padToPointer(out);
    return out;
}

Bytes functionStarts(std::vector<std::uint32_t> offsets)
{
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    Bytes out;
    std::uint32_t last = 0;
    for (std::uint32_t offset : offsets) {
        if (offset == last)
            continue;
        appendUleb(out, offset - last);
        last = offset;
    }
    out.push_back(0);
    padToPointer(out);
    return out;
}

}  // namespace qkld
