#include "Calls.h"

#include "Arm32Calls.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace dyld {

namespace {

constexpr int kMaxDepth = 16;
constexpr std::size_t kMaxArgs = 16;

struct Parser {
    std::string_view text;
    std::size_t pos = 0;
    std::string error;
    Signature& sig;

    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return atEnd() ? 0 : text[pos]; }

    void skipOffset()
    {
        if (peek() == '-')
            pos++;
        while (!atEnd() && text[pos] >= '0' && text[pos] <= '9')
            pos++;
    }

    bool fail(std::string why)
    {
        if (error.empty())
            error = std::move(why);
        return false;
    }

    static Type scalar(Type::Kind kind, std::uint32_t size, ffi_type* ffi)
    {
        Type t;
        t.kind = kind;
        t.size = size;
        t.align = size;
        t.ffi = ffi;
        return t;
    }

    bool parse(Type& out, int depth)
    {
        if (depth > kMaxDepth)
            return fail("types nest too deeply");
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
        case 'i': case 'l': out = scalar(Type::SInt, 4, &ffi_type_sint32); return true;
        case 'I': case 'L': out = scalar(Type::UInt, 4, &ffi_type_uint32); return true;
        case 'q': out = scalar(Type::SInt, 8, &ffi_type_sint64); return true;
        case 'Q': out = scalar(Type::UInt, 8, &ffi_type_uint64); return true;
        case 'f': out = scalar(Type::Float, 4, &ffi_type_float); return true;
        case 'd': out = scalar(Type::Double, 8, &ffi_type_double); return true;
        case '*': out = scalar(Type::CString, 8, &ffi_type_pointer); return true;
        case ':': out = scalar(Type::Selector, 8, &ffi_type_pointer); return true;
        case '#': out = scalar(Type::Object, 8, &ffi_type_pointer); return true;
        case '@':
            out = scalar(Type::Object, 8, &ffi_type_pointer);
            if (peek() == '?') {
                pos++;  // a block
            } else if (peek() == '"') {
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
            if (pointee.kind != Type::Struct && pointee.kind != Type::Pointer) {
                out.pointee = pointee.kind;
                out.pointeeSize = pointee.size;
            }
            return true;
        }
        case '{': return parseStruct(out, depth);
        case '[': {
            std::size_t count = 0;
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
            out.size = static_cast<std::uint32_t>(count * element.size);
            out.align = element.align;
            return true;
        }
        default:
            return fail(std::string("type '") + c + "' is not supported");
        }
    }

    bool parseStruct(Type& out, int depth)
    {
        std::size_t equals = text.find_first_of("=}", pos);
        if (equals == std::string_view::npos)
            return fail("a structure is not closed");
        pos = equals;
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
            if (member.kind == Type::Pointer && member.members.empty() && member.size == 0)
                continue;  // an array of no elements holds nothing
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
        std::uint32_t offset = 0;
        int leaves = 0;
        std::uint32_t leafSize = 0;
        bool homogeneous = true;
        for (const Type& m : direct) {
            offset = (offset + m.align - 1) / m.align * m.align;
            offset += m.size;
            out.align = std::max(out.align, m.align);
            int count = m.kind == Type::Struct ? m.hfaCount : (m.kind == Type::Float || m.kind == Type::Double) ? 1 : 0;
            std::uint32_t size = m.kind == Type::Struct ? m.hfaSize : m.size;
            if (!count || (leafSize && size != leafSize))
                homogeneous = false;
            leafSize = size;
            leaves += count;
        }
        out.size = (offset + out.align - 1) / out.align * out.align;
        if (homogeneous && leaves >= 1 && leaves <= 4) {
            out.hfaCount = leaves;
            out.hfaSize = leafSize;
        }
        out.members = std::move(direct);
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
        sig.ffiStructs.push_back(std::move(type));
        sig.ffiElements.push_back(std::move(elements));
        return true;
    }
};

std::mutex signaturesLock;

std::unordered_map<std::string, std::unique_ptr<Signature>>& signatures()
{
    static auto* table = new std::unordered_map<std::string, std::unique_ptr<Signature>>;
    return *table;
}

std::uint64_t extend(const Type& t, const void* value)
{
    switch (t.size) {
    case 1: return t.kind == Type::SInt ? static_cast<std::uint64_t>(*static_cast<const std::int8_t*>(value))
                                        : *static_cast<const std::uint8_t*>(value);
    case 2: return t.kind == Type::SInt ? static_cast<std::uint64_t>(*static_cast<const std::int16_t*>(value))
                                        : *static_cast<const std::uint16_t*>(value);
    case 4: return t.kind == Type::SInt ? static_cast<std::uint64_t>(*static_cast<const std::int32_t*>(value))
                                        : *static_cast<const std::uint32_t*>(value);
    default: {
        std::uint64_t v;
        std::memcpy(&v, value, 8);
        return v;
    }
    }
}

std::uint32_t stackAlign(const Type& t)
{
    return t.kind == Type::Struct ? std::max<std::uint32_t>(8, t.align) : std::max<std::uint32_t>(1, t.align);
}

std::uint32_t stackSize(const Type& t)
{
    return t.kind == Type::Struct ? (t.size + 7) / 8 * 8 : t.size;
}

// Where each argument of an emulated call lives, by the procedure-call standard.
struct Cursor {
    int ngrn = 0;
    int nsrn = 0;
    std::uint32_t nsaa = 0;

    std::uint32_t stackSlot(const Type& t)
    {
        std::uint32_t align = stackAlign(t);
        nsaa = (nsaa + align - 1) / align * align;
        std::uint32_t at = nsaa;
        nsaa += stackSize(t);
        return at;
    }
};

// One argument's place: in registers (x or d, consecutive) or on the stack.
struct Place {
    enum { X, D, Stack, Indirect } where;
    int first = 0;
    int count = 0;
    std::uint32_t offset = 0;  // on the stack
    bool indirectOnStack = false;
};

// `count` consecutive registers of one file (x or d) from `next`; when they do not fit,
// the stack, and that file takes no later argument either.
Place inRegisters(Cursor& cur, int& next, decltype(Place::where) file, int count, const Type& t)
{
    Place p{};
    if (next + count <= 8) {
        p.where = file;
        p.first = next;
        p.count = count;
        next += count;
    } else {
        next = 8;
        p.where = Place::Stack;
        p.offset = cur.stackSlot(t);
    }
    return p;
}

Place place(Cursor& cur, const Type& t)
{
    if (t.kind == Type::Struct && t.hfaCount)
        return inRegisters(cur, cur.nsrn, Place::D, t.hfaCount, t);
    if (t.kind == Type::Struct && t.size > 16) {
        Place p{};
        p.where = Place::Indirect;
        if (cur.ngrn < 8) {
            p.first = cur.ngrn++;
        } else {
            Type pointer;
            pointer.kind = Type::Pointer;
            pointer.size = pointer.align = 8;
            p.indirectOnStack = true;
            p.offset = cur.stackSlot(pointer);
        }
        return p;
    }
    if (t.kind == Type::Struct)
        return inRegisters(cur, cur.ngrn, Place::X, static_cast<int>((t.size + 7) / 8), t);
    if (t.kind == Type::Float || t.kind == Type::Double)
        return inRegisters(cur, cur.nsrn, Place::D, 1, t);
    return inRegisters(cur, cur.ngrn, Place::X, 1, t);
}

// One argument's or the result's value on the host; larger structures are refused.
struct alignas(16) Slot {
    unsigned char bytes[32];
};

// Writes a host value of type `t` into the emulated result registers (or x8's memory).
void putResult(Machine& machine, Registers& regs, const Type& t, const void* value, std::uint64_t indirect)
{
    zero(regs);
    switch (t.kind) {
    case Type::Void: return;
    case Type::Float: std::memcpy(&regs.d[0], value, 4); return;
    case Type::Double: std::memcpy(&regs.d[0], value, 8); return;
    case Type::CString: {
        const char* text;
        std::memcpy(&text, value, 8);
        regs.x[0] = emulatedString(machine, text);
        return;
    }
    case Type::Struct:
        if (t.hfaCount) {
            for (int i = 0; i < t.hfaCount; i++)
                std::memcpy(&regs.d[i], static_cast<const unsigned char*>(value) + i * t.hfaSize, t.hfaSize);
        } else if (t.size > 16) {
            machine.write(indirect, value, t.size);
        } else {
            std::memcpy(regs.x, value, t.size);
        }
        return;
    default: regs.x[0] = extend(t, value); return;
    }
}

}  // namespace

namespace {

// Parses a function's encoding: its result, then its arguments, offsets skipped.
bool parseFunction(Parser& parser, Type& result, std::vector<Type>& args)
{
    bool ok = parser.parse(result, 0);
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
            offset = (offset + member.align - 1) / member.align * member.align + member.size;
            t.align = std::max(t.align, member.align);
        }
        t.size = (offset + t.align - 1) / t.align * t.align;
        return;
    }
    default: t.align = std::min<std::uint32_t>(std::max<std::uint32_t>(t.size, 1), 4); return;
    }
}

// Whether two descriptions of one value have the same members, leaf for leaf.
bool sameShape(const Type& a, const Type& b)
{
    if ((a.kind == Type::Struct) != (b.kind == Type::Struct) || a.members.size() != b.members.size())
        return false;
    for (std::size_t i = 0; i < a.members.size(); i++)
        if (!sameShape(a.members[i], b.members[i]))
            return false;
    return (a.kind == Type::Void) == (b.kind == Type::Void);
}

const Signature* makeSignature(Processor processor, std::string_view encoding, std::string_view guestEncoding,
                               std::string* why)
{
    std::lock_guard guard(signaturesLock);
    auto& table = signatures();
    const bool own = processor == Processor::Arm64 || guestEncoding == encoding;
    std::string key(encoding);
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
        Parser guest{guestEncoding, 0, {}, *sig};
        ok = parseFunction(guest, sig->guestResult, sig->guestArgs);
        if (!ok)
            parser.error = "the guest's encoding " + std::string(guestEncoding) + ": " + guest.error;
    }
    if (ok && processor == Processor::Arm32) {
        layOutArm32(sig->guestResult);
        for (Type& arg : sig->guestArgs)
            layOutArm32(arg);
    }
    if (ok) {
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
    return table.emplace(key, std::move(sig)).first->second.get();
}

}  // namespace

const Signature* signatureFor(std::string_view encoding, std::string* why)
{
    return makeSignature(Processor::Arm64, encoding, encoding, why);
}

const Signature* signatureFor(Processor processor, std::string_view hostEncoding, std::string_view guestEncoding,
                              std::string* why)
{
    return makeSignature(processor, hostEncoding, guestEncoding, why);
}

void callHost(Machine& machine, Registers& regs, const Signature& sig, void (*fn)())
{
    Slot values[kMaxArgs];
    void* pointers[kMaxArgs];
    std::vector<std::string> strings;  // copies of string arguments, when there are any
    const char* texts[kMaxArgs];
    Cursor cur;
    std::uint64_t indirect = regs.x[8];
    for (std::size_t i = 0; i < sig.args.size(); i++) {
        const Type& t = sig.args[i];
        unsigned char* v = values[i].bytes;
        pointers[i] = v;
        std::memset(v, 0, sizeof(Slot));
        Place p = place(cur, t);
        if (t.size > sizeof(Slot))
            throw std::runtime_error("an argument is too large");
        switch (p.where) {
        case Place::X: std::memcpy(v, &regs.x[p.first], t.size); break;
        case Place::D:
            if (t.kind == Type::Struct)
                for (int k = 0; k < p.count; k++)
                    std::memcpy(v + k * t.hfaSize, &regs.d[p.first + k], t.hfaSize);
            else
                std::memcpy(v, &regs.d[p.first], t.size);
            break;
        case Place::Stack:
            if (!machine.read(regs.sp + p.offset, v, t.size))
                throw std::runtime_error("an argument on the stack is out of memory");
            break;
        case Place::Indirect: {
            std::uint64_t address = regs.x[p.first];
            if (p.indirectOnStack && !machine.read(regs.sp + p.offset, &address, 8))
                throw std::runtime_error("an argument on the stack is out of memory");
            if (!machine.read(address, v, t.size))
                throw std::runtime_error("a structure argument is out of memory");
            break;
        }
        }
        if (t.kind == Type::Pointer) {
            // A pointer into the machine's memory (a result the callee writes, an array
            // it reads) reaches the host as the host's view of that memory; any other
            // value is an opaque host pointer and passes as it is.
            std::uint64_t address;
            std::memcpy(&address, v, 8);
            if (address >= kImageBase && address < kHeapBase + kHeapSize)
                if (void* view = machine.host(address, 1)) {
                    auto hostAddress = reinterpret_cast<std::uintptr_t>(view);
                    std::memcpy(v, &hostAddress, 8);
                }
        }
        if (t.kind == Type::CString) {
            std::uint64_t address;
            std::memcpy(&address, v, 8);
            texts[i] = nullptr;
            if (address) {
                auto text = machine.readString(address);
                if (!text)
                    throw std::runtime_error("a string argument is out of memory");
                if (strings.empty())
                    strings.reserve(sig.args.size());
                strings.push_back(std::move(*text));
                texts[i] = strings.back().c_str();
            }
            pointers[i] = &texts[i];
        }
    }
    Slot result;
    std::memset(result.bytes, 0, sizeof(Slot));
    if (sig.result.size > sizeof(Slot))
        throw std::runtime_error("the result is too large");
    ffi_call(const_cast<ffi_cif*>(&sig.cif), fn, result.bytes, pointers);
    const Type& r = sig.result;
    // libffi widens small integral results to a full register.
    if ((r.kind == Type::SInt || r.kind == Type::UInt) && r.size < sizeof(ffi_arg)) {
        ffi_arg wide;
        std::memcpy(&wide, result.bytes, sizeof wide);
        if (r.size == 1) {
            auto narrow = static_cast<std::uint8_t>(wide);
            std::memcpy(result.bytes, &narrow, 1);
        } else if (r.size == 2) {
            auto narrow = static_cast<std::uint16_t>(wide);
            std::memcpy(result.bytes, &narrow, 2);
        } else {
            auto narrow = static_cast<std::uint32_t>(wide);
            std::memcpy(result.bytes, &narrow, 4);
        }
    }
    putResult(machine, regs, r, result.bytes, indirect);
}

void callEmulated(Machine& machine, std::uint64_t entry, const Signature& sig, void* result, void** args)
{
    Registers regs;
    alignas(16) unsigned char stack[kMaxArgs * 40] = {};
    std::size_t stackUsed = 0;
    Cursor cur;
    for (std::size_t i = 0; i < sig.args.size(); i++) {
        const Type& t = sig.args[i];
        const void* v = args[i];
        std::uint64_t copied = 0;
        if (t.kind == Type::CString) {
            const char* text;
            std::memcpy(&text, v, 8);
            if (text) {
                std::size_t length = std::strlen(text) + 1;
                copied = machine.reserveStack(length);
                machine.write(copied, text, length);
            }
            v = &copied;
        }
        Place p = place(cur, t);
        switch (p.where) {
        case Place::X:
            if (t.kind == Type::Struct)
                std::memcpy(&regs.x[p.first], v, t.size);
            else
                regs.x[p.first] = extend(t, v);
            break;
        case Place::D:
            if (t.kind == Type::Struct)
                for (int k = 0; k < p.count; k++)
                    std::memcpy(&regs.d[p.first + k], static_cast<const unsigned char*>(v) + k * t.hfaSize, t.hfaSize);
            else
                std::memcpy(&regs.d[p.first], v, t.size);
            break;
        case Place::Stack:
            stackUsed = std::max<std::size_t>(stackUsed, p.offset + stackSize(t));
            std::memcpy(stack + p.offset, v, t.size);
            break;
        case Place::Indirect: {
            std::uint64_t address = machine.reserveStack(t.size);
            machine.write(address, v, t.size);
            if (p.indirectOnStack) {
                stackUsed = std::max<std::size_t>(stackUsed, p.offset + 8);
                std::memcpy(stack + p.offset, &address, 8);
            } else {
                regs.x[p.first] = address;
            }
            break;
        }
        }
    }
    const Type& r = sig.result;
    std::uint64_t indirect = 0;
    if (r.kind == Type::Struct && !r.hfaCount && r.size > 16)
        regs.x[8] = indirect = machine.reserveStack(r.size);
    stackUsed = (stackUsed + 15) / 16 * 16;
    bool ok = machine.call(entry, regs, stack, stackUsed);
    switch (r.kind) {
    case Type::Void: return;
    case Type::Float: std::memcpy(result, &regs.d[0], 4); return;
    case Type::Double: std::memcpy(result, &regs.d[0], 8); return;
    case Type::Struct:
        if (r.hfaCount) {
            for (int k = 0; k < r.hfaCount; k++)
                std::memcpy(static_cast<unsigned char*>(result) + k * r.hfaSize, &regs.d[k], r.hfaSize);
        } else if (r.size > 16) {
            if (!ok || !machine.read(indirect, result, r.size))
                std::memset(result, 0, r.size);
        } else {
            std::memcpy(result, regs.x, r.size);
        }
        return;
    case Type::CString: {
        // The host reads the emulated string where it is.
        const char* text = regs.x[0] ? static_cast<const char*>(machine.host(regs.x[0], 1)) : nullptr;
        std::memcpy(result, &text, 8);
        return;
    }
    default: {
        // A full register, as libffi wants small integral results.
        ffi_arg wide = static_cast<ffi_arg>(extend(r, &regs.x[0]));
        std::memcpy(result, &wide, sizeof wide);
        return;
    }
    }
}

namespace {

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

std::mutex trampolinesLock;
std::map<std::pair<std::uint64_t, const Signature*>, Trampoline*>* byEntry = new std::map<std::pair<std::uint64_t, const Signature*>, Trampoline*>;
std::unordered_map<void (*)(), Trampoline*>* byCode = new std::unordered_map<void (*)(), Trampoline*>;
std::map<std::tuple<void (*)(), const Signature*, Processor>, std::uint64_t>* hostStubs = new std::map<std::tuple<void (*)(), const Signature*, Processor>, std::uint64_t>;

void enterMachine(ffi_cif*, void* result, void** args, void* data)
{
    auto* trampoline = static_cast<Trampoline*>(data);
    Machine* machine = Machine::shared(trampoline->processor);
    if (trampoline->processor == Processor::Arm32)
        callEmulated32(*machine, trampoline->entry, *trampoline->sig, result, args);
    else
        callEmulated(*machine, trampoline->entry, *trampoline->sig, result, args);
}

void callHostFunction(Machine& machine, Registers& regs, void* data)
{
    auto* host = static_cast<HostFunction*>(data);
    if (machine.processor() == Processor::Arm32)
        callHost32(machine, regs, *host->sig, host->fn);
    else
        callHost(machine, regs, *host->sig, host->fn);
}

}  // namespace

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
    byEntry->emplace(std::make_pair(entry, &sig), trampoline);
    byCode->emplace(trampoline->code, trampoline);
    return trampoline->code;
}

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
    if (std::uint64_t entry = emulatedEntry(fn))
        return entry;
    std::lock_guard guard(trampolinesLock);
    if (auto it = hostStubs->find({fn, &sig, processor}); it != hostStubs->end())
        return it->second;
    Machine* machine = Machine::shared(processor);
    if (!machine)
        return 0;
    std::uint64_t address = machine->addStub(callHostFunction, new HostFunction{fn, &sig},
                                             name.empty() ? "host function (" + sig.encoding + ")" : name);
    if (address)
        hostStubs->emplace(std::make_tuple(fn, &sig, processor), address);
    return address;
}

std::uint64_t emulatedString(Machine& machine, const char* text)
{
    if (!text)
        return 0;
    static std::mutex lock;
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
