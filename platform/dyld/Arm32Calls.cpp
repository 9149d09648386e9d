#include "Arm32Calls.h"

#include "Convention.h"

#include <objc/runtime.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace dyld {

namespace {

// A scalar inside a value: its two descriptions and where it lies on each side.
struct Leaf {
    const Type* host;
    const Type* guest;
    std::uint32_t hostOffset;
    std::uint32_t guestOffset;
};

void layOut(const Type& host, const Type& guest, std::uint32_t hostAt, std::uint32_t guestAt, std::vector<Leaf>& leaves)
{
    if (host.kind != Type::Struct) {
        leaves.push_back({&host, &guest, hostAt, guestAt});
        return;
    }
    std::uint32_t hostOffset = 0, guestOffset = 0;
    for (std::size_t i = 0; i < host.members.size(); i++) {
        const Type &h = host.members[i], &g = guest.members[i];
        hostOffset = (hostOffset + h.align - 1) / h.align * h.align;
        guestOffset = (guestOffset + g.align - 1) / g.align * g.align;
        layOut(h, g, hostAt + hostOffset, guestAt + guestOffset, leaves);
        hostOffset += h.size;
        guestOffset += g.size;
    }
}

struct Layout32 {
    std::vector<Leaf> leaves;
    std::uint32_t size = 0;  // the guest's
};

Layout32 layOut(const Type& host, const Type& guest)
{
    Layout32 l;
    layOut(host, guest, 0, 0, l.leaves);
    l.size = guest.size;
    return l;
}

std::uint64_t readLeaf(const void* from, std::uint32_t size)
{
    std::uint64_t value = 0;
    std::memcpy(&value, from, size);
    return value;
}

std::int64_t signExtend(std::uint64_t raw, std::uint32_t size)
{
    const unsigned shift = 64 - 8 * size;
    return static_cast<std::int64_t>(raw << shift) >> shift;
}

// A host scalar as 32-bit code holds it: the guest's bytes, low first (a value
// narrower than a word extended to the word, as its caller extends it).
std::uint64_t toGuest(Machine& m, const Leaf& leaf, const unsigned char* host)
{
    const Type &h = *leaf.host, &g = *leaf.guest;
    switch (h.kind) {
    case Type::Double: {
        double d;
        std::memcpy(&d, host, 8);
        if (g.size == 8)
            return readLeaf(host, 8);
        float f = static_cast<float>(d);  // a CGFloat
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
        std::uint64_t address = m.guestAddress(p);
        return static_cast<std::uint32_t>(address ? address : m.guestWord(p));
    }
    case Type::SInt: {
        const std::int64_t v = signExtend(readLeaf(host, h.size), h.size);
        return g.size == 8 ? static_cast<std::uint64_t>(v) : static_cast<std::uint32_t>(signExtend(static_cast<std::uint64_t>(v), g.size));
    }
    default: {
        const std::uint64_t v = readLeaf(host, std::min<std::uint32_t>(h.size, 8));
        return g.size >= 8 ? v : v & ((std::uint64_t{1} << (8 * g.size)) - 1);
    }
    }
}

// A 32-bit value as the host holds it (a string or buffer: the host's view of the
// machine's memory, valid during the call).
void toHost(Machine& m, const Leaf& leaf, std::uint64_t raw, unsigned char* host)
{
    const Type &h = *leaf.host, &g = *leaf.guest;
    const auto word = static_cast<std::uint32_t>(raw);
    switch (h.kind) {
    case Type::Double: {
        if (g.size == 8) {
            std::memcpy(host, &raw, 8);
            return;
        }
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
        void* p = word ? m.host(word, 1) : nullptr;
        if (!p && word && h.kind == Type::Pointer)
            p = m.hostPointer(word);
        if (!p && word)
            throw std::runtime_error("a pointer argument is outside the machine's memory");
        if (h.kind == Type::CString && p && !m.readString(word))
            throw std::runtime_error("a string argument is not a string in the machine's memory");
        std::memcpy(host, &p, 8);
        return;
    }
    case Type::SInt: {
        std::int64_t v = signExtend(raw, g.size);
        std::memcpy(host, &v, h.size);
        return;
    }
    default: {
        std::uint64_t v = g.size >= 8 ? raw : raw & ((std::uint64_t{1} << (8 * g.size)) - 1);
        std::memcpy(host, &v, h.size);
        return;
    }
    }
}

// A structure result comes back through memory whose address the caller passes
// first, unless it is a word or less of one integer or pointer (clang's rule for
// armv7-apple-ios, the procedure-call standard's older "integer-like" one).
bool inMemory(const Type& guest, const Layout32& l)
{
    if (guest.kind != Type::Struct)
        return false;
    if (guest.size > 4 || l.leaves.size() != 1)
        return true;
    const Type::Kind kind = l.leaves[0].guest->kind;
    return kind == Type::Float || kind == Type::Double;
}

void toGuestBytes(Machine& m, const Type& guest, const Layout32& l, const void* host, std::vector<unsigned char>& out)
{
    out.assign(std::max<std::size_t>(4, (l.size + 3) / 4 * 4), 0);
    // A scalar by itself fills its words; a member takes only its own bytes.
    const bool alone = guest.kind != Type::Struct;
    for (const Leaf& leaf : l.leaves) {
        std::uint64_t raw = toGuest(m, leaf, static_cast<const unsigned char*>(host) + leaf.hostOffset);
        std::memcpy(out.data() + leaf.guestOffset, &raw, alone ? std::min<std::size_t>(8, out.size()) : leaf.guest->size);
    }
}

void toHostBytes(Machine& m, const Layout32& l, const unsigned char* guest, void* host)
{
    for (const Leaf& leaf : l.leaves)
        toHost(m, leaf, readLeaf(guest + leaf.guestOffset, std::min<std::uint32_t>(leaf.guest->size, 8)),
               static_cast<unsigned char*>(host) + leaf.hostOffset);
}

struct alignas(16) Slot {
    unsigned char bytes[64];
};
constexpr std::size_t kMaxArgs = 16;

// A pointer to one scalar that is wider on the host (CGFloat, NSInteger): the callee
// gets a host copy, and what it leaves there goes back to the guest's narrower one.
struct Widened {
    std::uint64_t guest = 0;
    Type hostScalar, guestScalar;
    Slot host;

    Leaf leaf() const { return {&hostScalar, &guestScalar, 0, 0}; }
};

bool widens(const Type& host, const Type& guest)
{
    if (host.kind != Type::Pointer || host.pointeeSize != 8 || guest.pointeeSize != 4)
        return false;
    return host.pointee == Type::Double || host.pointee == Type::SInt || host.pointee == Type::UInt;
}

// Points the argument at a host copy of the guest's scalar, when it needs one.
void widen(Machine& m, const Type& host, const Type& guest, std::uint32_t word, Widened& w, void* argument)
{
    if (!word || !widens(host, guest))
        return;
    std::uint32_t narrow = 0;
    if (!m.read(word, &narrow, 4))
        throw std::runtime_error("a pointer argument is outside the machine's memory");
    w.guest = word;
    w.hostScalar.kind = host.pointee;
    w.hostScalar.size = host.pointeeSize;
    w.guestScalar.kind = guest.pointee;
    w.guestScalar.size = guest.pointeeSize;
    toHost(m, w.leaf(), narrow, w.host.bytes);
    void* p = w.host.bytes;
    std::memcpy(argument, &p, sizeof p);
}

void narrowBack(Machine& m, const Widened& w)
{
    if (!w.guest)
        return;
    auto narrow = static_cast<std::uint32_t>(toGuest(m, w.leaf(), w.host.bytes));
    m.write(w.guest, &narrow, 4);
}

}  // namespace

namespace {

// Maps the letters of an encoding outside structures' and classes' names.
template <typename Map>
std::string mapLetters(std::string_view encoding, Map map)
{
    std::string out;
    bool inName = false, quoted = false;
    for (char c : encoding) {
        if (c == '"')
            quoted = !quoted;
        else if (c == '{')
            inName = true;
        else if (c == '=' || c == '}')
            inName = false;
        out += inName || quoted ? c : map(c);
    }
    return out;
}

// The platform's methods whose 32-bit encodings hold a double or a 64-bit integer
// where the host's holds the same letter for a CGFloat or an NSInteger.
const std::map<std::string, std::string, std::less<>>& wideMethods()
{
    static const std::map<std::string, std::string, std::less<>> table = {
        {"doubleValue", "d@:"},
        {"numberWithDouble:", "@@:d"},
        {"initWithDouble:", "@@:d"},
        {"longLongValue", "q@:"},
        {"unsignedLongLongValue", "Q@:"},
        {"numberWithLongLong:", "@@:q"},
        {"numberWithUnsignedLongLong:", "@@:Q"},
        {"initWithLongLong:", "@@:q"},
        {"timeIntervalSinceReferenceDate", "d@:"},
        {"timeIntervalSince1970", "d@:"},
        {"timeIntervalSinceNow", "d@:"},
    };
    return table;
}

// What 32-bit code itself gave as the types of the methods it added.
struct OwnTypes {
    std::mutex lock;
    std::map<std::pair<Class, SEL>, std::string> byMethod;
};
OwnTypes& ownTypes()
{
    static auto* types = new OwnTypes;
    return *types;
}

}  // namespace

std::string hostEncoding(std::string_view guest)
{
    return mapLetters(guest, [](char c) {
        switch (c) {
        case 'f': return 'd';
        case 'i': case 'l': return 'q';
        case 'I': case 'L': return 'Q';
        default: return c;
        }
    });
}

void recordGuestEncoding(Class cls, SEL sel, std::string_view guest)
{
    OwnTypes& own = ownTypes();
    std::lock_guard guard(own.lock);
    own.byMethod[{cls, sel}] = std::string(guest);
}

std::string guestEncoding(std::string_view host, Class cls, SEL sel)
{
    if (sel) {
        OwnTypes& own = ownTypes();
        std::lock_guard guard(own.lock);
        for (Class c = cls; c; c = class_getSuperclass(c))
            if (auto it = own.byMethod.find({c, sel}); it != own.byMethod.end())
                return it->second;
    }
    if (sel)
        if (auto it = wideMethods().find(sel_getName(sel)); it != wideMethods().end())
            return it->second;
    return mapLetters(host, [](char c) {
        switch (c) {
        case 'd': return 'f';
        case 'q': return 'l';
        case 'Q': return 'L';
        default: return c;
        }
    });
}

void callHost32(Machine& m, Registers& regs, const Signature& sig, void (*fn)(), std::optional<bool> resultAddressGiven)
{
    const Convention& cc = conventionOf(Processor::Arm32);
    ArgCursor cur;
    const Layout32 resultLayout = layOut(sig.result, sig.guestResult);
    const bool throughMemory = inMemory(sig.guestResult, resultLayout);
    const bool stret = resultAddressGiven.value_or(throughMemory);
    std::uint64_t resultAddress = stret ? cc.integer(m, regs, cur, 4) : 0;
    Slot values[kMaxArgs];
    void* pointers[kMaxArgs];
    Widened widened[kMaxArgs];
    if (sig.args.size() > kMaxArgs)
        throw std::runtime_error("too many arguments");
    for (std::size_t i = 0; i < sig.args.size(); i++) {
        const Type &t = sig.args[i], &g = sig.guestArgs[i];
        if (t.size > sizeof(Slot))
            throw std::runtime_error("an argument is too large");
        const Layout32 l = layOut(t, g);
        std::vector<unsigned char> guest((l.size + 3) / 4 * 4);
        for (std::size_t w = 0; w < guest.size(); w += 4) {
            auto word = static_cast<std::uint32_t>(cc.integer(m, regs, cur, 4));
            std::memcpy(guest.data() + w, &word, 4);
        }
        std::memset(values[i].bytes, 0, sizeof(Slot));
        toHostBytes(m, l, guest.data(), values[i].bytes);
        widen(m, t, g, static_cast<std::uint32_t>(readLeaf(guest.data(), 4)), widened[i], values[i].bytes);
        pointers[i] = values[i].bytes;
    }
    Slot result;
    std::memset(result.bytes, 0, sizeof(Slot));
    if (sig.result.size > sizeof(Slot))
        throw std::runtime_error("the result is too large");
    ffi_call(const_cast<ffi_cif*>(&sig.cif), fn, result.bytes, pointers);
    for (std::size_t i = 0; i < sig.args.size(); i++)
        narrowBack(m, widened[i]);
    zero(regs);
    if (sig.result.kind == Type::Void)
        return;
    std::vector<unsigned char> guest;
    toGuestBytes(m, sig.guestResult, resultLayout, result.bytes, guest);
    if (throughMemory) {
        if (stret && !m.write(resultAddress, guest.data(), resultLayout.size))
            throw std::runtime_error("a structure result's memory is outside the machine's memory");
        return;
    }
    // A result of up to 8 bytes in r0, then r1.
    regs.x[0] = readLeaf(guest.data(), 4);
    if (guest.size() >= 8)
        regs.x[1] = readLeaf(guest.data() + 4, 4);
}

void callEmulated32(Machine& m, std::uint64_t entry, const Signature& sig, void* result, void** args)
{
    const Convention& cc = conventionOf(Processor::Arm32);
    Registers regs;
    ArgCursor cur;
    std::vector<unsigned char> stack;
    const Layout32 resultLayout = layOut(sig.result, sig.guestResult);
    const bool throughMemory = inMemory(sig.guestResult, resultLayout);
    const std::uint32_t resultSize = resultLayout.size;
    std::uint64_t memory = throughMemory ? m.reserveStack(resultSize) : 0;
    if (throughMemory)
        cc.place(regs, cur, stack, memory, 4, false);
    for (std::size_t i = 0; i < sig.args.size(); i++) {
        std::vector<unsigned char> guest;
        toGuestBytes(m, sig.guestArgs[i], layOut(sig.args[i], sig.guestArgs[i]), args[i], guest);
        for (std::size_t w = 0; w < guest.size(); w += 4)
            cc.place(regs, cur, stack, readLeaf(guest.data() + w, 4), 4, false);
    }
    stack.resize((stack.size() + 15) / 16 * 16);
    bool ok = m.call(entry, regs, stack.data(), stack.size());
    const Type& r = sig.result;
    if (r.kind == Type::Void)
        return;
    std::vector<unsigned char> guest(std::max<std::uint32_t>(8, (resultSize + 3) / 4 * 4), 0);
    if (throughMemory) {
        if (ok)
            m.read(memory, guest.data(), resultSize);
    } else {
        auto low = static_cast<std::uint32_t>(regs.x[0]), high = static_cast<std::uint32_t>(regs.x[1]);
        std::memcpy(guest.data(), &low, 4);
        std::memcpy(guest.data() + 4, &high, 4);
    }
    std::memset(result, 0, std::max<std::size_t>(r.size, sizeof(ffi_arg)));
    toHostBytes(m, resultLayout, guest.data(), result);
    if ((r.kind == Type::SInt || r.kind == Type::UInt) && r.size < sizeof(ffi_arg)) {
        // A full register, as libffi wants small integral results.
        const std::uint64_t raw = readLeaf(result, r.size);
        auto wide = static_cast<ffi_arg>(r.kind == Type::SInt ? static_cast<std::uint64_t>(signExtend(raw, r.size)) : raw);
        std::memcpy(result, &wide, sizeof wide);
    }
}

}  // namespace dyld
