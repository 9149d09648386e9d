#include "LoadCommands.h"

#include <algorithm>

namespace qkld {

using namespace macho;

namespace {

template <class T>
void put(std::uint8_t* at, const T& value, const std::string& text = "")
{
    std::memcpy(at, &value, sizeof value);
    std::memcpy(at + sizeof value, text.data(), text.size());
}

template <std::size_t N>
void name(char (&field)[N], const std::string& text)
{
    std::memcpy(field, text.c_str(), std::min(text.size(), N));
}

// A command and a string after it, padded to a word.
std::uint32_t withString(std::size_t command, const std::string& text)
{
    return alignUp(std::uint32_t(command + text.size() + 1), 4);
}

}  // namespace

std::uint32_t SegmentCommand::size() const
{
    return std::uint32_t(sizeof(segment_command) + layout_.segments[segment_].sections.size() * sizeof(section));
}

void SegmentCommand::writeTo(std::uint8_t* at) const
{
    const Segment& s = layout_.segments[segment_];
    segment_command c{LC_SEGMENT, size(), {}, s.vmaddr, s.vmsize, s.fileoff, s.filesize, s.prot, s.prot,
                      std::uint32_t(s.sections.size()), 0};
    name(c.segname, s.name);
    put(at, c);
    at += sizeof c;
    for (std::size_t i : s.sections) {
        const OutputSection& o = layout_.sections[i];
        section h{{}, {}, o.addr, o.size, 0, o.align, 0, 0, o.flags, o.firstIndirect, o.stubSize};
        name(h.sectname, o.name);
        name(h.segname, o.segment);
        if ((o.flags & SECTION_TYPE) != S_ZEROFILL)
            h.offset = o.addr - s.vmaddr + s.fileoff;
        put(at, h);
        at += sizeof h;
    }
}

std::uint32_t DylibCommand::size() const { return withString(sizeof(dylib_command), name_); }

void DylibCommand::writeTo(std::uint8_t* at) const
{
    put(at, dylib_command{cmd_, size(), {{sizeof(dylib_command)}, 2, current_, compatibility_}}, name_);
}

std::uint32_t DylinkerCommand::size() const { return withString(sizeof(dylinker_command), path_); }

void DylinkerCommand::writeTo(std::uint8_t* at) const
{
    put(at, dylinker_command{LC_LOAD_DYLINKER, size(), {sizeof(dylinker_command)}}, path_);
}

std::uint32_t DyldInfoCommand::size() const { return sizeof(dyld_info_command); }

void DyldInfoCommand::writeTo(std::uint8_t* at) const
{
    const LinkEdit& l = linkEdit_;
    put(at, dyld_info_command{LC_DYLD_INFO_ONLY, size(), l.rebase.offset, l.rebase.size(), l.bind.offset,
                              l.bind.size(), 0, 0, 0, 0, l.exports.offset, l.exports.size()});
}

std::uint32_t SymtabCommand::size() const { return sizeof(symtab_command); }

void SymtabCommand::writeTo(std::uint8_t* at) const
{
    const LinkEdit& l = linkEdit_;
    put(at, symtab_command{LC_SYMTAB, size(), l.symbols.offset, l.symbols.total(), l.strings.offset, l.strings.size()});
}

std::uint32_t DysymtabCommand::size() const { return sizeof(dysymtab_command); }

void DysymtabCommand::writeTo(std::uint8_t* at) const
{
    const SymbolTable& symbols = linkEdit_.symbols;
    dysymtab_command dy{};
    dy.cmd = LC_DYSYMTAB;
    dy.cmdsize = size();
    dy.nlocalsym = symbols.count(SymbolTable::kLocal);
    dy.iextdefsym = symbols.count(SymbolTable::kLocal);
    dy.nextdefsym = symbols.count(SymbolTable::kExternal);
    dy.iundefsym = dy.iextdefsym + dy.nextdefsym;
    dy.nundefsym = symbols.count(SymbolTable::kUndefined);
    dy.indirectsymoff = linkEdit_.indirect.offset;
    dy.nindirectsyms = linkEdit_.indirect.count();
    put(at, dy);
}

std::uint32_t UuidCommand::size() const { return sizeof(uuid_command); }

void UuidCommand::writeTo(std::uint8_t* at) const { put(at, uuid_command{LC_UUID, size(), {}}); }

// A hash of the whole file with the UUID zero: the same inputs give the same UUID.
void UuidCommand::fill(std::uint8_t* command, const Bytes& file)
{
    std::uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
    for (std::uint8_t b : file) {
        h1 = (h1 ^ b) * 0x100000001b3ull;
        h2 = (h2 ^ b) * 0x100000001b3ull + (h2 >> 29);
    }
    std::uint8_t uuid[16];
    std::memcpy(uuid, &h1, 8);
    std::memcpy(uuid + 8, &h2, 8);
    uuid[6] = std::uint8_t((uuid[6] & 0x0f) | 0x30);
    uuid[8] = std::uint8_t((uuid[8] & 0x3f) | 0x80);
    std::memcpy(command + offsetof(uuid_command, uuid), uuid, sizeof uuid);
}

std::uint32_t VersionMinCommand::size() const { return sizeof(version_min_command); }

void VersionMinCommand::writeTo(std::uint8_t* at) const
{
    put(at, version_min_command{LC_VERSION_MIN_IPHONEOS, size(), version_, version_});
}

std::uint32_t MainCommand::size() const { return sizeof(entry_point_command); }

void MainCommand::writeTo(std::uint8_t* at) const { put(at, entry_point_command{LC_MAIN, size(), entry_(), 0}); }

std::uint32_t LinkEditDataCommand::size() const { return sizeof(linkedit_data_command); }

void LinkEditDataCommand::writeTo(std::uint8_t* at) const
{
    put(at, linkedit_data_command{cmd_, size(), chunk_.offset, chunk_.size()});
}

void LoadCommands::add(std::unique_ptr<LoadCommand> command) { commands_.push_back(std::move(command)); }

std::uint32_t LoadCommands::headerSize() const
{
    std::uint32_t size = sizeof(mach_header);
    for (const auto& command : commands_)
        size += command->size();
    return size;
}

void LoadCommands::writeTo(Bytes& file, const HeaderFields& fields) const
{
    std::uint32_t at = sizeof(mach_header);
    std::uint32_t uuid = 0;
    for (const auto& command : commands_) {
        if (dynamic_cast<const UuidCommand*>(command.get()))
            uuid = at;
        command->writeTo(file.data() + at);
        at += command->size();
    }
    mach_header h{MH_MAGIC, std::int32_t(fields.cputype), fields.cpusubtype, fields.filetype, std::uint32_t(commands_.size()),
                  at - std::uint32_t(sizeof(mach_header)), fields.flags};
    put(file.data(), h);
    if (uuid)
        UuidCommand::fill(file.data() + uuid, file);
}

}  // namespace qkld
