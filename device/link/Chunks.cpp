#include "Chunks.h"

#include "Target.h"

#include <algorithm>
#include <set>

namespace qkld {

using namespace macho;

namespace {

std::uint32_t indexOf(const std::vector<std::string>& names, const std::string& name)
{
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        throw LinkError("internal: " + name + " has no place among the linker's sections");
    return std::uint32_t(it - names.begin());
}

}  // namespace

// ---- in the segments ------------------------------------------------------------------

void PointersSection::writeTo(Image& image) const
{
    for (std::uint32_t i = 0; i < imports_.size(); ++i)
        image.write32(addr + 4 * i, 0);
}

std::uint32_t PointersSection::addressOf(const std::string& import) const { return addr + 4 * indexOf(imports_, import); }

std::vector<Bind> PointersSection::binds(const Resolution& resolution, const Layout& layout) const
{
    std::vector<Bind> binds;
    for (const auto& name : imports_)
        binds.push_back({layout.fixupAt(addressOf(name)), resolution.imports.at(name).library, name, 0});
    return binds;
}

StubsSection::StubsSection(const TargetInfo& target, int kind, std::vector<std::string> imports,
                           const PointersSection& pointers)
    : target_(target), kind_(kind), imports_(std::move(imports)), pointers_(pointers)
{
}

std::uint32_t StubsSection::size() const
{
    return std::uint32_t(imports_.size()) * target_.stubKinds()[std::size_t(kind_)].size;
}

std::uint32_t StubsSection::addressOf(const std::string& import) const
{
    return addr + target_.stubKinds()[std::size_t(kind_)].size * indexOf(imports_, import);
}

void StubsSection::writeTo(Image& image) const
{
    for (const auto& name : imports_)
        target_.writeStub(kind_, image, addressOf(name), pointers_.addressOf(name));
}

std::vector<data_in_code_entry> StubsSection::dataInCode(std::uint32_t textBase) const
{
    std::vector<data_in_code_entry> entries;
    for (const auto& name : imports_)
        for (auto entry : target_.stubDataInCode(kind_)) {
            entry.offset += addressOf(name) - textBase;
            entries.push_back(entry);
        }
    return entries;
}

// ---- __LINKEDIT -----------------------------------------------------------------------

void LinkEditChunk::writeTo(std::uint8_t* at) const
{
    if (!bytes_.empty())
        std::memcpy(at, bytes_.data(), bytes_.size());
}

RebaseInfo::RebaseInfo(std::vector<Fixup> places)
{
    bytes_ = rebaseOpcodes(std::move(places));
    placedWhenEmpty = false;
}

BindInfo::BindInfo(std::vector<Bind> binds)
{
    bytes_ = bindOpcodes(std::move(binds));
    placedWhenEmpty = false;
}

ExportInfo::ExportInfo(std::vector<Export> exports)
{
    bytes_ = exportTrie(std::move(exports));
    placedWhenEmpty = false;
}

FunctionStarts::FunctionStarts(std::vector<std::uint32_t> offsets)
{
    bytes_ = functionStarts(std::move(offsets));
    placedWhenEmpty = false;
}

DataInCode::DataInCode(std::vector<data_in_code_entry> entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const data_in_code_entry& a, const data_in_code_entry& b) { return a.offset < b.offset; });
    for (const auto& d : entries)
        append(bytes_, d);
}

std::uint32_t StringTable::add(const std::string& s)
{
    std::uint32_t at = size();
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    return at;
}

void StringTable::pad()
{
    while (bytes_.size() % 4)
        bytes_.push_back(0);
}

void SymbolTable::add(int run, const nlist& n) { runs_[std::size_t(run)].push_back(n); }

void SymbolTable::finish()
{
    bytes_.clear();
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        counts_[i] = std::uint32_t(runs_[i].size());
        for (const nlist& n : runs_[i])
            append(bytes_, n);
    }
}

IndirectSymbols::IndirectSymbols(const std::vector<std::uint32_t>& entries)
{
    for (std::uint32_t v : entries)
        append(bytes_, v);
}

SignatureSpace::SignatureSpace()
{
    // An empty superblob's header: what the signer looks for.
    bytes_ = {0xfa, 0xde, 0x0c, 0xc0, 0, 0, 0, 12, 0, 0, 0, 0};
    align = 16;
}

std::uint32_t LinkEdit::place(std::uint32_t at)
{
    for (LinkEditChunk* chunk : std::initializer_list<LinkEditChunk*>{
             &rebase, &bind, &exports, &starts, &dataInCode, &symbols, &indirect, &strings, &signature}) {
        at = alignUp(at, chunk->align);
        chunk->offset = chunk->size() || chunk->placedWhenEmpty ? at : 0;
        at += chunk->size();
    }
    return at;
}

void LinkEdit::writeTo(Bytes& file) const
{
    for (const LinkEditChunk* chunk : std::initializer_list<const LinkEditChunk*>{
             &rebase, &bind, &exports, &starts, &dataInCode, &symbols, &indirect, &strings, &signature})
        chunk->writeTo(file.data() + chunk->offset);
}

// ---- the symbol table -----------------------------------------------------------------

namespace {

bool isExported(const LinkOptions& options, const InputSymbol& s, const std::set<std::string>& exported)
{
    if (!s.external())
        return false;
    if (!options.exportedSymbols.empty())
        return exported.count(s.name) > 0;
    return options.dylib && !s.privateExternal();
}

// Whether a symbol of an object goes into the output's table: a definition the link
// keeps, named for people (not an assembler's temporary label).
bool listed(const Resolution& resolution, std::size_t object, std::size_t index)
{
    const InputSymbol& s = resolution.objects[object].symbols[index];
    if (!s.defined() || s.name.empty() || s.name[0] == 'L' || s.name[0] == 'l')
        return false;
    auto global = resolution.globals.find(s.name);
    if (s.external() && (global->second.object != object || global->second.symbol != index))
        return false;  // a weak definition another object's replaces
    return resolution.objects[object].sections[s.sect - 1].outputSection >= 0;
}

// The locals into the table; the exported globals, by name, into `external`.
void addDefined(const LinkOptions& options, const Resolution& resolution, std::uint32_t textBase, Symbols& out,
                std::vector<std::pair<std::string, nlist>>& external)
{
    std::set<std::string> exported(options.exportedSymbols.begin(), options.exportedSymbols.end());
    for (std::size_t i = 0; i < resolution.objects.size(); ++i)
        for (std::size_t k = 0; k < resolution.objects[i].symbols.size(); ++k) {
            if (!listed(resolution, i, k))
                continue;
            const ObjectFile& object = resolution.objects[i];
            const InputSymbol& s = object.symbols[k];
            const InputSection& sect = object.sections[s.sect - 1];
            nlist n{0, N_SECT, std::uint8_t(sect.outputSection + 1), std::uint16_t(s.desc & N_ARM_THUMB_DEF),
                    object.relocated(s.value)};
            std::uint32_t offset = n.n_value - textBase + (s.thumb() ? 1 : 0);
            if (isExported(options, s, exported)) {
                n.n_type |= N_EXT;
                external.push_back({s.name, n});
                out.exports.push_back({s.name, offset});
                continue;
            }
            n.n_strx = out.strings.add(s.name);
            out.table.add(SymbolTable::kLocal, n);
            if (sect.code())
                out.functionStarts.push_back(offset);
        }
}

}  // namespace

Symbols buildSymbols(const LinkOptions& options, const Resolution& resolution, const Layout& layout)
{
    Symbols out;
    std::vector<std::pair<std::string, nlist>> external;
    addDefined(options, resolution, layout.textBase, out, external);
    std::sort(external.begin(), external.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [s, n] : external) {
        n.n_strx = out.strings.add(s);
        out.table.add(SymbolTable::kExternal, n);
        if (layout.sections[n.n_sect - 1].flags & S_ATTR_PURE_INSTRUCTIONS)
            out.functionStarts.push_back(n.n_value - layout.textBase + (n.n_desc & N_ARM_THUMB_DEF ? 1 : 0));
    }
    out.table.finish();
    std::uint32_t count = out.table.total();  // the imports are numbered after the definitions
    for (const auto& [s, import] : resolution.imports) {
        out.importIndex[s] = count++;
        out.table.add(SymbolTable::kUndefined,
                      {out.strings.add(s), N_UNDF | N_EXT, NO_SECT, SET_LIBRARY_ORDINAL(0, std::uint8_t(import.library)), 0});
    }
    out.table.finish();
    out.strings.pad();
    return out;
}

IndirectSymbols buildIndirect(const Fixups& fixups, const PointersSection& pointers,
                              const std::vector<StubsSection>& stubs, const Symbols& symbols,
                              std::vector<OutputSection>& sections)
{
    std::vector<std::uint32_t> table;
    for (const auto& entry : fixups.indirect)
        table.push_back(entry.import.empty() ? entry.index : symbols.importIndex.at(entry.import));
    for (const auto& name : pointers.imports())
        table.push_back(symbols.importIndex.at(name));
    for (const StubsSection& kind : stubs) {
        for (auto& section : sections)
            if (section.synthetic == &kind)
                section.firstIndirect = std::uint32_t(table.size());
        for (const auto& name : kind.imports())
            table.push_back(symbols.importIndex.at(name));
    }
    return IndirectSymbols(table);
}

}  // namespace qkld
