#include "Arm32Calls.h"

#include <objc/runtime.h>

#include <map>
#include <mutex>
#include <tuple>

namespace dyld {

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

// What 32-bit code itself gave as the types of the methods it added; and the sends'
// signatures found from them, until it adds another.
struct OwnTypes {
    std::mutex lock;
    std::map<std::pair<Class, SEL>, std::string> byMethod;
    std::map<std::tuple<Processor, const char*, Class, SEL>, const Signature*> sends;  // checked by their text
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
    own.sends.clear();
}

const Signature* sendSignature(Processor processor, const char* types, Class cls, SEL sel, std::string* why)
{
    OwnTypes& own = ownTypes();
    const auto key = std::make_tuple(processor, types, cls, sel);
    {
        std::lock_guard guard(own.lock);
        if (auto it = own.sends.find(key); it != own.sends.end() && it->second->encoding == types)
            return it->second;
    }
    const Signature* sig = processor == Processor::Arm32
                               ? signatureFor(Processor::Arm32, types, guestEncoding(types, cls, sel), why)
                               : signatureFor(types, why);
    if (sig) {
        std::lock_guard guard(own.lock);
        own.sends.insert_or_assign(key, sig);
    }
    return sig;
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

}  // namespace dyld
