#include "Arm32Calls.h"

#include <objc/runtime.h>

#include <map>
#include <mutex>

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

// The sends' signatures, found once for each method's types (kept by the runtime
// with the method, so their address names the method).
struct Sends {
    std::mutex lock;
    std::map<std::pair<Processor, const char*>, const Signature*> byTypes;  // checked by their text
};
Sends& sends()
{
    static auto* table = new Sends;
    return *table;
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

const Signature* sendSignature(Processor processor, const char* types, Class cls, SEL sel, std::string* why)
{
    Sends& table = sends();
    const auto key = std::make_pair(processor, types);
    {
        std::lock_guard guard(table.lock);
        if (auto it = table.byTypes.find(key); it != table.byTypes.end() && it->second->encoding == types)
            return it->second;
    }
    // The method the send reached, unless the class has changed since (then found
    // again next time).
    Method method = processor == Processor::Arm32 ? class_getInstanceMethod(cls, sel) : nullptr;
    const bool same = processor != Processor::Arm32 || method_getTypeEncoding(method) == types;
    const Signature* sig = processor == Processor::Arm32
                               ? signatureFor(Processor::Arm32, types, guestEncoding(same ? method : nullptr, types), why)
                               : signatureFor(types, why);
    if (sig && same) {
        std::lock_guard guard(table.lock);
        table.byTypes.insert_or_assign(key, sig);
    }
    return sig;
}

std::string guestEncoding(Method method, std::string_view host)
{
    if (const char* own = method_getTypeEncoding32(method))
        return own;
    return guestEncoding(host);
}

std::string guestEncoding(std::string_view host)
{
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
