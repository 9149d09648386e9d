// The parts of the output the linker makes itself: the stubs and the non-lazy pointers
// in the segments, and the loader's information in __LINKEDIT. Each computes its size
// from what it holds and writes itself.
#pragma once

#include "Link.h"
#include "Relocations.h"

#include <array>
#include <string>
#include <vector>

namespace qkld {

class TargetInfo;

// ---- in the segments ------------------------------------------------------------------

// A pointer per import, bound at load; it ends __DATA,__nl_symbol_ptr.
class PointersSection : public SyntheticSection {
public:
    explicit PointersSection(std::vector<std::string> imports) : imports_(std::move(imports)) {}

    std::uint32_t size() const override { return std::uint32_t(imports_.size()) * 4; }
    void writeTo(Image& image) const override;
    std::uint32_t addressOf(const std::string& import) const;
    const std::vector<std::string>& imports() const { return imports_; }
    std::vector<Bind> binds(const Resolution& resolution, const Layout& layout) const;

private:
    std::vector<std::string> imports_;
};

// The stubs of one kind: each jumps through its import's pointer.
class StubsSection : public SyntheticSection {
public:
    StubsSection(const TargetInfo& target, int kind, std::vector<std::string> imports, const PointersSection& pointers);

    std::uint32_t size() const override;
    void writeTo(Image& image) const override;
    std::uint32_t addressOf(const std::string& import) const;
    const std::vector<std::string>& imports() const { return imports_; }
    std::vector<macho::data_in_code_entry> dataInCode(std::uint32_t textBase) const;

private:
    const TargetInfo& target_;
    int kind_;
    std::vector<std::string> imports_;
    const PointersSection& pointers_;
};

// ---- __LINKEDIT -----------------------------------------------------------------------

class LinkEditChunk {
public:
    virtual ~LinkEditChunk() = default;
    std::uint32_t size() const { return std::uint32_t(bytes_.size()); }
    void writeTo(std::uint8_t* at) const;

    std::uint32_t offset = 0;  // in the file, once placed
    std::uint32_t align = 1;
    bool placedWhenEmpty = true;  // or recorded as none

protected:
    Bytes bytes_;
};

class RebaseInfo : public LinkEditChunk {
public:
    explicit RebaseInfo(std::vector<Fixup> places = {});
};

class BindInfo : public LinkEditChunk {
public:
    explicit BindInfo(std::vector<Bind> binds = {});
};

class ExportInfo : public LinkEditChunk {
public:
    explicit ExportInfo(std::vector<Export> exports = {});
};

class FunctionStarts : public LinkEditChunk {
public:
    explicit FunctionStarts(std::vector<std::uint32_t> offsets = {});
};

class DataInCode : public LinkEditChunk {
public:
    explicit DataInCode(std::vector<macho::data_in_code_entry> entries = {});
};

class StringTable : public LinkEditChunk {
public:
    StringTable() : LinkEditChunk() { bytes_ = {' ', 0}; }
    std::uint32_t add(const std::string& s);
    void pad();
};

// The symbols in three runs: locals, the exported globals by name, the imports.
class SymbolTable : public LinkEditChunk {
public:
    void add(int run, const macho::nlist& n);
    void finish();
    std::uint32_t count(int run) const { return counts_[std::size_t(run)]; }
    std::uint32_t total() const { return counts_[0] + counts_[1] + counts_[2]; }
    enum { kLocal, kExternal, kUndefined };

private:
    std::array<std::vector<macho::nlist>, 3> runs_;
    std::array<std::uint32_t, 3> counts_{};
};

class IndirectSymbols : public LinkEditChunk {
public:
    explicit IndirectSymbols(const std::vector<std::uint32_t>& entries = {});
    std::uint32_t count() const { return size() / 4; }
};

// Room for the signer, which replaces it with the real signature.
class SignatureSpace : public LinkEditChunk {
public:
    SignatureSpace();
};

struct LinkEdit {
    RebaseInfo rebase;
    BindInfo bind;
    ExportInfo exports;
    FunctionStarts starts;
    DataInCode dataInCode;
    SymbolTable symbols;
    IndirectSymbols indirect;
    StringTable strings;
    SignatureSpace signature;

    // Gives each its offset from `at`, in the file's order; returns the end.
    std::uint32_t place(std::uint32_t at);
    void writeTo(Bytes& file) const;
};

// The symbol table and what reading the symbols finds besides.
struct Symbols {
    SymbolTable table;
    StringTable strings;
    std::vector<Export> exports;
    std::vector<std::uint32_t> functionStarts;
    std::map<std::string, std::uint32_t> importIndex;
};

Symbols buildSymbols(const LinkOptions& options, const Resolution& resolution, const Layout& layout);

// The indirect table: the objects' pointers, the linker's pointers, then each kind of
// stub; each stub section's header gives where its run starts.
IndirectSymbols buildIndirect(const Fixups& fixups, const PointersSection& pointers,
                              const std::vector<StubsSection>& stubs, const Symbols& symbols,
                              std::vector<OutputSection>& sections);

}  // namespace qkld
