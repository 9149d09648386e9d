#include "ObjectFile.h"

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

class Reader {
public:
    Reader(const std::vector<std::uint8_t>& bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    template <class T>
    T at(std::uint64_t offset, const char* what) const
    {
        check(offset, sizeof(T), what);
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    void check(std::uint64_t offset, std::uint64_t size, const char* what) const
    {
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            throw LinkError(name_ + ": " + what + " lies past the end of the file");
    }

    std::vector<std::uint8_t> slice(std::uint64_t offset, std::uint64_t size, const char* what) const
    {
        check(offset, size, what);
        return {bytes_.begin() + std::ptrdiff_t(offset), bytes_.begin() + std::ptrdiff_t(offset + size)};
    }

    std::string string(std::uint64_t offset, std::uint64_t limit) const
    {
        std::string s;
        for (std::uint64_t i = offset; i < limit && i < bytes_.size() && bytes_[i]; ++i)
            s.push_back(char(bytes_[i]));
        return s;
    }

private:
    const std::vector<std::uint8_t>& bytes_;
    const std::string& name_;
};

std::string fixedName(const char (&field)[16]) { return std::string(field, strnlen(field, 16)); }

void readSegment(const Reader& r, std::uint64_t at, std::uint32_t cmdsize, ObjectFile& object)
{
    auto segment = r.at<macho::segment_command>(at, "a segment command");
    if (sizeof(macho::segment_command) + std::uint64_t(segment.nsects) * sizeof(macho::section) > cmdsize)
        throw LinkError(object.name + ": a segment command is too short for its sections");
    for (std::uint32_t i = 0; i < segment.nsects; ++i) {
        auto s = r.at<macho::section>(at + sizeof segment + i * sizeof(macho::section), "a section header");
        InputSection section;
        section.segment = fixedName(s.segname);
        section.name = fixedName(s.sectname);
        section.addr = s.addr;
        section.size = s.size;
        section.align = s.align;
        section.flags = s.flags;
        section.firstIndirect = s.reserved1;
        if (section.align > 15)
            throw LinkError(object.name + ": section " + section.name + " asks for an alignment above 32 KiB");
        if (!section.zeroFill())
            section.bytes = r.slice(s.offset, s.size, "a section's contents");
        for (std::uint32_t k = 0; k < s.nreloc; ++k)
            section.relocations.push_back(r.at<macho::relocation_info>(s.reloff + 8ull * k, "a relocation"));
        object.sections.push_back(std::move(section));
    }
}

void readSymbols(const Reader& r, std::uint64_t at, ObjectFile& object)
{
    auto symtab = r.at<macho::symtab_command>(at, "the symbol table command");
    r.check(symtab.stroff, symtab.strsize, "the string table");
    for (std::uint32_t i = 0; i < symtab.nsyms; ++i) {
        auto n = r.at<macho::nlist>(symtab.symoff + 12ull * i, "a symbol");
        if (n.n_strx >= symtab.strsize && n.n_strx != 0)
            throw LinkError(object.name + ": a symbol's name lies outside the string table");
        InputSymbol symbol{r.string(std::uint64_t(symtab.stroff) + n.n_strx, std::uint64_t(symtab.stroff) + symtab.strsize),
                           n.n_type, n.n_sect, n.n_desc, n.n_value};
        if (symbol.defined() && (symbol.sect == 0 || symbol.sect > object.sections.size()))
            throw LinkError(object.name + ": symbol " + symbol.name + " names no section");
        object.symbols.push_back(std::move(symbol));
    }
}

void readDynamicSymbols(const Reader& r, std::uint64_t at, ObjectFile& object)
{
    auto dysymtab = r.at<macho::dysymtab_command>(at, "the dynamic symbol table command");
    for (std::uint32_t i = 0; i < dysymtab.nindirectsyms; ++i)
        object.indirectSymbols.push_back(r.at<std::uint32_t>(dysymtab.indirectsymoff + 4ull * i, "an indirect symbol"));
}

void readDataInCode(const Reader& r, std::uint64_t at, ObjectFile& object)
{
    auto data = r.at<macho::linkedit_data_command>(at, "the data-in-code command");
    for (std::uint32_t i = 0; i + 8 <= data.datasize; i += 8)
        object.dataInCode.push_back(r.at<macho::data_in_code_entry>(data.dataoff + std::uint64_t(i), "data in code"));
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
    Reader r(bytes, name);
    auto header = r.at<macho::mach_header>(0, "the header");
    if (header.magic != macho::MH_MAGIC || header.cputype != macho::CPU_TYPE_ARM)
        throw LinkError(name + ": not a 32-bit ARM Mach-O file");
    if (header.filetype != macho::MH_OBJECT)
        throw LinkError(name + ": not a relocatable object");
    ObjectFile object;
    object.name = name;
    object.cpuSubtype = header.cpusubtype;
    std::uint64_t at = sizeof header;
    for (std::uint32_t i = 0; i < header.ncmds; ++i) {
        auto command = r.at<macho::load_command>(at, "a load command");
        if (command.cmdsize < 8)
            throw LinkError(name + ": a load command has a bad size");
        r.check(at, command.cmdsize, "a load command");
        if (command.cmd == macho::LC_SEGMENT)
            readSegment(r, at, command.cmdsize, object);
        else if (command.cmd == macho::LC_SYMTAB)
            readSymbols(r, at, object);
        else if (command.cmd == macho::LC_DYSYMTAB)
            readDynamicSymbols(r, at, object);
        else if (command.cmd == macho::LC_DATA_IN_CODE)
            readDataInCode(r, at, object);
        at += command.cmdsize;
    }
    return object;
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
