/*
 * Carries calls between host functions with 64-bit types and 32-bit ARM code run by a Machine. A
 * type is flattened into scalars with an offset on each side, and arguments and results are
 * converted scalar by scalar, CGFloat and NSInteger changing width on the way. For a call out of
 * the machine, callHost32 collects guest words, builds host values, calls through libffi and puts
 * the result back; callEmulated32 does the reverse. Both take the address of a structure result
 * before the arguments, since the two share one ArgCursor whose position depends on that order.
 */
#include "Arm32Calls.h"

#include "Convention.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace dyld {

namespace {

// A scalar inside a value, where it lies on each side.
struct Leaf {
    // Points into the Type that was laid out, so that Type must outlive the leaf.
    const Type* type;
    std::uint32_t host;
    std::uint32_t guest;
};

// Bytes a scalar takes in 32-bit memory. An 8-byte host integer counts as 4, which is how
// NSInteger narrows. Structures are not sized here: layOut adds up their members.
std::uint32_t guestSize(const Type& t)
{
    switch (t.kind) {
    case Type::SInt:
    case Type::UInt: return std::min<std::uint32_t>(t.size, 4);
    case Type::Void: return 0;
    default: return 4;  // float, CGFloat, pointers and handles
    }
}

// Lays a type out on both sides; gives its guest size (32-bit ARM on iOS aligns
// nothing beyond 4 bytes).
std::uint32_t layOut(const Type& t, std::uint32_t host, std::uint32_t guest, std::vector<Leaf>& leaves,
                     std::uint32_t* guestAlign)
{
    if (t.kind != Type::Struct) {
        leaves.push_back({&t, host, guest});
        *guestAlign = std::max<std::uint32_t>(*guestAlign, guestSize(t));
        return guestSize(t);
    }
    // Each side keeps its own running offset. For a signed char followed by a CGFloat, the CGFloat
    // lands at host offset 8 but guest offset 4, and the guest structure is 8 bytes against 16 on
    // the host.
    std::uint32_t hostOffset = 0, guestOffset = 0, align = 1;
    for (const Type& member : t.members) {
        hostOffset = (hostOffset + member.align - 1) / member.align * member.align;
        std::vector<Leaf> inner;
        std::uint32_t memberAlign = 1;
        // The member is laid out from zero first, because its guest alignment is known only
        // afterwards; its leaves are then shifted to where it really starts.
        std::uint32_t size = layOut(member, 0, 0, inner, &memberAlign);
        guestOffset = (guestOffset + memberAlign - 1) / memberAlign * memberAlign;
        for (Leaf& leaf : inner)
            leaves.push_back({leaf.type, host + hostOffset + leaf.host, guest + guestOffset + leaf.guest});
        hostOffset += member.size;
        guestOffset += size;
        align = std::max(align, memberAlign);
    }
    *guestAlign = std::max(*guestAlign, align);
    // Tail padding rounds the size up to the strictest member: a CGFloat followed by a signed char
    // is 5 bytes, given as 8.
    return (guestOffset + align - 1) / align * align;
}

struct Layout32 {
    std::vector<Leaf> leaves;
    std::uint32_t size = 0;
};

Layout32 layOut(const Type& t)
{
    Layout32 l;
    std::uint32_t align = 1;
    l.size = layOut(t, 0, 0, l.leaves, &align);
    return l;
}

// Reads up to 8 bytes, zero-extended. It relies on a little-endian host, where the bytes copied
// are the low ones; signed callers extend the sign themselves.
std::uint64_t readLeaf(const void* from, std::uint32_t size)
{
    std::uint64_t value = 0;
    std::memcpy(&value, from, size);
    return value;
}

// A host scalar as 32-bit code holds it.
std::uint32_t toGuest(Machine& m, const Type& t, const unsigned char* host)
{
    switch (t.kind) {
    case Type::Double: {
        double d;
        std::memcpy(&d, host, 8);
        // CGFloat is a float in the guest, so precision beyond a float's is lost here.
        float f = static_cast<float>(d);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    case Type::Object:
    case Type::Selector: {
        void* p;
        std::memcpy(&p, host, 8);
        return static_cast<std::uint32_t>(m.guestWord(p));
    }
    case Type::CString: {
        const char* text;
        std::memcpy(&text, host, 8);
        return static_cast<std::uint32_t>(emulatedString(m, text));
    }
    case Type::Pointer: {
        void* p;
        std::memcpy(&p, host, 8);
        // An address inside the machine's memory is preferred; a zero answer falls back to the
        // word that objects and selectors use.
        std::uint64_t address = m.guestAddress(p);
        return static_cast<std::uint32_t>(address ? address : m.guestWord(p));
    }
    case Type::SInt: {
        // The caller extends a narrower integer to the register's 32 bits.
        std::uint64_t raw = readLeaf(host, std::min<std::uint32_t>(t.size, 4));
        return static_cast<std::uint32_t>(t.size == 1 ? static_cast<std::int8_t>(raw)
                                          : t.size == 2 ? static_cast<std::int16_t>(raw)
                                                        : static_cast<std::int32_t>(raw));
    }
    // Other scalars are copied as raw bits, zero-extended: an unsigned char 0xFF becomes
    // 0x000000FF, and an 8-byte integer keeps its low 32 bits.
    default: return static_cast<std::uint32_t>(readLeaf(host, std::min<std::uint32_t>(t.size, 4)));
    }
}

// A 32-bit value as the host holds it (a string or buffer: the host's view of the
// machine's memory, valid during the call).
void toHost(Machine& m, const Type& t, std::uint32_t word, unsigned char* host)
{
    switch (t.kind) {
    case Type::Double: {
        float f;
        std::memcpy(&f, &word, 4);
        double d = f;
        std::memcpy(host, &d, 8);
        return;
    }
    case Type::Object:
    case Type::Selector: {
        void* p = m.hostPointer(word);
        std::memcpy(host, &p, 8);
        return;
    }
    case Type::CString:
    case Type::Pointer: {
        // A null word stays null. A general pointer outside the machine's memory may still stand
        // for a host pointer; a string gets no such second try and throws.
        void* p = word ? m.host(word, 1) : nullptr;
        if (!p && word && t.kind == Type::Pointer)
            p = m.hostPointer(word);
        if (!p && word)
            throw std::runtime_error("a pointer argument is outside the machine's memory");
        if (t.kind == Type::CString && p && !m.readString(word))
            throw std::runtime_error("a string argument is not a string in the machine's memory");
        std::memcpy(host, &p, 8);
        return;
    }
    case Type::SInt: {
        // The sign is taken at the type's guest width and extended, so 0xFFFFFFFF becomes -1 in an
        // 8-byte integer; the default case below makes the same word 4294967295.
        std::int64_t v = t.size == 1 ? static_cast<std::int8_t>(word)
                       : t.size == 2 ? static_cast<std::int16_t>(word)
                                     : static_cast<std::int32_t>(word);
        std::memcpy(host, &v, t.size);
        return;
    }
    default: {
        std::uint64_t v = word;
        std::memcpy(host, &v, t.size);
        return;
    }
    }
}

// A structure result larger than a word comes back through memory.
bool inMemory(const Type& t, const Layout32& l)
{
    // A CGPoint is two floats, 8 bytes in the guest, so it goes through memory; a structure of one
    // float fits the result register.
    return t.kind == Type::Struct && l.size > 4;
}

// Gives whole words, zeroed first so that padding between members is zero. A void type gives no
// bytes.
void toGuestBytes(Machine& m, const Type& t, const Layout32& l, const void* host, std::vector<unsigned char>& out)
{
    out.assign((l.size + 3) / 4 * 4, 0);
    // A scalar by itself fills its word; a member takes only its own bytes.
    const bool alone = t.kind != Type::Struct;
    for (const Leaf& leaf : l.leaves) {
        std::uint32_t word = toGuest(m, *leaf.type, static_cast<const unsigned char*>(host) + leaf.host);
        std::memcpy(out.data() + leaf.guest, &word, alone ? out.size() : guestSize(*leaf.type));
    }
}

// The reverse of toGuestBytes. Host padding is not written, so callers clear the destination
// beforehand.
void toHostBytes(Machine& m, const Layout32& l, const unsigned char* guest, void* host)
{
    for (const Leaf& leaf : l.leaves) {
        std::uint32_t word = static_cast<std::uint32_t>(readLeaf(guest + leaf.guest, guestSize(*leaf.type)));
        toHost(m, *leaf.type, word, static_cast<unsigned char*>(host) + leaf.host);
    }
}

// Room for one host argument or result. Larger types are refused in callHost32 before anything is
// written to a slot.
struct alignas(16) Slot {
    unsigned char bytes[64];
};
// Bounds the fixed arrays in callHost32; callEmulated32 uses growing vectors and has no such
// limit.
constexpr std::size_t kMaxArgs = 16;

// A pointer to one scalar that is wider on the host (CGFloat, NSInteger): the callee
// gets a host copy, and what it leaves there goes back to the guest's narrower one.
struct Widened {
    // The scalar's guest address; zero means the argument was not widened and nothing is written
    // back.
    std::uint64_t guest = 0;
    Type scalar;
    Slot host;
};

// A pointer to a 4-byte scalar needs no copy, as both sides agree on its width. An 8-byte one
// does: a host callee storing a CGFloat through the raw pointer would overwrite the 4 guest bytes
// after it.
bool widens(const Type& t)
{
    if (t.kind != Type::Pointer || t.pointeeSize != 8)
        return false;
    return t.pointee == Type::Double || t.pointee == Type::SInt || t.pointee == Type::UInt;
}

// Points the argument at a host copy of the guest's scalar, when it needs one.
void widen(Machine& m, const Type& t, std::uint32_t word, Widened& w, void* argument)
{
    if (!word || !widens(t))
        return;
    std::uint32_t narrow = 0;
    if (!m.read(word, &narrow, 4))
        throw std::runtime_error("a pointer argument is outside the machine's memory");
    w.guest = word;
    w.scalar.kind = t.pointee;
    w.scalar.size = t.pointeeSize;
    // The current value is carried in as well, so a callee that reads before writing sees what the
    // guest stored.
    toHost(m, w.scalar, narrow, w.host.bytes);
    // The argument now points into `w` itself, so `w` must stay in place until the callee returns
    // and narrowBack has run.
    void* p = w.host.bytes;
    std::memcpy(argument, &p, sizeof p);
}

// Runs whether or not the callee stored anything; an untouched copy puts back the value it was
// read with.
void narrowBack(Machine& m, const Widened& w)
{
    if (!w.guest)
        return;
    std::uint32_t narrow = toGuest(m, w.scalar, w.host.bytes);
    m.write(w.guest, &narrow, 4);
}

}  // namespace

// Rewrites a guest type encoding to the host's widths: "{CGPoint=ff}" becomes "{CGPoint=dd}", and
// "i" becomes "q". Digits pass through, so "v12@0:4f8" gives "v12@0:4d8", with the guest's
// offsets.
std::string hostEncoding(std::string_view guest)
{
    std::string host;
    bool inName = false, quoted = false;  // a structure's or class's name stays as it is
    for (char c : guest) {
        if (c == '"')
            quoted = !quoted;
        else if (c == '{')
            inName = true;
        else if (c == '=' || c == '}')
            inName = false;
        // Letters in names must not be rewritten, or the "i" in a quoted "UIView" would turn into
        // "q".
        if (inName || quoted) {
            host += c;
            continue;
        }
        switch (c) {
        case 'f': host += 'd'; break;
        case 'i': case 'l': host += 'q'; break;
        case 'I': case 'L': host += 'Q'; break;
        default: host += c; break;
        }
    }
    return host;
}

// Serves a call from 32-bit code to the host function `fn`. `resultAddressGiven` overrides the
// layout's own answer on whether the guest passed an address for the result; throws when an
// argument or the result cannot be carried.
void callHost32(Machine& m, Registers& regs, const Signature& sig, void (*fn)(), std::optional<bool> resultAddressGiven)
{
    const Convention& cc = conventionOf(Processor::Arm32);
    ArgCursor cur;
    const Layout32 resultLayout = layOut(sig.result);
    const bool stret = resultAddressGiven.value_or(inMemory(sig.result, resultLayout));
    // Must be read before the arguments: it uses up the first integer word, and skipping it would
    // shift each argument by one.
    std::uint64_t resultAddress = stret ? cc.integer(m, regs, cur, 4) : 0;
    Slot values[kMaxArgs];
    void* pointers[kMaxArgs];
    Widened widened[kMaxArgs];
    if (sig.args.size() > kMaxArgs)
        throw std::runtime_error("too many arguments");
    for (std::size_t i = 0; i < sig.args.size(); i++) {
        const Type& t = sig.args[i];
        if (t.size > sizeof(Slot))
            throw std::runtime_error("an argument is too large");
        const Layout32 l = layOut(t);
        std::vector<unsigned char> guest((l.size + 3) / 4 * 4);
        // A structure is gathered word by word from the cursor, then split into its members.
        for (std::size_t w = 0; w < guest.size(); w += 4) {
            auto word = static_cast<std::uint32_t>(cc.integer(m, regs, cur, 4));
            std::memcpy(guest.data() + w, &word, 4);
        }
        std::memset(values[i].bytes, 0, sizeof(Slot));
        toHostBytes(m, l, guest.data(), values[i].bytes);
        // Has to follow toHostBytes, since it replaces the pointer just stored there with one to
        // the host copy.
        widen(m, t, static_cast<std::uint32_t>(readLeaf(guest.data(), 4)), widened[i], values[i].bytes);
        pointers[i] = values[i].bytes;
    }
    Slot result;
    std::memset(result.bytes, 0, sizeof(Slot));
    if (sig.result.size > sizeof(Slot))
        throw std::runtime_error("the result is too large");
    ffi_call(const_cast<ffi_cif*>(&sig.cif), fn, result.bytes, pointers);
    // Done before the void return below, so output parameters reach the guest even when there is
    // no result.
    for (std::size_t i = 0; i < sig.args.size(); i++)
        narrowBack(m, widened[i]);
    zero(regs);
    if (sig.result.kind == Type::Void)
        return;
    std::vector<unsigned char> guest;
    toGuestBytes(m, sig.result, resultLayout, result.bytes, guest);
    // Without an address from the guest the structure is dropped, and the registers stay as zero()
    // left them.
    if (inMemory(sig.result, resultLayout)) {
        if (stret && !m.write(resultAddress, guest.data(), resultLayout.size))
            throw std::runtime_error("a structure result's memory is outside the machine's memory");
        return;
    }
    std::uint32_t word = 0;
    std::memcpy(&word, guest.data(), std::min<std::size_t>(4, guest.size()));
    regs.x[0] = word;
    // The unsigned 32-bit cast keeps the sign within the low word: a signed char of -1 leaves
    // 0xFFFFFFFF.
    if (sig.result.kind == Type::SInt && guestSize(sig.result) < 4)  // the caller extends, up to 32 bits
        regs.x[0] = static_cast<std::uint32_t>(static_cast<std::int32_t>(
            sig.result.size == 1 ? static_cast<std::int8_t>(word) : static_cast<std::int16_t>(word)));
}

// Calls 32-bit code at `entry` with host arguments, `args` holding a pointer to each value. Unless
// the result is void, `result` must have room for at least an ffi_arg, even for a one-byte type.
void callEmulated32(Machine& m, std::uint64_t entry, const Signature& sig, void* result, void** args)
{
    const Convention& cc = conventionOf(Processor::Arm32);
    Registers regs;
    ArgCursor cur;
    std::vector<unsigned char> stack;
    const Layout32 resultLayout = layOut(sig.result);
    const bool throughMemory = inMemory(sig.result, resultLayout);
    const std::uint32_t resultSize = resultLayout.size;
    std::uint64_t memory = throughMemory ? m.reserveStack(resultSize) : 0;
    if (throughMemory)
        cc.place(regs, cur, stack, memory, 4, false);
    for (std::size_t i = 0; i < sig.args.size(); i++) {
        std::vector<unsigned char> guest;
        toGuestBytes(m, sig.args[i], layOut(sig.args[i]), args[i], guest);
        for (std::size_t w = 0; w < guest.size(); w += 4)
            cc.place(regs, cur, stack, readLeaf(guest.data() + w, 4), 4, false);
    }
    // Rounds the stack arguments up to a multiple of 16 bytes, adding zeros at the end: 20 bytes
    // become 32.
    stack.resize((stack.size() + 15) / 16 * 16);
    bool ok = m.call(entry, regs, stack.data(), stack.size());
    const Type& r = sig.result;
    if (r.kind == Type::Void)
        return;
    // At least one word, so the register can be copied in even for a structure under 4 bytes. It
    // starts as zeros, which is what a structure result is converted from when the call fails.
    std::vector<unsigned char> guest(std::max<std::uint32_t>(4, (resultSize + 3) / 4 * 4), 0);
    if (throughMemory) {
        if (ok)
            m.read(memory, guest.data(), resultSize);
    } else {
        auto word = static_cast<std::uint32_t>(regs.x[0]);
        std::memcpy(guest.data(), &word, 4);
    }
    // Clears the full width first, because a float or a small structure fills only part of it.
    std::memset(result, 0, std::max<std::size_t>(r.size, sizeof(ffi_arg)));
    toHostBytes(m, resultLayout, guest.data(), result);
    // The guest byte 0xFF widens to -1 for a signed char and to 255 for an unsigned one.
    if ((r.kind == Type::SInt || r.kind == Type::UInt) && r.size < sizeof(ffi_arg)) {
        // A full register, as libffi wants small integral results.
        auto wide = static_cast<ffi_arg>(r.kind == Type::SInt ? static_cast<std::int64_t>(static_cast<std::int32_t>(
                                                                    r.size == 1 ? static_cast<std::int8_t>(guest[0])
                                                                    : r.size == 2 ? static_cast<std::int16_t>(readLeaf(guest.data(), 2))
                                                                                  : static_cast<std::int32_t>(readLeaf(guest.data(), 4))))
                                                              : readLeaf(guest.data(), r.size));
        std::memcpy(result, &wide, sizeof wide);
    }
}

}  // namespace dyld
