// The table from the device libraries' symbols to the simulated platform's own
// implementations of the same interfaces.
#include <dyld/MachO.h>
#include <dyld/MachOReader.h>

#include <dyld/Machine.h>

#include "Arm32Calls.h"
#include "Calls.h"
#include "Convention.h"
#include "HostTable.h"

#include <Foundation/Foundation.h>
#include <objc/runtime.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace dyld {

void* hostRange(Machine& m, std::uint64_t address, std::uint64_t size, const char* what)
{
    if (size == 0)
        return nullptr;
    void* p = m.host(address, size);
    if (!p)
        throw std::runtime_error(std::string(what) + " reaches outside the machine's memory");
    return p;
}

std::string cString(Machine& m, std::uint64_t address, const char* what)
{
    auto text = m.readString(address);
    if (!text)
        throw std::runtime_error(std::string(what) + " is not a string in the machine's memory");
    return *text;
}

// ---- formatted text ---------------------------------------------------------------
VariadicArguments::VariadicArguments(Machine& m, const Registers& regs, int fixed) : m_(m), regs_(regs)
{
    if (m.processor() == Processor::Arm32) {
        cursor_.core = std::min(fixed, 4);
        cursor_.stack = 4 * static_cast<std::uint64_t>(std::max(fixed - 4, 0));
    }
}

VariadicArguments::VariadicArguments(Machine& m, std::uint64_t list) : m_(m)
{
    regs_.sp = list;
    cursor_.core = 4;
}

std::uint64_t VariadicArguments::next(unsigned width)
{
    if (m_.processor() == Processor::Arm32)
        return conventionOf(Processor::Arm32).integer(m_, regs_, cursor_, width);
    std::uint64_t value = 0;
    if (!m_.read(regs_.sp + cursor_.stack, &value, 8))
        throw std::runtime_error("a variadic argument is outside the machine's memory");
    cursor_.stack += 8;
    return value;
}

std::string formatVariadic(Machine& m, const std::string& text, VariadicArguments args)
{
    std::string out;
    const bool arm32 = m.processor() == Processor::Arm32;
    auto next = [&](unsigned width = 8) -> std::uint64_t { return args.next(width); };
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        std::string spec = "%";
        std::size_t j = i + 1;
        while (j < text.size() && std::strchr("-+ #0'", text[j]))
            spec += text[j++];
        for (int part = 0; part < 2; part++) {
            if (part == 1) {
                if (j >= text.size() || text[j] != '.')
                    break;
                spec += text[j++];
            }
            if (j < text.size() && text[j] == '*') {
                auto value = static_cast<std::int32_t>(next(4));
                if (value > 4096 || value < -4096)
                    throw std::runtime_error("a field width is too large");
                spec += std::to_string(value);
                j++;
            } else {
                std::size_t digits = 0;
                while (j < text.size() && text[j] >= '0' && text[j] <= '9' && digits++ < 4)
                    spec += text[j++];
            }
        }
        std::string length;
        while (j < text.size() && std::strchr("hlqLzjt", text[j]))
            length += text[j++];
        if (j >= text.size()) {
            out += text.substr(i);
            break;
        }
        char conv = text[j];
        char buffer[8192];
        buffer[0] = 0;
        bool wide = length.find_first_of(arm32 ? "qj" : "lqzjt") != std::string::npos || length == "ll";
        const unsigned width = wide ? 8 : 4;
        switch (conv) {
        case '%': out += '%'; break;
        case 'd': case 'i': {
            std::uint64_t raw = next(width);
            long long value = wide ? static_cast<long long>(raw)
                            : length == "hh" ? static_cast<signed char>(raw)
                            : length == "h" ? static_cast<short>(raw)
                                            : static_cast<int>(raw);
            std::snprintf(buffer, sizeof buffer, (spec + "ll" + conv).c_str(), value);
            out += buffer;
            break;
        }
        case 'u': case 'o': case 'x': case 'X': {
            std::uint64_t raw = next(width);
            unsigned long long value = wide ? raw
                                     : length == "hh" ? static_cast<unsigned char>(raw)
                                     : length == "h" ? static_cast<unsigned short>(raw)
                                                     : static_cast<unsigned>(raw);
            std::snprintf(buffer, sizeof buffer, (spec + "ll" + conv).c_str(), value);
            out += buffer;
            break;
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
            std::uint64_t raw = next();
            double value;
            std::memcpy(&value, &raw, 8);
            std::snprintf(buffer, sizeof buffer, (spec + conv).c_str(), value);
            out += buffer;
            break;
        }
        case 'c': std::snprintf(buffer, sizeof buffer, (spec + 'c').c_str(), static_cast<int>(next(4))); out += buffer; break;
        case 'p': std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(next(4))); out += buffer; break;
        case 's': {
            std::uint64_t address = next(4);
            std::string value = address ? cString(m, address, "a %s argument") : "(null)";
            if (value.size() > 4096)
                value.resize(4096);
            std::snprintf(buffer, sizeof buffer, (spec + 's').c_str(), value.c_str());
            out += buffer;
            break;
        }
        case '@': {
            auto obj = static_cast<id>(m.hostPointer(next(4)));
            out += obj ? NSDescription(obj) : "(null)";
            break;
        }
        case 'n': next(4); break;
        default: out += text.substr(i, j - i + 1); break;
        }
        i = j;
    }
    return out;
}

namespace {

constexpr const char* kObjC = "/usr/lib/libobjc.A.dylib";
constexpr const char* kSystem = "/usr/lib/libSystem.B.dylib";
constexpr const char* kCxx = "/usr/lib/libc++.1.dylib";
constexpr const char* kFoundation = "/System/Library/Frameworks/Foundation.framework/Foundation";
constexpr const char* kSubstrate = "/Library/Frameworks/CydiaSubstrate.framework/CydiaSubstrate";

// ---- message sends -------------------------------------------------------------------
void report(const char* what, Class cls, SEL sel, const std::string& why)
{
    std::fprintf(stderr, "dyld: %s [%s %s]: %s; it answers zero\n", what, class_getName(cls), sel_getName(sel),
                 why.c_str());
}

// The implementation a send reaches, or none, the selector reported as unrecognised and
// the result registers zeroed.
IMP lookUpSend(Registers& regs, id self, Class cls, SEL sel, const char** types)
{
    static const bool trace = std::getenv("QKT_DYLD_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "dyld:    [%s %s]\n", class_getName(cls), sel_getName(sel));
    IMP imp = objc::detail::lookUp(cls, sel, types);
    if (!imp) {
        objc_unrecognizedSelector(self, sel);
        zero(regs);
    }
    return imp;
}

// How a host method is called by its type encoding, or none, reported and answered with zero.
const Signature* hostSignature(Machine& m, Registers& regs, Class cls, SEL sel, const char* types)
{
    if (!types) {
        report("send", cls, sel, "the method records no type encoding");
        zero(regs);
        return nullptr;
    }
    std::string why;
    const Signature* sig = sendSignature(m.processor(), types, cls, sel, &why);
    if (!sig) {
        report("send", cls, sel, "its type encoding " + std::string(types) + " cannot be passed: " + why);
        zero(regs);
    }
    return sig;
}

// A send: the receiver and selector are the machine's words (handles in 32-bit
// code); on 32-bit ARM, a structure result that comes back through memory has its
// address first (the _stret sends), and the receiver and selector follow it.
void dispatch(Machine& m, Registers& regs, id self, Class cls, SEL sel, bool stret)
{
    const char* types = nullptr;
    IMP imp = lookUpSend(regs, self, cls, sel, &types);
    if (!imp)
        return;
    regs.x[stret ? 1 : 0] = m.guestWord(self);
    if (std::uint64_t entry = emulatedEntry(imp)) {
        m.jump(entry);  // emulated to emulated: the registers are already the arguments
        return;
    }
    if (const Signature* sig = hostSignature(m, regs, cls, sel, types))
        callHost(m, regs, *sig, imp, m.processor() == Processor::Arm32 ? std::optional<bool>(stret) : std::nullopt);
}

template <bool kStret>
void msgSend(Machine& m, Registers& regs, void*)
{
    const int at = kStret ? 1 : 0;
    auto self = static_cast<id>(m.hostPointer(regs.x[at]));
    auto sel = static_cast<SEL>(m.hostPointer(regs.x[at + 1]));
    if (!self) {
        static const bool trace = std::getenv("QKT_DYLD_TRACE") != nullptr;
        if (trace)
            std::fprintf(stderr, "dyld:    [nil %s]\n", sel_getName(sel));
        zero(regs);
        return;
    }
    dispatch(m, regs, self, self->isa, sel, kStret);
}

template <bool kSuper2, bool kStret>
void msgSendSuper(Machine& m, Registers& regs, void*)
{
    const int at = kStret ? 1 : 0;
    const unsigned word = m.pointerSize();
    std::uint64_t super[2] = {};
    if (!m.read(regs.x[at], &super[0], word) || !m.read(regs.x[at] + word, &super[1], word))
        throw std::runtime_error("the objc_super structure is outside the machine's memory");
    auto self = static_cast<id>(m.hostPointer(super[0]));
    auto cls = static_cast<Class>(m.hostPointer(super[1]));
    if (kSuper2 && cls)
        cls = cls->superclass;
    if (!self || !cls) {
        zero(regs);
        return;
    }
    dispatch(m, regs, self, cls, static_cast<SEL>(m.hostPointer(regs.x[at + 1])), kStret);
}

// ---- instance variables ---------------------------------------------------------------
// Objects live on the host, and emulated code reaches their variables only through
// object_getIvar and object_setIvar: a pointer-typed variable declared by 32-bit code
// (4 bytes) holds the host's pointer, so it takes the host's size.
BOOL addIvar(Class cls, GuestString name, GuestWord size, std::uint8_t alignment, GuestString types)
{
    const char* encoding = types.c_str();
    bool pointer = encoding && encoding[0] && std::strchr("@#:^*", encoding[0]);
    if (pointer && size == 4 && alignment <= 2) {
        size = sizeof(void*);
        alignment = static_cast<std::uint8_t>(std::countr_zero(alignof(void*)));
    }
    return class_addIvar(cls, name.c_str(), size, alignment, encoding);
}

// An object variable holds the object (a handle in 32-bit code); any other pointer
// variable holds emulated code's own word as it is, such as an address in the machine.
bool holdsObject(Ivar ivar)
{
    const char* types = ivar_getTypeEncoding(ivar);
    return types && (types[0] == '@' || types[0] == '#');
}

GuestPtr<void> getIvar(Machine& m, id obj, Ivar ivar)
{
    id value = object_getIvar(obj, ivar);
    return {holdsObject(ivar) ? m.guestWord(value) : reinterpret_cast<std::uintptr_t>(value)};
}

void setIvar(Machine& m, id obj, Ivar ivar, GuestPtr<void> value)
{
    void* host = holdsObject(ivar) ? m.hostPointer(value.address)
                                   : reinterpret_cast<void*>(static_cast<std::uintptr_t>(value.address));
    object_setIvar(obj, ivar, static_cast<id>(host));
}

// ---- implementations crossing the edge ----------------------------------------------
// The host IMP to record for an emulated one (a stub of a host function is that function).
struct StubIndex {
    std::mutex lock;
    std::unordered_map<std::uint64_t, void (*)()> hostByStub;
};
StubIndex& stubIndex()
{
    static auto* index = new StubIndex;
    return *index;
}

// An arm64e process's implementations are signed (key IA, no diversity): what it is
// handed it calls with blraaz, and what it hands over is checked and stripped here,
// a pointer that fails ending the call (one line names it).
std::uint64_t emulatedImp(Machine& m, IMP imp, const Signature& sig)
{
    std::uint64_t address = emulatedFunction(imp, sig, {}, m.processor());
    if (address && !emulatedEntry(imp)) {
        StubIndex& index = stubIndex();
        std::lock_guard guard(index.lock);
        index.hostByStub[address] = imp;
    }
    return m.signsPointers() ? m.sign(address, Machine::Key::IA, 0) : address;
}

IMP hostImp(Machine& m, std::uint64_t address, const Signature& sig)
{
    if (m.signsPointers()) {
        std::optional<std::uint64_t> checked = m.authenticate(address, Machine::Key::IA, 0);
        if (!checked)
            throw std::runtime_error("the implementation " + macho::hex(address) + " fails authentication");
        address = *checked;
    }
    {
        StubIndex& index = stubIndex();
        std::lock_guard guard(index.lock);
        if (auto it = index.hostByStub.find(address); it != index.hostByStub.end())
            return it->second;
    }
    return hostTrampoline(address, sig, m.processor());
}

// How the machine's code and the host call a method, by its types on the host and in
// the machine's code (its own widths in 32-bit code), or none, reported.
const Signature* methodSignature(Machine& m, const char* what, Class cls, SEL sel, const std::string& types,
                                 const std::string& guestTypes)
{
    std::string why;
    const Signature* sig = m.processor() == Processor::Arm32 ? signatureFor(Processor::Arm32, types, guestTypes, &why)
                                                             : signatureFor(types, &why);
    if (!sig)
        report(what, cls, sel, "its type encoding " + types + " cannot be passed: " + why);
    return sig;
}

// The same for a method the runtime has, with the types recorded with it.
const Signature* methodSignature(Machine& m, const char* what, Class cls, SEL sel, Method method)
{
    const char* types = method_getTypeEncoding(method);
    if (!types)
        return nullptr;
    return methodSignature(m, what, cls, sel, types,
                           m.processor() == Processor::Arm32 ? guestEncoding(method, types) : std::string(types));
}

// The arguments of class_addMethod and class_replaceMethod (class, selector, the
// emulated implementation, its types), with the emulated implementation made callable
// by the host; none (and a zero result) when one is missing or cannot be passed.
struct NewMethod {
    Class cls;
    SEL sel;
    IMP imp;
    std::string types;
    std::string guestTypes;  // 32-bit code's own, recorded with the method; else none
    const Signature* sig;
};

std::optional<NewMethod> newMethod(Machine& m, Registers& regs, const char* what)
{
    auto cls = static_cast<Class>(m.hostPointer(regs.x[0]));
    auto sel = static_cast<SEL>(m.hostPointer(regs.x[1]));
    std::uint64_t imp = regs.x[2];
    std::uint64_t typesAddress = regs.x[3];
    zero(regs);
    if (!cls || !sel || !imp || !typesAddress)
        return std::nullopt;
    std::string types = cString(m, typesAddress, (std::string(what) + "'s types").c_str());
    // The runtime records the types the host calls it with and, for 32-bit code, its
    // own; a trampoline converts from the one to the other.
    std::string guestTypes;
    if (m.processor() == Processor::Arm32)
        guestTypes = std::exchange(types, hostEncoding(types));
    const Signature* sig = methodSignature(m, what, cls, sel, types, guestTypes);
    if (!sig)
        return std::nullopt;
    return NewMethod{cls, sel, hostImp(m, imp, *sig), std::move(types), std::move(guestTypes), sig};
}

const char* guestTypesOf(const NewMethod& method)
{
    return method.guestTypes.empty() ? nullptr : method.guestTypes.c_str();
}

void addMethod(Machine& m, Registers& regs, void*)
{
    if (std::optional<NewMethod> method = newMethod(m, regs, "class_addMethod"))
        regs.x[0] =
            class_addMethod(method->cls, method->sel, method->imp, method->types.c_str(), guestTypesOf(*method));
}

void replaceMethod(Machine& m, Registers& regs, void*)
{
    std::optional<NewMethod> method = newMethod(m, regs, "class_replaceMethod");
    if (!method)
        return;
    IMP old = class_replaceMethod(method->cls, method->sel, method->imp, method->types.c_str(), guestTypesOf(*method));
    regs.x[0] = old ? emulatedImp(m, old, *method->sig) : 0;
}

void getMethodImplementation(Machine& m, Registers& regs, void*)
{
    auto cls = static_cast<Class>(m.hostPointer(regs.x[0]));
    auto sel = static_cast<SEL>(m.hostPointer(regs.x[1]));
    zero(regs);
    IMP imp = class_getMethodImplementation(cls, sel);
    Method method = class_getInstanceMethod(cls, sel);
    if (!imp || !method)
        return;
    if (const Signature* sig = methodSignature(m, "class_getMethodImplementation", cls, sel, method))
        regs.x[0] = emulatedImp(m, imp, *sig);
}

void methodImplementation(Machine& m, Registers& regs, void*)
{
    auto method = static_cast<Method>(m.hostPointer(regs.x[0]));
    zero(regs);
    IMP imp = method_getImplementation(method);
    if (!imp)
        return;
    if (const Signature* sig = methodSignature(m, "method_getImplementation", nullptr, method_getName(method), method))
        regs.x[0] = emulatedImp(m, imp, *sig);
}

void hookMessage(Machine& m, Registers& regs, void*)
{
    auto cls = static_cast<Class>(m.hostPointer(regs.x[0]));
    auto sel = static_cast<SEL>(m.hostPointer(regs.x[1]));
    std::uint64_t imp = regs.x[2];
    std::uint64_t original = regs.x[3];
    zero(regs);
    if (original && !m.writeWord(original, 0))
        throw std::runtime_error("MSHookMessageEx's result slot is outside the machine's memory");
    if (!cls || !sel || !imp)
        return;
    Method method = class_getInstanceMethod(cls, sel);
    if (!method_getTypeEncoding(method)) {
        if (method)
            report("MSHookMessageEx", cls, sel, "the method records no type encoding, so it is not replaced");
        return;  // nothing answers the selector: nothing changes, as on the device
    }
    const Signature* sig = methodSignature(m, "MSHookMessageEx", cls, sel, method);
    if (!sig)
        return;
    IMP previous = nullptr;
    // What the platform's MSHookMessageEx does (this library sits below substrate's).
    objc_hookMessage(cls, sel, hostImp(m, imp, *sig), &previous);
    if (original && previous)
        m.writeWord(original, emulatedImp(m, previous, *sig));
}

// A weak reference's slot holds a host pointer. 32-bit code's slot is too narrow: the
// runtime's weak location is then a host cell kept for the slot's address, and the
// slot itself holds the object's handle, brought up to date whenever it is read.
struct WeakCells {
    std::mutex lock;
    std::unordered_map<std::uint64_t, std::unique_ptr<id>> cells;
};

WeakCells& weakCells()
{
    static WeakCells cells;
    return cells;
}

// None for a 32-bit slot that never held a reference and `make` is false.
id* weakLocation(Machine& m, std::uint64_t address, bool make)
{
    if (m.processor() == Processor::Arm64)
        return static_cast<id*>(hostRange(m, address, 8, "a weak reference"));
    hostRange(m, address, 4, "a weak reference");
    WeakCells& w = weakCells();
    std::lock_guard guard(w.lock);
    auto it = w.cells.find(address);
    if (it == w.cells.end() && make)
        it = w.cells.emplace(address, std::make_unique<id>(nullptr)).first;
    return it == w.cells.end() ? nullptr : it->second.get();
}

void storeWeak(Machine& m, Registers& regs, void*)
{
    const std::uint64_t address = regs.x[0];
    id obj = static_cast<id>(m.hostPointer(regs.x[1]));
    objc_storeWeak(weakLocation(m, address, true), obj);
    if (m.processor() == Processor::Arm32)
        m.writeWord(address, m.guestWord(obj));
    zero(regs);
    regs.x[0] = m.guestWord(obj);
}

void loadWeakRetained(Machine& m, Registers& regs, void*)
{
    const std::uint64_t address = regs.x[0];
    id* location = weakLocation(m, address, false);
    id obj = location ? objc_loadWeak(location).leak() : nullptr;
    if (m.processor() == Processor::Arm32)
        m.writeWord(address, m.guestWord(obj));
    zero(regs);
    regs.x[0] = m.guestWord(obj);
}

void destroyWeak(Machine& m, Registers& regs, void*)
{
    const std::uint64_t address = regs.x[0];
    if (id* location = weakLocation(m, address, false))
        objc_storeWeak(location, nullptr);
    if (m.processor() == Processor::Arm32) {
        WeakCells& w = weakCells();
        std::lock_guard guard(w.lock);
        w.cells.erase(address);
        m.writeWord(address, 0);
    }
    zero(regs);
}

void nsLog(Machine& m, Registers& regs, void*)
{
    auto formatText = static_cast<id>(m.hostPointer(regs.x[0]));
    std::string text = formatVariadic(m, formatText ? NSStringValue(formatText) : "(null)", VariadicArguments(m, regs, 1));
    NSLog(text);
    zero(regs);
}

void putFormatted(Machine& m, Registers& regs, const std::string& text)
{
    std::uint64_t buffer = regs.x[0], size = regs.x[1];
    if (size) {
        std::size_t n = std::min<std::uint64_t>(size - 1, text.size());
        auto* to = static_cast<char*>(hostRange(m, buffer, n + 1, "snprintf's buffer"));
        std::memcpy(to, text.data(), n);
        to[n] = 0;
    }
    zero(regs);
    regs.x[0] = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
}

void snprintfHandler(Machine& m, Registers& regs, void*)
{
    putFormatted(m, regs, formatVariadic(m, cString(m, regs.x[2], "snprintf's format"), VariadicArguments(m, regs, 3)));
}

void vsnprintfHandler(Machine& m, Registers& regs, void*)
{
    putFormatted(m, regs, formatVariadic(m, cString(m, regs.x[2], "vsnprintf's format"), VariadicArguments(m, regs.x[3])));
}

// ---- the C library on the machine's memory -----------------------------------------
using Bytes = GuestPtr<unsigned char>;

GuestWord mallocImpl(Machine& m, GuestWord size) { return m.malloc(size); }
GuestWord callocImpl(Machine& m, GuestWord count, GuestWord size) { return m.calloc(count, size); }
GuestWord reallocImpl(Machine& m, Bytes at, GuestWord size) { return m.realloc(at.address, size); }
void freeImpl(Machine& m, Bytes at) { m.free(at.address); }
GuestWord operatorNew(Machine& m, GuestWord size)
{
    std::uint64_t address = m.malloc(size ? size.value : 1);
    if (!address)
        throw std::runtime_error("operator new: the machine's heap is exhausted");
    return address;
}

Bytes memmoveImpl(Machine& m, Bytes to, Bytes from, GuestWord n)
{
    if (n)
        std::memmove(to.view(m, n), from.view(m, n), n);
    return to;
}
Bytes memsetImpl(Machine& m, Bytes to, int value, GuestWord n)
{
    if (n)
        std::memset(to.view(m, n), value & 0xff, n);
    return to;
}
void bzeroImpl(Machine& m, Bytes to, GuestWord n)
{
    if (n)
        std::memset(to.view(m, n), 0, n);
}
int memcmpImpl(Machine& m, Bytes a, Bytes b, GuestWord n)
{
    return n ? std::memcmp(a.view(m, n), b.view(m, n), n) : 0;
}

// The string functions' arguments are never null on the device either.
const std::string& text(const GuestString& s, const char* what)
{
    if (s.null())
        throw std::runtime_error(std::string(what) + " is null");
    return s.text;
}
GuestWord strlenImpl(GuestString s) { return text(s, "strlen's argument").size(); }
int strcmpImpl(GuestString a, GuestString b)
{
    return std::strcmp(text(a, "strcmp's first argument").c_str(), text(b, "strcmp's second argument").c_str());
}
int strncmpImpl(GuestString a, GuestString b, GuestWord n)
{
    return std::strncmp(text(a, "strncmp's first argument").c_str(), text(b, "strncmp's second argument").c_str(), n);
}
GuestWord strdupImpl(Machine& m, GuestString s) { return m.copyString(text(s, "strdup's argument")); }
GuestWord strstrImpl(GuestString haystack, GuestString needle)
{
    std::size_t at = text(haystack, "strstr's first argument").find(text(needle, "strstr's second argument"));
    return at == std::string::npos ? 0 : haystack.address + at;
}
GuestWord strncatImpl(Machine& m, GuestString to, GuestString from, GuestWord limit)
{
    std::size_t n = std::min<std::uint64_t>(text(from, "strncat's source").size(), limit);
    Bytes end{to.address + text(to, "strncat's destination").size()};
    auto* at = end.view(m, n + 1);
    std::memcpy(at, from.text.data(), n);
    at[n] = 0;
    return to.address;
}
// The C locale's conventions: a decimal point and nothing else.
void localeconvHandler(Machine& m, Registers& regs, void*)
{
    static std::uint64_t conventions = [&m] {
        constexpr int kStrings = 10;  // decimal_point ... negative_sign, then char fields
        std::uint64_t block = m.calloc(1, 128);
        std::uint64_t empty = m.copyString(""), point = m.copyString(".");
        for (int i = 0; i < kStrings; i++) {
            std::uint64_t text = i == 0 ? point : empty;
            m.write(block + 8 * static_cast<std::uint64_t>(i), &text, 8);
        }
        std::memset(m.host(block + 8 * kStrings, 14), 127, 14);  // CHAR_MAX: not available
        return block;
    }();
    regs.x[0] = conventions;
}
// A pair of doubles on every processor (arm64: d0 and d1; 32-bit ARM: through memory
// whose address comes first): the host's encoding is the guest's own.
struct SinCos {
    double sine, cosine;
};
SinCos sinCos(double x) { return {std::sin(x), std::cos(x)}; }

void sincosHandler(Machine& m, Registers& regs, void*)
{
    constexpr const char* kTypes = "{sincos=dd}d";
    const Signature* sig = signatureFor(m.processor(), kTypes, kTypes);
    callHost(m, regs, *sig, reinterpret_cast<void (*)()>(&sinCos));
}

int atexitImpl() { return 0; }  // the process's end runs no emulated code

// __cxa_atexit: kept, in order, though the process's end runs none of them.
struct ExitHandlers {
    std::mutex lock;
    std::vector<ExitHandler> list;
};
ExitHandlers& exitHandlerList()
{
    static ExitHandlers handlers;
    return handlers;
}
int cxaAtexitImpl(Bytes function, Bytes argument, Bytes image)
{
    ExitHandlers& handlers = exitHandlerList();
    std::lock_guard guard(handlers.lock);
    handlers.list.push_back({function.address, argument.address, image.address});
    return 0;
}
int guardAcquire(Machine& m, Bytes guard) { return guard.view(m, 8)[0] == 0 ? 1 : 0; }
void guardRelease(Machine& m, Bytes guard) { guard.view(m, 8)[0] = 1; }
void guardAbort(Bytes) {}

[[noreturn]] void fatal(Machine&, Registers&, void* what)
{
    throw std::runtime_error(static_cast<const char*>(what));
}

const char* fatalReason(const std::string& symbol);

Entry fatalHandler(const char* library, const char* symbol)
{
    return handler(library, symbol, fatal, const_cast<char*>(fatalReason(symbol)));
}

// ---- what 32-bit ARM code imports besides -----------------------------------------
// The compiler's helpers: armv7 has no divide instruction (armv7s has). The one
// overflowing signed division wraps, as the instruction does.
template <typename T>
void refuseZero(T divisor)
{
    if (divisor == 0)
        throw std::runtime_error("emulated code divided by zero");
}
template <typename T>
T quotient(T a, T b)
{
    refuseZero(b);
    if constexpr (std::is_signed_v<T>)
        if (a == std::numeric_limits<T>::min() && b == -1)
            return a;
    return a / b;
}
template <typename T>
T modulus(T a, T b)
{
    refuseZero(b);
    if constexpr (std::is_signed_v<T>)
        if (a == std::numeric_limits<T>::min() && b == -1)
            return 0;
    return a % b;
}
// SjLj exceptions: a function context registers itself on entry and leaves on return;
// a throw ends the emulated call (the personality and resume are fatal), as on arm64.
// Registering does nothing, so it is done in the machine: a return, no crossing.
const Code kReturn = {{0xc0, 0x03, 0x5f, 0xd6} /* ret */, {0x70, 0x47} /* bx lr */};
GuestWord operatorNew32(Machine& m, unsigned size) { return operatorNew(m, size); }
void operatorDelete32(Machine& m, Bytes at, unsigned) { freeImpl(m, at); }

void add32BitImports(std::vector<Entry>& t)
{
    t.push_back(guest(kSystem, "___divsi3", quotient<int>));
    t.push_back(guest(kSystem, "___modsi3", modulus<int>));
    t.push_back(guest(kSystem, "___udivsi3", quotient<unsigned>));
    t.push_back(guest(kSystem, "___umodsi3", modulus<unsigned>));
    t.push_back(guest(kSystem, "___divdi3", quotient<long long>));
    t.push_back(guest(kSystem, "___moddi3", modulus<long long>));
    t.push_back(guest(kSystem, "___udivdi3", quotient<unsigned long long>));
    t.push_back(guest(kSystem, "___umoddi3", modulus<unsigned long long>));
    t.push_back(guest(kSystem, "___aeabi_idiv", quotient<int>));
    t.push_back(guest(kSystem, "___aeabi_uidiv", quotient<unsigned>));
    // The single-precision mathematics 32-bit code calls where CGFloat is a float.
    t.push_back(guest(kSystem, "_ceilf", +[](float x) { return std::ceil(x); }));
    t.push_back(guest(kSystem, "_floorf", +[](float x) { return std::floor(x); }));
    t.push_back(guest(kSystem, "_fmodf", +[](float x, float y) { return std::fmod(x, y); }));
    t.push_back(guest(kSystem, "_hypotf", +[](float x, float y) { return std::hypot(x, y); }));
    t.push_back(guest(kSystem, "_lroundf", +[](float x) { return static_cast<std::int32_t>(std::lround(x)); }));
    t.push_back(code(kCxx, "__Unwind_SjLj_Register", kReturn));
    t.push_back(code(kCxx, "__Unwind_SjLj_Unregister", kReturn));
    t.push_back(guest(kCxx, "__Znwj", operatorNew32));
    t.push_back(guest(kCxx, "__Znaj", operatorNew32));
    t.push_back(guest(kCxx, "__ZdlPvj", operatorDelete32));
    for (const char* symbol : {"__Unwind_SjLj_Resume", "___gxx_personality_sj0"})
        t.push_back(fatalHandler(kCxx, symbol));
}

std::vector<Entry> makeTable()
{
    std::vector<Entry> t;
    // The runtime.
    t.push_back(handler(kObjC, "_objc_msgSend", msgSend<false>));
    t.push_back(handler(kObjC, "_objc_msgSendSuper", msgSendSuper<false, false>));
    t.push_back(handler(kObjC, "_objc_msgSendSuper2", msgSendSuper<true, false>));
    t.push_back(handler(kObjC, "_objc_msgSend_stret", msgSend<true>));
    t.push_back(handler(kObjC, "_objc_msgSendSuper_stret", msgSendSuper<false, true>));
    t.push_back(handler(kObjC, "_objc_msgSendSuper2_stret", msgSendSuper<true, true>));
    t.push_back(guest(kObjC, "_objc_getClass", +[](GuestString name) -> Class { return objc_getClass(name.c_str()); }));
    t.push_back(guest(kObjC, "_objc_lookUpClass", +[](GuestString name) -> Class { return objc_getClass(name.c_str()); }));
    t.push_back(guest(kObjC, "_sel_registerName", +[](GuestString name) -> SEL { return sel_registerName(name.null() ? "" : name.c_str()); }));
    t.push_back(guest(kObjC, "_sel_getUid", +[](GuestString name) -> SEL { return sel_registerName(name.null() ? "" : name.c_str()); }));
    t.push_back(guest(kObjC, "_sel_getName", +[](SEL sel) -> const char* { return sel_getName(sel); }));
    t.push_back(guest(kObjC, "_class_getName", +[](Class cls) -> const char* { return class_getName(cls); }));
    t.push_back(guest(kObjC, "_object_getClassName", +[](id obj) -> const char* { return class_getName(object_getClass(obj)); }));
    t.push_back(guest(kObjC, "_class_getSuperclass", +[](Class cls) -> Class { return class_getSuperclass(cls); }));
    t.push_back(guest(kObjC, "_object_getClass", +[](id obj) -> Class { return object_getClass(obj); }));
    t.push_back(guest(kObjC, "_class_respondsToSelector", +[](Class cls, SEL sel) -> BOOL { return class_respondsToSelector(cls, sel); }));
    t.push_back(guest(kObjC, "_class_createInstance", +[](Class cls, GuestWord) -> id { return class_createInstance(cls); }));
    t.push_back(guest(kObjC, "_objc_retain", +[](id obj) -> id { return objc_retain(obj); }));
    t.push_back(guest(kObjC, "_objc_release", +[](id obj) { objc_release(obj); }));
    t.push_back(guest(kObjC, "_objc_autorelease", +[](id obj) -> id { return objc_autorelease(obj); }));
    t.push_back(guest(kObjC, "_objc_retainAutoreleasedReturnValue", +[](id obj) -> id { return objc_retain(obj); }));
    t.push_back(guest(kObjC, "_objc_autoreleaseReturnValue", +[](id obj) -> id { return objc_autorelease(obj); }));
    t.push_back(guest(kObjC, "_objc_autoreleasePoolPush", +[]() -> GuestWord { return objc_autoreleasePoolPush(); }));
    t.push_back(guest(kObjC, "_objc_autoreleasePoolPop", +[](GuestWord token) { objc_autoreleasePoolPop(token); }));
    t.push_back(guest(kObjC, "_objc_allocateClassPair", +[](Class superclass, GuestString name, GuestWord extra) -> Class { return objc_allocateClassPair(superclass, name.c_str(), extra); }));
    t.push_back(guest(kObjC, "_class_addIvar", addIvar));
    t.push_back(guest(kObjC, "_objc_registerClassPair", +[](Class cls) { objc_registerClassPair(cls); }));
    t.push_back(guest(kObjC, "_class_getInstanceVariable", +[](Class cls, GuestString name) -> Ivar { return class_getInstanceVariable(cls, name.c_str()); }));
    t.push_back(guest(kObjC, "_ivar_getName", +[](Ivar ivar) -> const char* { return ivar_getName(ivar); }));
    t.push_back(guest(kObjC, "_ivar_getTypeEncoding", +[](Ivar ivar) -> const char* { return ivar_getTypeEncoding(ivar); }));
    t.push_back(guest(kObjC, "_object_getIvar", getIvar));
    t.push_back(guest(kObjC, "_object_setIvar", setIvar));
    t.push_back(guest(kObjC, "_class_getInstanceMethod", +[](Class cls, SEL sel) -> Method { return class_getInstanceMethod(cls, sel); }));
    t.push_back(guest(kObjC, "_class_getClassMethod", +[](Class cls, SEL sel) -> Method { return class_getClassMethod(cls, sel); }));
    t.push_back(guest(kObjC, "_method_getTypeEncoding", +[](Method method) -> const char* { return method_getTypeEncoding(method); }));
    t.push_back(guest(kObjC, "_method_getName", +[](Method method) -> SEL { return method_getName(method); }));
    t.push_back(handler(kObjC, "_method_getImplementation", methodImplementation));
    t.push_back(handler(kObjC, "_class_addMethod", addMethod));
    t.push_back(handler(kObjC, "_class_replaceMethod", replaceMethod));
    t.push_back(handler(kObjC, "_class_getMethodImplementation", getMethodImplementation));
    t.push_back(handler(kObjC, "_objc_storeWeak", storeWeak));
    t.push_back(handler(kObjC, "_objc_initWeak", storeWeak));
    t.push_back(handler(kObjC, "_objc_loadWeakRetained", loadWeakRetained));
    t.push_back(handler(kObjC, "_objc_destroyWeak", destroyWeak));
    // Cydia Substrate.
    t.push_back(handler(kSubstrate, "_MSHookMessageEx", hookMessage));
    // Foundation.
    t.push_back(handler(kFoundation, "_NSLog", nsLog));
    // The C library, on the machine's own memory.
    t.push_back(guest(kSystem, "_malloc", mallocImpl));
    t.push_back(guest(kSystem, "_calloc", callocImpl));
    t.push_back(guest(kSystem, "_realloc", reallocImpl));
    t.push_back(guest(kSystem, "_free", freeImpl));
    t.push_back(guest(kSystem, "_memcpy", memmoveImpl));
    t.push_back(guest(kSystem, "_memmove", memmoveImpl));
    t.push_back(guest(kSystem, "_memset", memsetImpl));
    t.push_back(guest(kSystem, "_bzero", bzeroImpl));
    t.push_back(guest(kSystem, "_memcmp", memcmpImpl));
    t.push_back(guest(kSystem, "_strlen", strlenImpl));
    t.push_back(guest(kSystem, "_strcmp", strcmpImpl));
    t.push_back(guest(kSystem, "_strncmp", strncmpImpl));
    t.push_back(guest(kSystem, "_strdup", strdupImpl));
    t.push_back(handler(kSystem, "_snprintf", snprintfHandler));
    t.push_back(handler(kSystem, "_vsnprintf", vsnprintfHandler));
    t.push_back(guest(kSystem, "_strstr", strstrImpl));
    t.push_back(guest(kSystem, "_strncat", strncatImpl));
    t.push_back(handler(kSystem, "_localeconv", localeconvHandler));
    t.push_back(guest(kSystem, "_atan2", +[](double y, double x) { return std::atan2(y, x); }));
    t.push_back(guest(kSystem, "_fmod", +[](double x, double y) { return std::fmod(x, y); }));
    t.push_back(guest(kSystem, "_hypot", +[](double x, double y) { return std::hypot(x, y); }));
    t.push_back(guest(kSystem, "_sin", +[](double x) { return std::sin(x); }));
    t.push_back(guest(kSystem, "_cos", +[](double x) { return std::cos(x); }));
    t.push_back(guest(kSystem, "_sqrt", +[](double x) { return std::sqrt(x); }));
    t.push_back(guest(kSystem, "_floor", +[](double x) { return std::floor(x); }));
    t.push_back(guest(kSystem, "_round", +[](double x) { return std::round(x); }));
    t.push_back(handler(kSystem, "___sincos_stret", sincosHandler));
    t.push_back(guest(kSystem, "___cxa_atexit", cxaAtexitImpl));
    t.push_back(guest(kSystem, "_atexit", atexitImpl));
    t.push_back(datum(kSystem, "___stack_chk_guard", 8, 0x2f8a1c3e5d7b9a10));
    t.push_back(fatalHandler(kSystem, "___stack_chk_fail"));
    t.push_back(fatalHandler(kSystem, "_abort"));
    t.push_back(fatalHandler(kSystem, "dyld_stub_binder"));
    // The C++ library.
    t.push_back(guest(kCxx, "__Znwm", operatorNew));
    t.push_back(guest(kCxx, "__Znam", operatorNew));
    t.push_back(guest(kCxx, "__ZdlPv", freeImpl));
    t.push_back(guest(kCxx, "__ZdaPv", freeImpl));
    t.push_back(guest(kCxx, "__ZdlPvm", freeImpl));
    t.push_back(guest(kCxx, "___cxa_guard_acquire", guardAcquire));
    t.push_back(guest(kCxx, "___cxa_guard_release", guardRelease));
    t.push_back(guest(kCxx, "___cxa_guard_abort", guardAbort));
    t.push_back(fatalHandler(kCxx, "___cxa_pure_virtual"));
    // C++ exceptions inside emulated code: throwing ends the emulated call (there is
    // no unwinder for emulated frames); the classes' data only has to exist.
    for (const char* symbol : {"___cxa_allocate_exception", "___cxa_free_exception", "___cxa_throw",
                               "___cxa_begin_catch", "___cxa_end_catch", "___cxa_rethrow", "___gxx_personality_v0",
                               "__Unwind_Resume", "__ZSt9terminatev", "__ZNSt11logic_errorC2EPKc",
                               "__ZNSt12length_errorD1Ev", "__ZNSt12out_of_rangeD1Ev",
                               "__ZNSt20bad_array_new_lengthC1Ev", "__ZNSt20bad_array_new_lengthD1Ev"})
        t.push_back(fatalHandler(kCxx, symbol));
    for (const char* symbol : {"__ZTISt12length_error", "__ZTISt12out_of_range", "__ZTISt20bad_array_new_length",
                               "__ZTVSt12length_error", "__ZTVSt12out_of_range"})
        t.push_back(datum(kCxx, symbol, 64, 0));
    add32BitImports(t);
    for (Entry& entry : fileCalls())
        t.push_back(std::move(entry));
    return t;
}

const char* fatalReason(const std::string& symbol)
{
    if (symbol == "___stack_chk_fail")
        return "emulated code overran a stack buffer";
    if (symbol == "dyld_stub_binder")
        return "a lazy binding was asked for after load";
    if (symbol == "___cxa_pure_virtual")
        return "emulated code called a pure virtual function";
    if (symbol.find("cxa") != std::string::npos || symbol.find("Unwind") != std::string::npos ||
        symbol.find("personality") != std::string::npos ||
        symbol.find("St") != std::string::npos)
        return "emulated code threw a C++ exception, which ends its call here (on the device: std::terminate)";
    return "emulated code aborted";
}

struct Table {
    std::mutex lock;
    std::deque<Entry> entries;  // entries never move once added
    std::unordered_map<std::string, Entry*> bySymbol;
    Table() { add(makeTable()); }
    void add(std::vector<Entry> more)
    {
        for (Entry& entry : more) {
            entries.push_back(std::move(entry));
            bySymbol.emplace(entries.back().symbol, &entries.back());
        }
    }
};

Table& table()
{
    static auto* instance = new Table;
    return *instance;
}

}  // namespace

void addImports(std::vector<Entry> entries)
{
    Table& t = table();
    std::lock_guard guard(t.lock);
    t.add(std::move(entries));
}

namespace {

// UIKit's part of the table comes with UIKit: loaded (from beside this library) the
// first time an import is not in the table, when the process has UIKit.
void loadFrameworkParts()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!dlopen("libUIKit.so", RTLD_NOW | RTLD_NOLOAD))
            return;
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&loadFrameworkParts), &info) || !info.dli_fname)
            return;
        std::string folder = info.dli_fname;
        folder = folder.substr(0, folder.rfind('/') + 1);
        if (!dlopen((folder + "libdyld_UIKit.so").c_str(), RTLD_NOW | RTLD_GLOBAL))
            std::fprintf(stderr, "dyld: UIKit's imports cannot be loaded: %s\n", dlerror());
    });
}

// An entry's address in the machine, made on its first import; 0 when it cannot be.
std::uint64_t place(Machine& m, const std::string&, const Datum& datum)
{
    std::uint64_t address = m.calloc(1, datum.size);
    if (address && datum.hostPointer)
        m.writeWord(address, m.guestWord(reinterpret_cast<void*>(static_cast<std::uintptr_t>(datum.value))));
    else if (address)
        m.write(address, &datum.value, std::min<std::size_t>(datum.size, 8));
    return address;
}

std::uint64_t place(Machine& m, const std::string& symbol, const HostFunction& function)
{
    std::string why;
    const Signature* sig = m.processor() == Processor::Arm32
                               ? signatureFor(Processor::Arm32, function.encoding,
                                              function.encoding32.empty() ? guestEncoding(function.encoding)
                                                                          : function.encoding32,
                                              &why)
                               : signatureFor(function.encoding, &why);
    if (!sig) {
        std::fprintf(stderr, "dyld: %s's encoding %s cannot be passed: %s\n", symbol.c_str(),
                     function.encoding.c_str(), why.c_str());
        return 0;
    }
    return emulatedFunction(function.fn, *sig, symbol, m.processor());
}

std::uint64_t place(Machine& m, const std::string& symbol, const HostHandler& handler)
{
    return m.addStub(handler.handler, handler.data, symbol);
}

std::uint64_t place(Machine& m, const std::string&, const Code& code)
{
    const bool thumb = m.processor() == Processor::Arm32;
    const std::vector<unsigned char>& bytes = thumb ? code.thumb : code.arm64;
    std::uint64_t address = m.malloc(bytes.size());
    if (!address || !m.write(address, bytes.data(), bytes.size()))
        return 0;
    return thumb ? address | 1 : address;
}

}  // namespace

std::optional<std::uint64_t> resolveImport(const std::string& symbol, Processor processor)
{
    Table& t = table();
    Machine* m = Machine::shared(processor);
    if (!m)
        return std::nullopt;
    {
        std::lock_guard guard(t.lock);
        if (!t.bySymbol.contains(symbol)) {
            t.lock.unlock();
            loadFrameworkParts();
            t.lock.lock();
        }
    }
    std::lock_guard guard(t.lock);
    auto it = t.bySymbol.find(symbol);
    if (it == t.bySymbol.end())
        return std::nullopt;
    Entry& entry = *it->second;
    std::uint64_t& address = entry.address[processor == Processor::Arm64 ? 0 : 1];
    if (!address)
        address = std::visit([&](const auto& what) { return place(*m, entry.symbol, what); }, entry.what);
    if (!address)
        return std::nullopt;
    return address;
}

std::vector<ExitHandler> exitHandlers()
{
    ExitHandlers& handlers = exitHandlerList();
    std::lock_guard guard(handlers.lock);
    return handlers.list;
}

std::vector<std::pair<std::string, std::string>> importTable()
{
    loadFrameworkParts();
    Table& t = table();
    std::lock_guard guard(t.lock);
    std::vector<std::pair<std::string, std::string>> list;
    for (const Entry& entry : t.entries)
        list.emplace_back(entry.library, entry.symbol);
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace dyld
