// The link's phases in order, each handed what the ones before it made: the inputs
// resolved, the sections the linker makes, the layout (its header sized by the load
// commands), the sections copied and relocated, __LINKEDIT, then the header.
#include "Linker.h"

#include "Chunks.h"
#include "Layout.h"
#include "LoadCommands.h"
#include "Relocations.h"
#include "Resolve.h"
#include "Target.h"

#include <cstdio>
#include <fstream>

namespace qkld {
namespace {

using namespace macho;

constexpr const char* kDyldPath = "/usr/lib/dyld";

// The sections the linker makes in the segments: a pointer per import, and a stub per
// import and kind of call that needs one.
struct Synthetics {
    Synthetics(const TargetInfo& target, const Resolution& r) : pointers(imports(r, [](const Import&) { return true; }))
    {
        const auto& kinds = target.stubKinds();
        for (std::size_t kind = 0; kind < kinds.size(); ++kind)
            stubs.emplace_back(target, int(kind),
                               imports(r, [kind](const Import& i) { return i.stubKinds & (1u << kind); }), pointers);
    }

    // The stubs and the layout point into it: it stays where it is made.
    Synthetics(const Synthetics&) = delete;
    Synthetics& operator=(const Synthetics&) = delete;

    template <class Wanted>
    static std::vector<std::string> imports(const Resolution& r, Wanted wanted)
    {
        std::vector<std::string> out;
        for (const auto& [name, import] : r.imports)
            if (wanted(import))
                out.push_back(name);
        return out;
    }

    PointersSection pointers;
    std::vector<StubsSection> stubs;
};

Layout plan(const TargetInfo& target, const Resolution& r, Synthetics& synthetics, bool dylib)
{
    const std::uint32_t code = S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS;
    std::vector<SyntheticPlacement> stubs;
    for (std::size_t kind = 0; kind < synthetics.stubs.size(); ++kind)
        if (synthetics.stubs[kind].size())
            stubs.push_back({"__TEXT", target.stubKinds()[kind].section, S_SYMBOL_STUBS | code,
                             target.stubKinds()[kind].size, &synthetics.stubs[kind]});
    SyntheticPlacement pointers{"__DATA", "__nl_symbol_ptr", S_NON_LAZY_SYMBOL_POINTERS, 0, &synthetics.pointers};
    return planLayout(r.objects, stubs, synthetics.pointers.size() ? &pointers : nullptr, dylib);
}

// The entry's offset from the image's start, with the Thumb bit.
std::uint64_t entryOffset(const LinkOptions& o, const Resolution& r, const Layout& layout)
{
    auto it = r.globals.find(o.entry);
    if (it == r.globals.end())
        throw LinkError("entry point " + o.entry + " is not defined");
    return r.address(it->second) - layout.textBase + (r.symbol(it->second).thumb() ? 1 : 0);
}

LoadCommands loadCommands(const LinkOptions& o, const Resolution& r, const Layout& layout, const LinkEdit& le)
{
    LoadCommands commands;
    for (std::size_t i = 0; i < layout.segments.size(); ++i)
        commands.add(std::make_unique<SegmentCommand>(layout, i));
    if (o.dylib)
        commands.add(std::make_unique<DylibCommand>(LC_ID_DYLIB, o.installName, o.currentVersion,
                                                    o.compatibilityVersion));
    else
        commands.add(std::make_unique<DylinkerCommand>(kDyldPath));
    commands.add(std::make_unique<DyldInfoCommand>(le));
    commands.add(std::make_unique<SymtabCommand>(le));
    commands.add(std::make_unique<DysymtabCommand>(le));
    commands.add(std::make_unique<UuidCommand>());
    commands.add(std::make_unique<VersionMinCommand>(o.iosVersionMin));
    if (!o.dylib)
        commands.add(std::make_unique<MainCommand>([&o, &r, &layout] { return entryOffset(o, r, layout); }));
    for (std::size_t library : r.libraries) {
        const TextStub& stub = r.stubs[library];
        commands.add(std::make_unique<DylibCommand>(LC_LOAD_DYLIB, stub.installName, stub.currentVersion,
                                                    stub.compatibilityVersion));
    }
    commands.add(std::make_unique<LinkEditDataCommand>(LC_FUNCTION_STARTS, le.starts));
    commands.add(std::make_unique<LinkEditDataCommand>(LC_DATA_IN_CODE, le.dataInCode));
    commands.add(std::make_unique<LinkEditDataCommand>(LC_CODE_SIGNATURE, le.signature));
    return commands;
}

// The sections the linker makes, written, with the binds and data-in-code they add.
void writeSynthetics(const Synthetics& synthetics, const Resolution& r, const Layout& layout, Image& image,
                     Fixups& fixups)
{
    synthetics.pointers.writeTo(image);
    for (auto& bind : synthetics.pointers.binds(r, layout))
        fixups.binds.push_back(std::move(bind));
    for (const StubsSection& stubs : synthetics.stubs) {
        stubs.writeTo(image);
        for (const auto& entry : stubs.dataInCode(layout.textBase))
            fixups.dataInCode.push_back(entry);
    }
}

void buildLinkEdit(const LinkOptions& o, const Resolution& r, Layout& layout, const Synthetics& synthetics,
                   Fixups fixups, LinkEdit& le)
{
    Symbols symbols = buildSymbols(o, r, layout);
    le.indirect = buildIndirect(fixups, synthetics.pointers, synthetics.stubs, symbols, layout.sections);
    le.rebase = RebaseInfo(std::move(fixups.rebases));
    le.bind = BindInfo(std::move(fixups.binds));
    le.exports = ExportInfo(std::move(symbols.exports));
    le.starts = FunctionStarts(std::move(symbols.functionStarts));
    le.dataInCode = DataInCode(std::move(fixups.dataInCode));
    le.symbols = std::move(symbols.table);
    le.strings = std::move(symbols.strings);
}

HeaderFields headerFields(const LinkOptions& o, const TargetInfo& target)
{
    std::uint32_t flags = MH_NOUNDEFS | MH_DYLDLINK | MH_TWOLEVEL | (o.dylib ? MH_NO_REEXPORTED_DYLIBS : MH_PIE);
    return {target.cpuType(), target.cpuSubtype(), o.dylib ? std::uint32_t(MH_DYLIB) : std::uint32_t(MH_EXECUTE),
            flags};
}

Bytes linkImage(const LinkOptions& o, const TargetInfo& target)
{
    Resolution r = resolveInputs(o, target);
    Synthetics synthetics(target, r);
    Layout layout = plan(target, r, synthetics, o.dylib);
    LinkEdit le;
    LoadCommands commands = loadCommands(o, r, layout, le);
    assignAddresses(layout, r.objects, commands.headerSize());

    Image image(layout, layout.linkEditBase);
    copySections(image, r.objects);
    Fixups fixups = relocate(target, r, layout, synthetics.stubs, image);
    writeSynthetics(synthetics, r, layout, image, fixups);

    buildLinkEdit(o, r, layout, synthetics, std::move(fixups), le);
    std::uint32_t end = le.place(layout.linkEditBase);
    placeLinkEdit(layout, end);
    image.bytes.resize(end, 0);
    le.writeTo(image.bytes);
    commands.writeTo(image.bytes, headerFields(o, target));
    return std::move(image.bytes);
}

}  // namespace

void link(const LinkOptions& options)
{
    auto target = makeTarget(options.arch);
    if (!target)
        throw LinkError("-arch " + options.arch + ": only armv7 and armv7s are linked");
    if (options.output.empty())
        throw LinkError("no output file (-o)");
    if (options.dylib && options.installName.empty())
        throw LinkError("a library needs -install_name");
    Bytes image = linkImage(options, *target);
    std::string temporary = options.output + ".qkld-tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        if (!out)
            throw LinkError(options.output + ": cannot be written");
    }
    if (std::rename(temporary.c_str(), options.output.c_str()) != 0)
        throw LinkError(options.output + ": cannot be written");
}

}  // namespace qkld
