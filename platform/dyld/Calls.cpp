/*
 * Turns Objective-C type encodings into call descriptions and uses them to carry calls between
 * host functions and code run by an emulated machine. An encoding is parsed once per key into a
 * signature holding libffi's view of the call, both sides' types and the offsets of their scalars.
 * callHost reads emulated registers, converts the arguments and calls a host function, while
 * callEmulated does the reverse. Trampolines give emulated entries host addresses, and stubs give
 * host functions emulated ones. The signature, trampoline and string tables are each guarded by a
 * mutex and keep their entries, so pointers to signatures stay valid.
 */
#include "Calls.h"

#include "Convention.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace dyld {

namespace {

// Bounds the parser's recursion: a pointer, an array and a structure each go one level down, so a
// long run of '^' ends in an error instead of exhausting the stack.
constexpr int kMaxDepth = 16;
// Sizes the fixed arrays in callHost, so the parser refuses an encoding with more arguments than
// this.
constexpr std::size_t kMaxArgs = 16;

// A cursor over one encoding. Parsed types go to the caller, but the libffi descriptions of
// structures go to `sig`, which must therefore outlive the types that point at them.
struct Parser {
    std::string_view text;
    std::size_t pos = 0;
    std::string error;
    Signature& sig;

    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return atEnd() ? 0 : text[pos]; }

    // Encodings may carry frame offsets after each type: in "v24@0:8" the 24, 0 and 8 are passed
    // over here, with a minus sign if there is one.
    void skipOffset()
    {
        if (peek() == '-')
            pos++;
        while (!atEnd() && text[pos] >= '0' && text[pos] <= '9')
            pos++;
    }

    bool fail(std::string why)
    {
        // The first failure is kept, so the innermost reason survives while outer levels unwind.
        // The false result lets callers write `return fail(...)`.
        if (error.empty())
            error = std::move(why);
        return false;
    }

    static Type scalar(Type::Kind kind, std::uint32_t size, ffi_type* ffi)
    {
        Type t;
        t.kind = kind;
        t.size = size;
        // A scalar is aligned to its own size. Void has size 0, and its case below sets the
        // alignment to 1, because offsets are rounded by dividing by the alignment.
        t.align = size;
        t.ffi = ffi;
        return t;
    }

    bool parse(Type& out, int depth)
    {
        if (depth > kMaxDepth)
            return fail("types nest too deeply");
        // Qualifiers such as const ('r') or oneway ('V') do not change how a value is passed.
        while (!atEnd() && std::strchr("rnNoORVA", text[pos]))
            pos++;
        if (atEnd())
            return fail("a type is missing");
        char c = text[pos++];
        switch (c) {
        case 'v': out = scalar(Type::Void, 0, &ffi_type_void); out.align = 1; return true;
        case 'c': out = scalar(Type::SInt, 1, &ffi_type_sint8); return true;
        case 'C': out = scalar(Type::UInt, 1, &ffi_type_uint8); return true;
        case 'B': out = scalar(Type::UInt, 1, &ffi_type_uint8); return true;
        case 's': out = scalar(Type::SInt, 2, &ffi_type_sint16); return true;
        case 'S': out = scalar(Type::UInt, 2, &ffi_type_uint16); return true;
        // 'l' is four bytes here, like 'i'; a 64-bit integer is written 'q'.
        case 'i': case 'l': out = scalar(Type::SInt, 4, &ffi_type_sint32); return true;
        case 'I': case 'L': out = scalar(Type::UInt, 4, &ffi_type_uint32); return true;
        case 'q': out = scalar(Type::SInt, 8, &ffi_type_sint64); return true;
        case 'Q': out = scalar(Type::UInt, 8, &ffi_type_uint64); return true;
        case 'f': out = scalar(Type::Float, 4, &ffi_type_float); return true;
        case 'd': out = scalar(Type::Double, 8, &ffi_type_double); return true;
        // Pointers and handles start out with the host's 8 bytes, whichever side the encoding
        // describes; layOutArm32 later narrows the guest's to 4.
        case '*': out = scalar(Type::CString, 8, &ffi_type_pointer); return true;
        case ':': out = scalar(Type::Selector, 8, &ffi_type_pointer); return true;
        case '#': out = scalar(Type::Object, 8, &ffi_type_pointer); return true;
        case '@':
            out = scalar(Type::Object, 8, &ffi_type_pointer);
            if (peek() == '?') {
                pos++;  // a block
            } else if (peek() == '"') {
                // A quoted class name, as in @"NSString", is passed over, since any object travels
                // the same way.
                std::size_t close = text.find('"', pos + 1);
                if (close == std::string_view::npos)
                    return fail("a class name is not closed");
                pos = close + 1;
            }
            return true;
        case '^': {
            out = scalar(Type::Pointer, 8, &ffi_type_pointer);
            if (peek() == '?') {
                pos++;
                return true;
            }
            if (peek() == '{' || peek() == '(') {
                // What a pointer points to is the callee's business: skip it.
                int open = 0;
                // Counts brackets up to the one that closes the first: "{CGRect={CGPoint=dd}}"
                // takes the count through 1, 2, 1 and 0. The test comes after the step so that the
                // opening bracket is counted before zero can end the loop.
                do {
                    char k = text[pos++];
                    if (k == '{' || k == '(')
                        open++;
                    else if (k == '}' || k == ')')
                        open--;
                } while (open > 0 && !atEnd());
                return open == 0 || fail("a structure is not closed");
            }
            Type pointee;
            if (!parse(pointee, depth + 1))
                return false;
            // Only a pointer to a plain scalar records what it points to, for widens to use later.
            // A qualified structure, as in "^r{", passes the bracket test above and is left out
            // here instead.
            if (pointee.kind != Type::Struct && pointee.kind != Type::Pointer) {
                out.pointee = pointee.kind;
                out.pointeeSize = pointee.size;
            }
            return true;
        }
        case '{': return parseStruct(out, depth);
        case '[': {
            std::size_t count = 0;
            // Stopping once the count reaches 4096 keeps a long row of digits from overflowing;
            // the size check below then refuses the array, or the next digit fails as a type.
            while (!atEnd() && text[pos] >= '0' && text[pos] <= '9' && count < 4096)
                count = count * 10 + static_cast<std::size_t>(text[pos++] - '0');
            Type element;
            if (!parse(element, depth + 1))
                return false;
            if (peek() != ']')
                return fail("an array is not closed");
            pos++;
            // As an argument an array is its address; inside a structure, its elements,
            // an inner array's flattened too.
            const bool inner = element.kind == Type::Pointer && !element.members.empty();
            const std::vector<Type> leaves = inner ? element.members : std::vector<Type>{element};
            if (count * leaves.size() > 4096)
                return fail("an array is too large");
            out = scalar(Type::Pointer, 8, &ffi_type_pointer);
            for (std::size_t i = 0; i < count; i++)
                out.members.insert(out.members.end(), leaves.begin(), leaves.end());
            // These are the size and alignment of the elements, not of an address. parseStruct
            // takes the members out, and parseFunction puts a plain 8-byte pointer in place of an
            // array argument or result.
            out.size = static_cast<std::uint32_t>(count * element.size);
            out.align = element.align;
            return true;
        }
        default:
            return fail(std::string("type '") + c + "' is not supported");
        }
    }

    // Entered just after the '{'. The structure's name is passed over, its members are parsed up
    // to the matching '}', and then its size, its register class and its libffi description are
    // worked out.
    bool parseStruct(Type& out, int depth)
    {
        std::size_t equals = text.find_first_of("=}", pos);
        if (equals == std::string_view::npos)
            return fail("a structure is not closed");
        pos = equals;
        // A form such as "{CGPoint}" names a structure without saying what it holds, so no layout
        // can be worked out from it.
        if (text[pos] == '}')
            return fail("a structure without members cannot be passed");
        pos++;
        out = Type{};
        out.kind = Type::Struct;
        std::vector<Type> direct;  // arrays inside a structure count as their elements
        while (peek() != '}') {
            if (atEnd())
                return fail("a structure is not closed");
            if (peek() == '"') {  // a member's name
                std::size_t close = text.find('"', pos + 1);
                if (close == std::string_view::npos)
                    return fail("a member name is not closed");
                pos = close + 1;
                continue;
            }
            Type member;
            if (!parse(member, depth + 1))
                return false;
            if (member.kind == Type::Void)
                return fail("a structure member cannot be void");
            // A true pointer also has no members, but its size is 8; only an array of no elements
            // has size 0.
            if (member.kind == Type::Pointer && member.members.empty() && member.size == 0)
                continue;  // an array of no elements holds nothing
            // An array's elements become direct members, so "{?=[4f]}" is treated as four floats
            // and can count as homogeneous.
            if (member.kind == Type::Pointer && !member.members.empty())
                direct.insert(direct.end(), member.members.begin(), member.members.end());
            else
                direct.push_back(std::move(member));
            if (direct.size() > 64)
                return fail("a structure has too many members");
        }
        pos++;
        if (direct.empty())
            return fail("a structure without members cannot be passed");
        // Computes the layout and, in the same pass, whether the members are all floating-point
        // values of one size. For "{?=fd}" the float ends at 4, the double starts at 8, and the
        // size is 16; the sizes 4 and 8 differ, so it is not homogeneous.
        std::uint32_t offset = 0;
        int leaves = 0;
        std::uint32_t leafSize = 0;
        bool homogeneous = true;
        for (const Type& m : direct) {
            offset = (offset + m.align - 1) / m.align * m.align;
            offset += m.size;
            out.align = std::max(out.align, m.align);
            // A nested structure contributes the count found when it was parsed: a rectangle made
            // of two pairs of doubles gives 2 + 2 = 4 values of 8 bytes. Anything else that is not
            // floating point gives 0 and rules the whole structure out.
            int count = m.kind == Type::Struct ? m.hfaCount : (m.kind == Type::Float || m.kind == Type::Double) ? 1 : 0;
            std::uint32_t size = m.kind == Type::Struct ? m.hfaSize : m.size;
            if (!count || (leafSize && size != leafSize))
                homogeneous = false;
            leafSize = size;
            leaves += count;
        }
        out.size = (offset + out.align - 1) / out.align * out.align;
        // The 64-bit ARM convention passes a structure of one to four equal floating-point values
        // in floating-point registers; with more than four it is treated like any other structure.
        if (homogeneous && leaves >= 1 && leaves <= 4) {
            out.hfaCount = leaves;
            out.hfaSize = leafSize;
        }
        out.members = std::move(direct);
        // libffi wants the element types as a list ending in null. It fills in the size and
        // alignment itself when the call is prepared, which is why both start at 0.
        auto elements = std::make_unique<std::vector<ffi_type*>>();
        for (Type& m : out.members)
            elements->push_back(m.ffi);
        elements->push_back(nullptr);
        auto type = std::make_unique<ffi_type>();
        type->size = 0;
        type->alignment = 0;
        type->type = FFI_TYPE_STRUCT;
        type->elements = elements->data();
        out.ffi = type.get();
        // The signature owns both allocations. Growing these vectors moves the owning pointers but
        // not what they point to, so out.ffi and type->elements stay valid.
        sig.ffiStructs.push_back(std::move(type));
        sig.ffiElements.push_back(std::move(elements));
        return true;
    }
};

std::mutex signaturesLock;

// Allocated once and not destroyed at exit, so a signature handed out earlier can still be used
// while the process shuts down.
std::unordered_map<std::string, std::unique_ptr<Signature>>& signatures()
{
    static auto* table = new std::unordered_map<std::string, std::unique_ptr<Signature>>;
    return *table;
}

// Walks both types in step and records each scalar's offset on each side. A pair of CGFloats has
// host offsets 0 and 8 but 32-bit offsets 0 and 4. The two types must have the same shape, since
// the guest's members are indexed by the host's. The leaves hold pointers to the types, which must
// not move afterwards.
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

std::vector<Leaf> layOut(const Type& host, const Type& guest)
{
    std::vector<Leaf> leaves;
    layOut(host, guest, 0, 0, leaves);
    return leaves;
}

// Reads up to 8 bytes, low byte first, with zeros above them; a larger size would overrun `value`.
std::uint64_t readLeaf(const void* from, std::uint32_t size)
{
    std::uint64_t value = 0;
    std::memcpy(&value, from, size);
    return value;
}

// Moves the value's sign bit to the top and shifts it back down: 0xFF with size 1 is shifted by 56
// and comes back as -1. The size must be 1 to 8, as size 0 would shift by 64.
std::int64_t signExtend(std::uint64_t raw, std::uint32_t size)
{
    const unsigned shift = 64 - 8 * size;
    return static_cast<std::int64_t>(raw << shift) >> shift;
}

// Whether a word may be an address in the machine's memory (else it is a host
// pointer emulated code holds).
bool inMachine(Machine& m, std::uint64_t address)
{
    const Layout& l = m.layout();
    // One span from the lowest base to the highest limit, so an address in a gap between regions
    // passes too. toHost still asks the machine for a view of the address and handles getting
    // none.
    return address >= std::min({l.imageBase, l.stubBase, l.stackBase, l.heapBase}) &&
           address < std::max({l.imageLimit, l.stubBase + l.stubSize, l.stackBase + l.stackSize,
                               l.heapBase + l.heapSize, l.borrowedLimit});
}

std::uint64_t truncated(std::uint64_t raw, std::uint32_t size)
{
    // A full 8-byte value is returned as it is, because shifting by 64 is undefined.
    return size >= 8 ? raw : raw & ((std::uint64_t{1} << (8 * size)) - 1);
}

// A host scalar as the guest holds it: the guest's bytes, low first (a value narrower
// than a word extended to the word, as its caller extends it). An argument's string
// is copied to the machine's stack for the call; a result's is kept, one per text.
std::uint64_t toGuest(Machine& m, const Leaf& leaf, const unsigned char* host, bool argument)
{
    const Type &h = *leaf.host, &g = *leaf.guest;
    switch (h.kind) {
    case Type::Double: {
        if (g.size == 8)
            return readLeaf(host, 8);
        double d;
        std::memcpy(&d, host, 8);
        float f = static_cast<float>(d);  // a CGFloat
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    case Type::Object:
    case Type::Selector: {
        void* p;
        std::memcpy(&p, host, 8);
        return m.guestWord(p);
    }
    case Type::CString: {
        const char* text;
        std::memcpy(&text, host, 8);
        // A result must outlive the call, so it takes the lasting copy, as null does to become 0.
        // An argument is needed only during the call and goes to the stack, its terminator
        // included.
        if (!argument || !text)
            return emulatedString(m, text);
        const std::size_t length = std::strlen(text) + 1;
        const std::uint64_t copy = m.reserveStack(length);
        m.write(copy, text, length);
        return copy;
    }
    case Type::Pointer: {
        void* p;
        std::memcpy(&p, host, 8);
        std::uint64_t address = m.guestAddress(p);
        // When the machine has no address for the pointer, it travels as a word, the same way an
        // object does.
        return address ? address : m.guestWord(p);
    }
    case Type::SInt: {
        // Widened to 64 bits first, then cut to the guest's size and extended to 32 bits. An
        // NSInteger of -1 becomes 0xFFFFFFFF in 32-bit code, while 5000000000 does not fit and
        // keeps only its low 32 bits, 705032704.
        const std::int64_t v = signExtend(readLeaf(host, h.size), h.size);
        return g.size == 8 ? static_cast<std::uint64_t>(v)
                           : static_cast<std::uint32_t>(signExtend(static_cast<std::uint64_t>(v), g.size));
    }
    default: return truncated(readLeaf(host, std::min<std::uint32_t>(h.size, 8)), g.size);
    }
}

// A guest value as the host holds it (a string or buffer: the host's view of the
// machine's memory, valid during the call).
void toHost(Machine& m, const Leaf& leaf, std::uint64_t raw, unsigned char* host)
{
    const Type &h = *leaf.host, &g = *leaf.guest;
    // Clears whatever lies above the guest's own size. The default case depends on this when it
    // copies a 4-byte unsigned value into 8 host bytes.
    raw = truncated(raw, g.size);
    switch (h.kind) {
    case Type::Double: {
        if (g.size == 8) {
            std::memcpy(host, &raw, 8);
            return;
        }
        float f;
        std::memcpy(&f, &raw, 4);
        double d = f;
        std::memcpy(host, &d, 8);
        return;
    }
    case Type::Object:
    case Type::Selector: {
        void* p = m.hostPointer(raw);
        std::memcpy(host, &p, 8);
        return;
    }
    case Type::CString:
    case Type::Pointer: {
        // A pointer into the machine's memory (a result the callee writes, an array
        // it reads) reaches the host as the host's view of that memory; any other
        // value is a host pointer emulated code holds.
        void* p = raw && inMachine(m, raw) ? m.host(raw, 1) : nullptr;
        // Only a plain pointer may turn out to be a host pointer. A string must lie in the
        // machine's memory, so it gets no second try and ends in the error below.
        if (!p && raw && h.kind == Type::Pointer)
            p = m.hostPointer(raw);
        if (!p && raw)
            throw std::runtime_error(h.kind == Type::CString ? "a string argument is out of memory"
                                                             : "a pointer argument is outside the machine's memory");
        // The host function will read up to the terminator through a direct view, so the machine
        // must first be able to read the whole string.
        if (h.kind == Type::CString && p && !m.readString(raw))
            throw std::runtime_error("a string argument is not a string in the machine's memory");
        std::memcpy(host, &p, 8);
        return;
    }
    case Type::SInt: {
        // Extended from the guest's width before the host's bytes are taken, so a 32-bit
        // 0xFFFFFFFF arrives in a 64-bit NSInteger as -1.
        std::int64_t v = signExtend(raw, g.size);
        std::memcpy(host, &v, h.size);
        return;
    }
    default: std::memcpy(host, &raw, h.size); return;
    }
}

// `out` has room for the guest's bytes of the value, at least 8.
void toGuestBytes(Machine& m, const Type& guest, const std::vector<Leaf>& leaves, const void* host, unsigned char* out,
                  bool argument)
{
    // A scalar by itself fills its words; a member takes only its own bytes.
    const bool alone = guest.kind != Type::Struct;
    for (const Leaf& leaf : leaves) {
        std::uint64_t raw = toGuest(m, leaf, static_cast<const unsigned char*>(host) + leaf.hostOffset, argument);
        // Writing 8 bytes for a lone scalar carries its sign or zero extension along. Inside a
        // structure that would run into the following member: in a pair of floats the first owns
        // bytes 0 to 3 only.
        std::memcpy(out + leaf.guestOffset, &raw, alone ? 8 : leaf.guest->size);
    }
}

void toHostBytes(Machine& m, const std::vector<Leaf>& leaves, const unsigned char* guest, void* host)
{
    for (const Leaf& leaf : leaves)
        toHost(m, leaf, readLeaf(guest + leaf.guestOffset, std::min<std::uint32_t>(leaf.guest->size, 8)),
               static_cast<unsigned char*>(host) + leaf.hostOffset);
}

// Room for one argument or result, 64 bytes being eight doubles. Callers compare sizes with it
// before converting and refuse larger values. The alignment suits any scalar the parser knows.
struct alignas(16) Slot {
    unsigned char bytes[64];
};

// A pointer to one scalar that is wider on the host (CGFloat, NSInteger): the callee
// gets a host copy, and what it leaves there goes back to the guest's narrower one.
struct Widened {
    std::uint64_t guest = 0;  // none when the argument is not one
    const Type* pointer = nullptr;
    const Type* guestPointer = nullptr;
    Slot host;
};

// True for pairs such as "^d" with "^f" or "^q" with "^l". When both sides share one encoding the
// sizes are equal, so no copy is made.
bool widens(const Type& host, const Type& guest)
{
    if (host.kind != Type::Pointer || host.pointeeSize != 8 || guest.pointeeSize != 4)
        return false;
    return host.pointee == Type::Double || host.pointee == Type::SInt || host.pointee == Type::UInt;
}

// The scalar a widened pointer points to, on each side.
struct Pointees {
    Type host, guest;
    explicit Pointees(const Widened& w)
    {
        host.kind = w.pointer->pointee;
        host.size = w.pointer->pointeeSize;
        guest.kind = w.guestPointer->pointee;
        guest.size = w.guestPointer->pointeeSize;
    }
    // The leaf points into this object, so it may be used only while the object lives. The
    // temporaries in widen and narrowBack last to the end of the full expression, which covers the
    // conversion call.
    Leaf leaf() const { return {&host, &guest, 0, 0}; }
};

// Points the argument at a host copy of the guest's scalar, when it needs one.
void widen(Machine& m, const Type& host, const Type& guest, std::uint64_t word, Widened& w, void* argument)
{
    // A null pointer stays null, as the argument already holds it.
    if (!word || !widens(host, guest))
        return;
    // The guest's value is read before the call, so a callee that reads through the pointer finds
    // it, and one that writes nothing leaves it to go back as it was.
    std::uint32_t narrow = 0;
    if (!m.read(word, &narrow, 4))
        throw std::runtime_error("a pointer argument is outside the machine's memory");
    w.guest = word;
    w.pointer = &host;
    w.guestPointer = &guest;
    toHost(m, Pointees(w).leaf(), narrow, w.host.bytes);
    // The argument now points into `w`, which must stay in place until the call has returned and
    // narrowBack has run.
    void* p = w.host.bytes;
    std::memcpy(argument, &p, sizeof p);
}

// Runs after the call and stores the 4-byte form: a double of 0.5 goes back as the float 0.5. Does
// nothing for an argument that widen left alone.
void narrowBack(Machine& m, const Widened& w)
{
    if (!w.guest)
        return;
    auto narrow = static_cast<std::uint32_t>(toGuest(m, Pointees(w).leaf(), w.host.bytes, false));
    m.write(w.guest, &narrow, 4);
}

}  // namespace

namespace {

// Parses a function's encoding: its result, then its arguments, offsets skipped.
bool parseFunction(Parser& parser, Type& result, std::vector<Type>& args)
{
    // For "v24@0:8d16" this takes void as the result and then three arguments: an object, a
    // selector and a double.
    bool ok = parser.parse(result, 0);
    // A returned pointer or array is reduced to a plain address; widening applies to arguments
    // alone.
    if (ok && result.kind == Type::Pointer)
        result = Parser::scalar(Type::Pointer, 8, &ffi_type_pointer);
    parser.skipOffset();
    while (ok && !parser.atEnd()) {
        Type arg;
        ok = parser.parse(arg, 0);
        if (ok && arg.kind == Type::Void)
            ok = parser.fail("an argument cannot be void");
        if (ok && arg.kind == Type::Pointer) {  // an array argument is only its address
            Type address = Parser::scalar(Type::Pointer, 8, &ffi_type_pointer);
            // What the pointer points to is carried over, since widens needs it to notice a
            // CGFloat or NSInteger behind the address.
            address.pointee = arg.pointee;
            address.pointeeSize = arg.pointeeSize;
            arg = std::move(address);
        }
        parser.skipOffset();
        if (ok)
            args.push_back(std::move(arg));
        if (args.size() > kMaxArgs)
            ok = parser.fail("too many arguments");
    }
    return ok;
}

// A type as 32-bit ARM code on iOS lays it out: a pointer or handle is a word, a
// value larger than a word is aligned to 4, a structure to its largest member's.
void layOutArm32(Type& t)
{
    switch (t.kind) {
    case Type::Object:
    case Type::Selector:
    case Type::CString:
    case Type::Pointer: t.size = t.align = 4; return;
    case Type::Struct: {
        std::uint32_t offset = 0;
        t.align = 1;
        for (Type& member : t.members) {
            layOutArm32(member);
            // In "{?=cq}" the 8-byte integer starts at 4 and the structure is 12 bytes long, where
            // the host puts it at 8 and needs 16.
            offset = (offset + member.align - 1) / member.align * member.align + member.size;
            t.align = std::max(t.align, member.align);
        }
        t.size = (offset + t.align - 1) / t.align * t.align;
        return;
    }
    // The inner maximum gives void an alignment of 1 instead of 0; the outer minimum keeps 8-byte
    // values at 4.
    default: t.align = std::min<std::uint32_t>(std::max<std::uint32_t>(t.size, 1), 4); return;
    }
}

// Whether two descriptions of one value have the same members, leaf for leaf.
bool sameShape(const Type& a, const Type& b)
{
    // Scalar kinds and sizes may differ, as a double against a float does. What must agree is
    // which parts are structures and how many members they have, because layOut walks both by one
    // index.
    if ((a.kind == Type::Struct) != (b.kind == Type::Struct) || a.members.size() != b.members.size())
        return false;
    for (std::size_t i = 0; i < a.members.size(); i++)
        if (!sameShape(a.members[i], b.members[i]))
            return false;
    return (a.kind == Type::Void) == (b.kind == Type::Void);
}

// Finds or builds the signature for a pair of encodings. The lock is held throughout, so two
// threads asking for the same pair get the same object. Failures are not stored: a bad encoding is
// parsed again on each request, and its reason goes to `why` when the caller gave one.
const Signature* makeSignature(Processor processor, std::string_view encoding, std::string_view guestEncoding,
                               std::string* why)
{
    std::lock_guard guard(signaturesLock);
    auto& table = signatures();
    // With one encoding for both sides the guest's types are copied from the host's instead of
    // parsed; 32-bit ARM still lays its copies out anew below.
    const bool own = processor == Processor::Arm64 || guestEncoding == encoding;
    std::string key(encoding);
    // The 32-bit key holds both encodings, for example "armv7 c@:d c@:f", so one host encoding can
    // have several guest forms without clashing with the 64-bit entry.
    if (processor == Processor::Arm32)
        key = "armv7 " + key + " " + std::string(guestEncoding);
    if (auto it = table.find(key); it != table.end())
        return it->second.get();
    auto sig = std::make_unique<Signature>();
    sig->encoding = std::string(encoding);
    sig->guestEncoding = std::string(own ? encoding : guestEncoding);
    Parser parser{encoding, 0, {}, *sig};
    bool ok = parseFunction(parser, sig->result, sig->args);
    if (ok) {
        // libffi keeps the address of this list in the prepared call, so the list must not change
        // once ffi_prep_cif has seen it.
        for (const Type& arg : sig->args)
            sig->ffiArgs.push_back(arg.ffi);
        if (ffi_prep_cif(&sig->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(sig->args.size()), sig->result.ffi,
                         sig->ffiArgs.data()) != FFI_OK)
            ok = parser.fail("libffi cannot describe it");
    }
    if (ok && own) {
        sig->guestResult = sig->result;
        sig->guestArgs = sig->args;
    } else if (ok) {
        // The guest's structures add their libffi descriptions to the same signature; the host's
        // stay where they are.
        Parser guest{guestEncoding, 0, {}, *sig};
        ok = parseFunction(guest, sig->guestResult, sig->guestArgs);
        if (!ok)
            parser.error = "the guest's encoding " + std::string(guestEncoding) + ": " + guest.error;
    }
    // Must come before layOut, which works out the guest's offsets from these sizes and
    // alignments.
    if (ok && processor == Processor::Arm32) {
        layOutArm32(sig->guestResult);
        for (Type& arg : sig->guestArgs)
            layOutArm32(arg);
    }
    if (ok) {
        // The counts are compared first, since the loop indexes both lists by the host's count.
        ok = sig->guestArgs.size() == sig->args.size() && sameShape(sig->result, sig->guestResult);
        for (std::size_t i = 0; ok && i < sig->args.size(); i++)
            ok = sameShape(sig->args[i], sig->guestArgs[i]);
        if (!ok)
            parser.fail("the guest's encoding " + std::string(guestEncoding) + " does not match the host's");
    }
    if (!ok) {
        if (why)
            *why = parser.error;
        return nullptr;
    }
    // Done last, when the argument lists are complete: the leaves point at the types inside them,
    // and adding an argument later could move those. Moving the owning pointer into the table
    // leaves the signature itself in place.
    sig->resultLeaves = layOut(sig->result, sig->guestResult);
    for (std::size_t i = 0; i < sig->args.size(); i++)
        sig->argLeaves.push_back(layOut(sig->args[i], sig->guestArgs[i]));
    return table.emplace(key, std::move(sig)).first->second.get();
}

}  // namespace

// For 64-bit code, where both sides share one encoding and one layout.
const Signature* signatureFor(std::string_view encoding, std::string* why)
{
    return makeSignature(Processor::Arm64, encoding, encoding, why);
}

const Signature* signatureFor(Processor processor, std::string_view hostEncoding, std::string_view guestEncoding,
                              std::string* why)
{
    return makeSignature(processor, hostEncoding, guestEncoding, why);
}

// Calls a host function for emulated code: fetches the arguments from the guest's registers and
// stack, converts them, calls through libffi, then converts the result back. Oversized values and
// pointers it cannot map end in an exception.
void callHost(Machine& m, Registers& regs, const Signature& sig, void (*fn)(), std::optional<bool> resultAddressGiven)
{
    const Convention& cc = conventionOf(m.processor());
    ArgCursor cur;
    if (sig.args.size() > kMaxArgs)
        throw std::runtime_error("too many arguments");
    const bool throughMemory = cc.resultInMemory(sig.guestResult);
    // The caller can say whether the emulated code passed a result address; otherwise the
    // convention decides. The address is fetched before the arguments, as both advance the same
    // cursor.
    const bool given = resultAddressGiven.value_or(throughMemory);
    const std::uint64_t resultAddress = given ? cc.resultMemory(m, regs, cur) : 0;
    Slot values[kMaxArgs];
    void* pointers[kMaxArgs];
    Widened widened[kMaxArgs];
    for (std::size_t i = 0; i < sig.args.size(); i++) {
        const Type &t = sig.args[i], &g = sig.guestArgs[i];
        if (t.size > sizeof(Slot) || g.size > sizeof(Slot))
            throw std::runtime_error("an argument is too large");
        Slot guest;
        std::memset(guest.bytes, 0, sizeof(Slot));
        cc.read(m, regs, cur, g, guest.bytes);
        std::memset(values[i].bytes, 0, sizeof(Slot));
        toHostBytes(m, sig.argLeaves[i], guest.bytes, values[i].bytes);
        // Runs after the plain conversion because it replaces the pointer just stored there with
        // one to the widened copy.
        widen(m, t, g, readLeaf(guest.bytes, g.size == 8 ? 8 : 4), widened[i], values[i].bytes);
        pointers[i] = values[i].bytes;
    }
    Slot result;
    std::memset(result.bytes, 0, sizeof(Slot));
    if (sig.result.size > sizeof(Slot) || sig.guestResult.size > sizeof(Slot))
        throw std::runtime_error("the result is too large");
    ffi_call(const_cast<ffi_cif*>(&sig.cif), fn, result.bytes, pointers);
    // Done before the return for void below, since functions that return nothing often hand back
    // values through pointers.
    for (std::size_t i = 0; i < sig.args.size(); i++)
        narrowBack(m, widened[i]);
    // The arguments have been read by now and the result is not yet placed, so the registers can
    // be reset here.
    zero(regs);
    if (sig.result.kind == Type::Void)
        return;
    Slot guest;
    std::memset(guest.bytes, 0, sizeof(Slot));
    toGuestBytes(m, sig.guestResult, sig.resultLeaves, result.bytes, guest.bytes, false);
    // A result that belongs in memory is written only if an address was given; without one it is
    // dropped.
    if (throughMemory) {
        if (given && !m.write(resultAddress, guest.bytes, sig.guestResult.size))
            throw std::runtime_error("a structure result's memory is outside the machine's memory");
        return;
    }
    cc.putResult(regs, sig.guestResult, guest.bytes);
}

// Calls emulated code for the host: `args` points at the host's values and `result` at room for
// the answer, as libffi lays them out. Arguments go into fresh registers and a stack image, which
// the machine then runs with.
void callEmulated(Machine& m, std::uint64_t entry, const Signature& sig, void* result, void** args)
{
    const Convention& cc = conventionOf(m.processor());
    Registers regs;
    ArgCursor cur;
    std::vector<unsigned char> stack;
    const bool throughMemory = cc.resultInMemory(sig.guestResult);
    const std::uint32_t resultSize = sig.guestResult.size;
    if (resultSize > sizeof(Slot) || sig.args.size() > kMaxArgs)
        throw std::runtime_error("the call is too large");
    const std::uint64_t memory = throughMemory ? m.reserveStack(resultSize) : 0;
    // The result's address is placed before the arguments because it goes through the same cursor
    // and may use up a place of its own.
    if (throughMemory)
        cc.giveResultMemory(m, regs, cur, stack, memory);
    for (std::size_t i = 0; i < sig.args.size(); i++) {
        Slot guest;
        std::memset(guest.bytes, 0, sizeof(Slot));
        if (sig.guestArgs[i].size > sizeof(Slot))
            throw std::runtime_error("an argument is too large");
        toGuestBytes(m, sig.guestArgs[i], sig.argLeaves[i], args[i], guest.bytes, true);
        cc.place(m, regs, cur, stack, sig.guestArgs[i], guest.bytes);
    }
    // Rounds the argument area up to 16 bytes, so 20 bytes become 32; the ARM conventions want the
    // stack pointer aligned at a call.
    stack.resize((stack.size() + 15) / 16 * 16);
    bool ok = m.call(entry, regs, stack.data(), stack.size());
    const Type& r = sig.result;
    if (r.kind == Type::Void)
        return;
    Slot guest;
    std::memset(guest.bytes, 0, sizeof(Slot));
    // After a failed call the memory is not read, so such a result comes back as zeros.
    if (throughMemory) {
        if (ok)
            m.read(memory, guest.bytes, resultSize);
    } else {
        cc.takeResult(regs, sig.guestResult, guest.bytes);
    }
    // libffi expects at least a whole ffi_arg for a small result, so a 1-byte value clears 8 bytes
    // here.
    std::memset(result, 0, std::max<std::size_t>(r.size, sizeof(ffi_arg)));
    toHostBytes(m, sig.resultLeaves, guest.bytes, result);
    if ((r.kind == Type::SInt || r.kind == Type::UInt) && r.size < sizeof(ffi_arg)) {
        // A full register, as libffi wants small integral results.
        const std::uint64_t raw = readLeaf(result, r.size);
        // A signed byte 0xFF fills the register as -1, while an unsigned one stays 255.
        auto wide = static_cast<ffi_arg>(r.kind == Type::SInt ? static_cast<std::uint64_t>(signExtend(raw, r.size)) : raw);
        std::memcpy(result, &wide, sizeof wide);
    }
}

namespace {

// What a host-callable address needs to reach emulated code. `closure` is what libffi allocated
// and would free; `code` is the address that host code calls, and the two may differ.
struct Trampoline {
    ffi_closure* closure;
    void (*code)();
    std::uint64_t entry;
    const Signature* sig;
    Processor processor;
};

struct HostFunction {
    void (*fn)();
    const Signature* sig;
};

// Guards the three tables below. It is not recursive, so a function holding it must not call
// emulatedEntry.
std::mutex trampolinesLock;
// The signature is part of the key, because one entry called with two signatures needs a closure
// for each.
std::map<std::pair<std::uint64_t, const Signature*>, Trampoline*>* byEntry = new std::map<std::pair<std::uint64_t, const Signature*>, Trampoline*>;
// Leads from a trampoline's address back to its entry, so a function that came from emulated code
// returns there as itself instead of wrapped again.
std::unordered_map<void (*)(), Trampoline*>* byCode = new std::unordered_map<void (*)(), Trampoline*>;
// The processor is part of the key because a stub's address is good only in the machine that holds
// it.
std::map<std::tuple<void (*)(), const Signature*, Processor>, std::uint64_t>* hostStubs = new std::map<std::tuple<void (*)(), const Signature*, Processor>, std::uint64_t>;

// libffi lands here when host code calls a trampoline, with the trampoline itself as `data`. The
// machine is looked up at the time of the call, not when the trampoline is made.
void enterMachine(ffi_cif*, void* result, void** args, void* data)
{
    auto* trampoline = static_cast<Trampoline*>(data);
    Machine* machine = Machine::shared(trampoline->processor);
    callEmulated(*machine, trampoline->entry, *trampoline->sig, result, args);
}

void callHostFunction(Machine& machine, Registers& regs, void* data)
{
    auto* host = static_cast<HostFunction*>(data);
    callHost(machine, regs, *host->sig, host->fn);
}

}  // namespace

// Gives a host function pointer that runs emulated code, or null when libffi cannot make one. The
// same entry and signature give the same pointer, so comparing such pointers still works. `sig` is
// kept by address and must live on.
void (*hostTrampoline(std::uint64_t entry, const Signature& sig, Processor processor))()
{
    std::lock_guard guard(trampolinesLock);
    if (auto it = byEntry->find({entry, &sig}); it != byEntry->end())
        return it->second->code;
    void* code = nullptr;
    auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
    if (!closure)
        return nullptr;
    auto* trampoline = new Trampoline{closure, reinterpret_cast<void (*)()>(code), entry, &sig, processor};
    if (ffi_prep_closure_loc(closure, const_cast<ffi_cif*>(&sig.cif), enterMachine, trampoline, code) != FFI_OK) {
        ffi_closure_free(closure);
        delete trampoline;
        return nullptr;
    }
    // Entered in both tables only after libffi has accepted it, so a failed attempt leaves nothing
    // behind.
    byEntry->emplace(std::make_pair(entry, &sig), trampoline);
    byCode->emplace(trampoline->code, trampoline);
    return trampoline->code;
}

// The emulated entry behind a trampoline, or 0 when the function is not one.
std::uint64_t emulatedEntry(void (*fn)())
{
    std::lock_guard guard(trampolinesLock);
    auto it = byCode->find(fn);
    return it == byCode->end() ? 0 : it->second->entry;
}

std::uint64_t emulatedFunction(void (*fn)(), const Signature& sig, const std::string& name, Processor processor)
{
    if (!fn)
        return 0;
    // Comes before the lock is taken, because emulatedEntry takes the same one. A trampoline needs
    // no stub: its own entry is the answer.
    if (std::uint64_t entry = emulatedEntry(fn))
        return entry;
    std::lock_guard guard(trampolinesLock);
    if (auto it = hostStubs->find({fn, &sig, processor}); it != hostStubs->end())
        return it->second;
    Machine* machine = Machine::shared(processor);
    if (!machine)
        return 0;
    // The stub keeps this small record as its data, which callHostFunction reads on each call, so
    // it is not freed here. A function without a name is labelled by its encoding, such as "host
    // function (v@:)".
    std::uint64_t address = machine->addStub(callHostFunction, new HostFunction{fn, &sig},
                                             name.empty() ? "host function (" + sig.encoding + ")" : name);
    // A failure is not recorded, so the next request tries again.
    if (address)
        hostStubs->emplace(std::make_tuple(fn, &sig, processor), address);
    return address;
}

// Gives a lasting copy of the text in the machine's memory, or 0 for null. Copies are found by
// content, not address: equal texts share one, and a host buffer that has changed since gets
// another.
std::uint64_t emulatedString(Machine& machine, const char* text)
{
    if (!text)
        return 0;
    static std::mutex lock;
    // The machine is part of the key, as an address in one means nothing in another.
    static auto* copies = new std::map<std::pair<Machine*, std::string>, std::uint64_t>;
    std::lock_guard guard(lock);
    auto it = copies->find({&machine, text});
    if (it != copies->end())
        return it->second;
    std::uint64_t address = machine.copyString(text);
    if (address)
        copies->emplace(std::make_pair(&machine, std::string(text)), address);
    return address;
}

}  // namespace dyld
