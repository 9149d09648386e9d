#include "ObjectFile.h"

#include <dyld/MachOReader.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qkld {
namespace {

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw LinkError(path + ": cannot be read");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A Mach-O structure's name field, without its padding.
std::string fixedName(const char (&field)[16]) { return std::string(field, strnlen(field, 16)); }

std::vector<std::uint8_t> copy(const macho::FileBytes& bytes) { return {bytes.data(), bytes.data() + bytes.size()}; }

void readSegment(const macho::FileBytes& file, const macho::LoadCommand& command, ObjectFile& object)
{
    const auto segment = command.segment<macho::segment_command>();
    for (const macho::section& s : segment.sections) {
        InputSection section;
        section.segment = fixedName(s.segname);
        section.name = fixedName(s.sectname);
        section.addr = s.addr;
        section.size = s.size;
        section.align = s.align;
        section.flags = s.flags;
        section.firstIndirect = s.reserved1;
        const std::string place = "section " + section.segment + "," + section.name;
        if (section.align > 15)
            command.refuse(place + " asks for an alignment above 32 KiB");
        if (!section.zeroFill())
            section.bytes = copy(command.refersTo(file, s.offset, s.size, place + " lies outside the file"));
        if (s.nreloc) {  // without relocations, their offset may be anything
            const macho::FileBytes relocations = command.refersTo(
                file, s.reloff, std::uint64_t{s.nreloc} * sizeof(macho::relocation_info),
                "the relocations of " + place + " lie outside the file");
            for (std::uint32_t k = 0; k < s.nreloc; ++k)
                section.relocations.push_back(relocations.read<macho::relocation_info>(
                    std::uint64_t{k} * sizeof(macho::relocation_info), "a relocation"));
        }
        object.sections.push_back(std::move(section));
    }
}

void readSymbols(const macho::FileBytes& file, const macho::LoadCommand& command, ObjectFile& object)
{
    const auto symtab = command.as<macho::symtab_command>("its symbol table command is too short");
    const macho::FileBytes strings =
        command.refersTo(file, symtab.stroff, symtab.strsize, "its string table lies outside the file");
    const macho::FileBytes symbols = command.refersTo(
        file, symtab.symoff, std::uint64_t{symtab.nsyms} * sizeof(macho::nlist), "its symbols lie outside the file");
    for (std::uint32_t i = 0; i < symtab.nsyms; ++i) {
        const std::uint64_t at = std::uint64_t{i} * sizeof(macho::nlist);
        const auto n = symbols.read<macho::nlist>(at, "a symbol");
        if (n.n_strx >= symtab.strsize && n.n_strx != 0)
            symbols.refuse(at, "a symbol's name lies outside the string table");
        std::string name;
        if (n.n_strx < symtab.strsize) {
            const char* start = reinterpret_cast<const char*>(strings.data() + n.n_strx);
            name.assign(start, strnlen(start, symtab.strsize - n.n_strx));
        }
        InputSymbol symbol{std::move(name), n.n_type, n.n_sect, n.n_desc, n.n_value};
        if (symbol.defined() && (symbol.sect == 0 || symbol.sect > object.sections.size()))
            symbols.refuse(at, "symbol " + symbol.name + " names no section");
        object.symbols.push_back(std::move(symbol));
    }
}

void readDynamicSymbols(const macho::FileBytes& file, const macho::LoadCommand& command, ObjectFile& object)
{
    const auto dysymtab = command.as<macho::dysymtab_command>("its dynamic symbol table command is too short");
    const macho::FileBytes indirect =
        command.refersTo(file, dysymtab.indirectsymoff, std::uint64_t{dysymtab.nindirectsyms} * 4,
                         "its indirect symbols lie outside the file");
    for (std::uint32_t i = 0; i < dysymtab.nindirectsyms; ++i)
        object.indirectSymbols.push_back(indirect.read<std::uint32_t>(std::uint64_t{i} * 4, "an indirect symbol"));
}

void readDataInCode(const macho::FileBytes& file, const macho::LoadCommand& command, ObjectFile& object)
{
    const auto data = command.as<macho::linkedit_data_command>("its data-in-code command is too short");
    const macho::FileBytes entries =
        command.refersTo(file, data.dataoff, data.datasize, "its data in code lies outside the file");
    constexpr std::uint32_t kEntry = sizeof(macho::data_in_code_entry);
    for (std::uint32_t i = 0; i + kEntry <= data.datasize; i += kEntry)
        object.dataInCode.push_back(entries.read<macho::data_in_code_entry>(i, "data in code"));
}

ObjectFile parseObject(const macho::FileBytes& file, const std::string& name)
{
    if (!macho::isThin(file))
        throw LinkError(name + ": not a 32-bit ARM Mach-O file");
    const macho::ThinFile thin(file);
    const macho::mach_header& header = thin.header();
    if (thin.is64() || header.cputype != macho::CPU_TYPE_ARM)
        throw LinkError(name + ": not a 32-bit ARM Mach-O file");
    if (header.filetype != macho::MH_OBJECT)
        throw LinkError(name + ": not a relocatable object");
    ObjectFile object;
    object.name = name;
    object.cpuSubtype = header.cpusubtype;
    for (const macho::LoadCommand& command : thin) {
        if (command.cmd() == macho::LC_SEGMENT)
            readSegment(file, command, object);
        else if (command.cmd() == macho::LC_SYMTAB)
            readSymbols(file, command, object);
        else if (command.cmd() == macho::LC_DYSYMTAB)
            readDynamicSymbols(file, command, object);
        else if (command.cmd() == macho::LC_DATA_IN_CODE)
            readDataInCode(file, command, object);
    }
    return object;
}

std::vector<ObjectFile> readArchive(const std::vector<std::uint8_t>& bytes, const std::string& path)
{
    std::vector<ObjectFile> members;
    std::string longNames;
    std::size_t at = 8;
    while (at + 60 <= bytes.size()) {
        std::string header(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 60));
        std::size_t size = std::strtoul(header.substr(48, 10).c_str(), nullptr, 10);
        std::string name = header.substr(0, 16);
        std::size_t data = at + 60;
        if (size > bytes.size() - data)
            throw LinkError(path + ": an archive member runs past the end of the file");
        if (name.starts_with("#1/")) {  // BSD: the name leads the member's data
            std::size_t length = std::strtoul(name.c_str() + 3, nullptr, 10);
            if (length > size)
                throw LinkError(path + ": an archive member's name runs past the member");
            name = std::string(bytes.begin() + std::ptrdiff_t(data), bytes.begin() + std::ptrdiff_t(data + length));
            name = name.substr(0, name.find('\0'));
            data += length;
            size -= length;
        } else if (name.starts_with("//")) {
            longNames.assign(bytes.begin() + std::ptrdiff_t(data), bytes.begin() + std::ptrdiff_t(data + size));
            name.clear();
        } else if (name.starts_with("/") && name.size() > 1 && std::isdigit(static_cast<unsigned char>(name[1]))) {
            std::size_t offset = std::strtoul(name.c_str() + 1, nullptr, 10);
            name = offset < longNames.size() ? longNames.substr(offset, longNames.find_first_of("/\n", offset) - offset) : "";
        } else {
            name = name.substr(0, name.find_first_of(" /"));
        }
        std::vector<std::uint8_t> member(bytes.begin() + std::ptrdiff_t(data), bytes.begin() + std::ptrdiff_t(data + size));
        std::uint32_t magic = 0;
        if (member.size() >= 4)
            std::memcpy(&magic, member.data(), 4);
        if (!name.empty() && magic == macho::MH_MAGIC) {
            members.push_back(ObjectFile::parse(member, path + "(" + name + ")"));
            members.back().fromArchive = true;
        }
        at = data + size;
        at += at & 1;
    }
    return members;
}

}  // namespace

ObjectFile ObjectFile::parse(const std::vector<std::uint8_t>& bytes, const std::string& name)
{
    try {
        return parseObject(macho::FileBytes(bytes.data(), bytes.size()), name);
    } catch (const macho::Refusal& refusal) {
        throw LinkError(name + ": " + refusal.what());
    }
}

const InputSection* ObjectFile::sectionAt(std::uint32_t addr) const
{
    for (const auto& s : sections)
        if (addr >= s.addr && addr - s.addr < s.size && s.outputSection >= 0)
            return &s;
    for (const auto& s : sections)
        if (addr == s.addr + s.size && s.outputSection >= 0)
            return &s;
    return nullptr;
}

std::uint32_t ObjectFile::relocated(std::uint32_t addr) const
{
    const InputSection* s = sectionAt(addr);
    if (!s)
        throw LinkError(name + ": address " + std::to_string(addr) + " lies in no linked section");
    return addr - s->addr + s->outputAddr;
}

bool ObjectFile::thumbFunctionAt(std::uint32_t addr) const
{
    return std::any_of(symbols.begin(), symbols.end(),
                       [&](const InputSymbol& s) { return s.defined() && s.value == addr && s.thumb(); });
}

std::vector<ObjectFile> readInput(const std::string& path)
{
    std::vector<std::uint8_t> bytes = readFile(path);
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "!<arch>\n", 8) == 0)
        return readArchive(bytes, path);
    std::vector<ObjectFile> one;
    one.push_back(ObjectFile::parse(bytes, path));
    return one;
}

}  // namespace qkld
