#include "Resolve.h"

#include "Target.h"

#include <algorithm>
#include <set>

namespace qkld {

using namespace macho;

namespace {

// Two stubs of one library (by install name) are one library.
void addStub(std::vector<TextStub>& stubs, TextStub stub)
{
    for (auto& known : stubs)
        if (known.installName == stub.installName) {
            known.symbols.merge(stub.symbols);
            return;
        }
    stubs.push_back(std::move(stub));
}

// An archive's member joins the link when it defines a symbol the link lacks.
void loadArchiveMembers(std::vector<ObjectFile>& objects, std::vector<ObjectFile>& archived)
{
    for (bool added = true; added;) {
        added = false;
        std::set<std::string> defined, wanted;
        for (const auto& object : objects)
            for (const auto& s : object.symbols)
                (s.defined() && s.external() ? defined : wanted).insert(s.external() ? s.name : "");
        for (auto it = archived.begin(); it != archived.end(); ++it) {
            bool useful = std::any_of(it->symbols.begin(), it->symbols.end(), [&](const InputSymbol& s) {
                return s.defined() && s.external() && wanted.count(s.name) && !defined.count(s.name);
            });
            if (useful) {
                objects.push_back(std::move(*it));
                archived.erase(it);
                added = true;
                break;
            }
        }
    }
}

void readInputs(const LinkOptions& options, const TargetInfo& target, Resolution& r)
{
    std::vector<ObjectFile> archived;
    std::string stubTarget = options.arch + "-ios";
    for (const auto& path : options.inputs) {
        if (path.ends_with(".tbd")) {
            for (auto& stub : TextStub::read(path, stubTarget))
                addStub(r.stubs, std::move(stub));
            continue;
        }
        for (auto& object : readInput(path))
            (object.fromArchive ? archived : r.objects).push_back(std::move(object));
    }
    loadArchiveMembers(r.objects, archived);
    for (const auto& object : r.objects)
        target.checkObject(object);
}

void define(Resolution& r, std::size_t object, std::size_t index)
{
    const InputSymbol& s = r.objects[object].symbols[index];
    if (!s.defined() || !s.external())
        return;
    auto [it, inserted] = r.globals.emplace(s.name, Definition{object, index});
    if (inserted)
        return;
    const InputSymbol& earlier = r.symbol(it->second);
    if (earlier.weak() && !s.weak())
        it->second = {object, index};
    else if (!earlier.weak() && !s.weak())
        throw LinkError("duplicate symbol " + s.name + " in " + r.objects[it->second.object].name + " and " +
                        r.objects[object].name);
}

bool importFromStubs(Resolution& r, const std::string& name)
{
    for (std::size_t i = 0; i < r.stubs.size(); ++i) {
        if (!r.stubs[i].symbols.count(name))
            continue;
        auto library = std::find(r.libraries.begin(), r.libraries.end(), i);
        if (library == r.libraries.end())
            library = r.libraries.insert(r.libraries.end(), i);
        r.imports[name].library = std::uint32_t(library - r.libraries.begin()) + 1;
        return true;
    }
    return false;
}

// What no object defines: an import, the linker's own symbol, or missing.
void resolveUndefined(Resolution& r)
{
    std::vector<std::string> missing;
    std::set<std::string> named;
    for (const auto& object : r.objects)
        for (const auto& s : object.symbols) {
            if (!s.undefined() || !s.external() || r.globals.count(s.name) || r.imports.count(s.name))
                continue;
            if (s.value != 0)
                throw LinkError(object.name + ": common symbol " + s.name + " is not handled");
            if (importFromStubs(r, s.name))
                continue;
            if (s.name == kDsoHandle)
                r.dsoHandle = true;
            else if (named.insert(s.name).second)
                missing.push_back(s.name + " (from " + object.name + ")");
        }
    if (!missing.empty()) {
        std::string line = "undefined symbol";
        for (const auto& m : missing)
            line += " " + m;
        throw LinkError(line);
    }
}

void checkExports(const LinkOptions& options, const Resolution& r)
{
    for (const auto& name : options.exportedSymbols)
        if (!r.globals.count(name))
            throw LinkError("exported symbol " + name + " is not defined");
}

// Which kinds of stub each import's calls go through.
void findStubs(const TargetInfo& target, Resolution& r)
{
    for (const auto& object : r.objects)
        for (const auto& section : object.sections)
            for (const auto& reloc : section.relocations) {
                if (reloc.isScattered() || !reloc.r_extern() || reloc.r_symbolnum() >= object.symbols.size())
                    continue;
                const InputSymbol& s = object.symbols[reloc.r_symbolnum()];
                int kind = target.stubKindFor(reloc);
                if (kind >= 0 && s.undefined() && r.imports.count(s.name))
                    r.imports[s.name].stubKinds |= 1u << kind;
            }
}

}  // namespace

Resolution resolveInputs(const LinkOptions& options, const TargetInfo& target)
{
    Resolution r;
    readInputs(options, target, r);
    for (std::size_t i = 0; i < r.objects.size(); ++i)
        for (std::size_t k = 0; k < r.objects[i].symbols.size(); ++k)
            define(r, i, k);
    resolveUndefined(r);
    checkExports(options, r);
    findStubs(target, r);
    return r;
}

}  // namespace qkld
