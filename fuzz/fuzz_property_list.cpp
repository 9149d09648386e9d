// Any bytes given to the property-list reader: it either refuses them with a reason
// or gives a property list that the writer writes and the reader reads back the same.
#include <Foundation/Foundation.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

bool integral(const NSNumber& n)
{
    return n.kind() == NSNumber::Kind::Integer || n.kind() == NSNumber::Kind::Unsigned;
}

// Equal as far as the XML form carries: dates to the second.
bool same(id a, id b)
{
    if (auto* x = objc_cast<NSNumber>(a)) {
        auto* y = objc_cast<NSNumber>(b);
        if (!y || integral(*x) != integral(*y) || (!integral(*x) && x->kind() != y->kind()))
            return false;
        return x->isEqual(*y);
    }
    if (auto* x = objc_cast<NSDate>(a)) {
        auto* y = objc_cast<NSDate>(b);
        return y && std::floor(x->timeIntervalSinceReferenceDate) == y->timeIntervalSinceReferenceDate;
    }
    if (auto* x = objc_cast<NSDictionary>(a)) {
        auto* y = objc_cast<NSDictionary>(b);
        if (!y || x->count() != y->count())
            return false;
        for (std::size_t i = 0; i < x->count(); i++)
            if (x->entries()[i].key->value != y->entries()[i].key->value ||
                !same(x->entries()[i].value.get(), y->entries()[i].value.get()))
                return false;
        return true;
    }
    if (auto* x = objc_cast<NSArray>(a)) {
        auto* y = objc_cast<NSArray>(b);
        if (!y || x->objects.size() != y->objects.size())
            return false;
        for (std::size_t i = 0; i < x->objects.size(); i++)
            if (!same(x->objects[i].get(), y->objects[i].get()))
                return false;
        return true;
    }
    return msgSend<BOOL>(a, SELECTOR("isEqual:"), b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    AutoreleasePool pool;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    NSPropertyListReadResult read = NSPropertyListFromData(bytes);
    if (!read) {
        if (read.error.empty())
            std::abort();
        return 0;
    }
    NSDescription(read.object.get());
    std::optional<std::string> xml = NSPropertyListXMLData(read.object.get());
    if (!xml)
        return 0;  // a date beyond year 9999, a shared object written out too often
    NSPropertyListReadResult back = NSPropertyListFromData(*xml);
    if (!back || !same(read.object.get(), back.object.get())) {
        std::fprintf(stderr, "round trip failed: %s\n%s\n", back.error.c_str(), xml->c_str());
        std::abort();
    }
    return 0;
}
