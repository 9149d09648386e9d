#include "Layout.h"

#include <algorithm>
#include <cstdio>

namespace qkld {

using namespace macho;

namespace {

constexpr std::uint32_t kHeaderPad = 0x400;

bool dropped(const InputSection& s)
{
    return (s.flags & S_ATTR_DEBUG) || s.segment == "__DWARF" || s.segment == "__LD" || s.name == "__eh_frame" ||
           s.name == "__compact_unwind";
}

bool holds(const OutputSection& out, const InputSection& s)
{
    return !dropped(s) && s.segment == out.segment && s.name == out.name;
}

OutputSection& outputSection(std::vector<OutputSection>& sections, const std::string& segment, const std::string& name,
                             std::uint32_t flags)
{
    for (auto& s : sections)
        if (s.segment == segment && s.name == name)
            return s;
    sections.push_back({segment, name, flags});
    return sections.back();
}

void addSynthetic(std::vector<OutputSection>& sections, const SyntheticPlacement& p)
{
    OutputSection& out = outputSection(sections, p.segment, p.name, p.flags);
    out.synthetic = p.section;
    out.stubSize = p.stubSize;
}

std::vector<OutputSection> orderSections(const std::vector<ObjectFile>& objects,
                                         const std::vector<SyntheticPlacement>& stubs,
                                         const SyntheticPlacement* pointers)
{
    std::vector<OutputSection> sections;
    outputSection(sections, "__TEXT", "__text", S_REGULAR | S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS);
    for (const auto& p : stubs)
        addSynthetic(sections, p);
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& object : objects)
            for (const auto& s : object.sections)
                if (!dropped(s) && (s.segment == "__TEXT") == (pass == 0) && !s.zeroFill())
                    outputSection(sections, s.segment, s.name, s.flags);
    if (pointers)
        addSynthetic(sections, *pointers);
    for (const auto& object : objects)
        for (const auto& s : object.sections)
            if (!dropped(s) && s.zeroFill())
                outputSection(sections, s.segment, s.name, s.flags);
    for (const auto& s : sections)
        if (s.segment != "__TEXT" && s.segment != "__DATA")
            throw LinkError("section " + s.segment + "," + s.name + ": only __TEXT and __DATA are linked");
    return sections;
}

// Puts `size` bytes at `at`, aligned, at the end of the output section.
std::uint32_t place(OutputSection& out, std::uint32_t size, std::uint32_t align)
{
    std::uint32_t addr = alignUp(out.addr + out.size, 1u << align);
    out.size = addr + size - out.addr;
    return addr;
}

std::uint32_t layOutSection(std::vector<ObjectFile>& objects, OutputSection& out, int index, std::uint32_t at)
{
    out.align = 2;
    for (const auto& object : objects)
        for (const auto& s : object.sections)
            if (holds(out, s))
                out.align = std::max(out.align, s.align);
    out.addr = alignUp(at, 1u << out.align);
    out.size = 0;
    for (auto& object : objects)
        for (auto& s : object.sections)
            if (holds(out, s)) {
                s.outputSection = index;
                s.outputAddr = place(out, s.size, s.align);
            }
    if (out.synthetic)
        out.synthetic->addr = place(out, out.synthetic->size(), 2);
    return out.addr + out.size;
}

// Lays out a segment's sections from `at`; gives the end, and the end of what the file
// holds (zero-fill takes no room in it).
std::uint32_t layOutSegment(Layout& layout, std::vector<ObjectFile>& objects, Segment& segment, std::uint32_t at,
                            std::uint32_t* fileEnd)
{
    *fileEnd = at;
    for (std::size_t i : segment.sections) {
        OutputSection& out = layout.sections[i];
        at = layOutSection(objects, out, int(i), at);
        if ((out.flags & SECTION_TYPE) != S_ZEROFILL)
            *fileEnd = at;
    }
    return at;
}

}  // namespace

Layout planLayout(const std::vector<ObjectFile>& objects, const std::vector<SyntheticPlacement>& stubs,
                  const SyntheticPlacement* pointers, bool dylib)
{
    Layout layout;
    layout.textBase = dylib ? 0 : kExecutableBase;
    layout.sections = orderSections(objects, stubs, pointers);
    if (!dylib)
        layout.segments.push_back({"__PAGEZERO", 0, kExecutableBase, 0, 0, VM_PROT_NONE, {}});
    Segment text{"__TEXT", layout.textBase, 0, 0, 0, VM_PROT_READ | VM_PROT_EXECUTE, {}};
    Segment data{"__DATA", 0, 0, 0, 0, VM_PROT_READ | VM_PROT_WRITE, {}};
    for (std::size_t i = 0; i < layout.sections.size(); ++i)
        (layout.sections[i].segment == "__TEXT" ? text : data).sections.push_back(i);
    layout.segments.push_back(text);
    if (!data.sections.empty())
        layout.segments.push_back(data);
    layout.segments.push_back({"__LINKEDIT", 0, 0, 0, 0, VM_PROT_READ, {}});
    return layout;
}

void assignAddresses(Layout& layout, std::vector<ObjectFile>& objects, std::uint32_t headerSize)
{
    std::uint32_t base = layout.textBase, fileEnd = 0;
    auto named = [&](const char* name) {
        auto it = std::find_if(layout.segments.begin(), layout.segments.end(),
                               [&](const Segment& s) { return s.name == name; });
        return it == layout.segments.end() ? nullptr : &*it;
    };
    Segment& text = *named("__TEXT");
    std::uint32_t at = layOutSegment(layout, objects, text, base + headerSize + kHeaderPad, &fileEnd);
    text.vmsize = text.filesize = alignUp(at - base, kSegmentAlign);
    layout.linkEditBase = text.filesize;
    Segment* found = named("__DATA");
    if (!found)
        return;
    Segment& data = *found;
    data.vmaddr = base + text.vmsize;
    data.fileoff = text.vmsize;
    at = layOutSegment(layout, objects, data, data.vmaddr, &fileEnd);
    data.vmsize = alignUp(std::max(at - data.vmaddr, 1u), kSegmentAlign);
    data.filesize = alignUp(fileEnd - data.vmaddr, kSegmentAlign);
    layout.linkEditBase = data.fileoff + data.filesize;
}

void placeLinkEdit(Layout& layout, std::uint32_t end)
{
    Segment& linkEdit = layout.segments.back();
    const Segment& before = layout.segments[layout.segments.size() - 2];
    linkEdit.vmaddr = before.vmaddr + before.vmsize;
    linkEdit.fileoff = layout.linkEditBase;
    linkEdit.filesize = end - layout.linkEditBase;
    linkEdit.vmsize = alignUp(linkEdit.filesize, kSegmentAlign);
}

std::string hex(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

std::uint32_t Layout::fileOffset(std::uint32_t addr) const
{
    for (const auto& segment : segments)
        if (addr >= segment.vmaddr && addr - segment.vmaddr < segment.filesize)
            return addr - segment.vmaddr + segment.fileoff;
    throw LinkError("internal: address " + hex(addr) + " has no place in the file");
}

const Segment* Layout::segmentAt(std::uint32_t addr, std::uint32_t* index) const
{
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (addr >= segments[i].vmaddr && addr - segments[i].vmaddr < segments[i].vmsize) {
            *index = std::uint32_t(i);
            return &segments[i];
        }
    return nullptr;
}

Fixup Layout::fixupAt(std::uint32_t addr) const
{
    std::uint32_t index = 0;
    const Segment* segment = segmentAt(addr, &index);
    if (!segment)
        throw LinkError("internal: no segment holds " + hex(addr));
    return {index, addr - segment->vmaddr};
}

}  // namespace qkld
