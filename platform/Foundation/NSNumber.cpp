#include "FoundationInternal.h"

#include <Foundation/NSNumber.h>
#include <Foundation/NSString.h>

#include <charconv>
#include <cmath>

namespace {

Class numberClass()
{
    static Class cls = objc_getClass("NSNumber");
    return cls;
}

Ref<NSNumber> makeNumber(std::variant<bool, std::int64_t, std::uint64_t, double> value)
{
    auto number = adopt(static_cast<NSNumber*>(class_createInstance(numberClass())));
    number->value = value;
    return number;
}

float NSNumber_floatValue(id self, SEL)
{
    return static_cast<NSNumber*>(self)->floatValue();
}

double NSNumber_doubleValue(id self, SEL)
{
    return static_cast<NSNumber*>(self)->doubleValue();
}

BOOL NSNumber_boolValue(id self, SEL)
{
    return static_cast<NSNumber*>(self)->doubleValue() != 0;
}

long long NSNumber_longLongValue(id self, SEL)
{
    const auto& value = static_cast<NSNumber*>(self)->value;
    if (auto* real = std::get_if<double>(&value)) {
        if (!(std::fabs(*real) < 0x1p63))
            return *real < 0 ? INT64_MIN : std::isnan(*real) ? 0 : INT64_MAX;
        return static_cast<long long>(*real);
    }
    if (auto* u = std::get_if<std::uint64_t>(&value))
        return static_cast<long long>(*u);
    if (auto* b = std::get_if<bool>(&value))
        return *b;
    return std::get<std::int64_t>(value);
}

id NSNumber_description(id self, SEL)
{
    return foundation::guarded<id>(nullptr,
                                   [&] { return NSString::make(static_cast<NSNumber*>(self)->text()).autorelease(); });
}

BOOL NSNumber_isEqual(id self, SEL, id other)
{
    auto* number = objc_cast<NSNumber>(other);
    return number && static_cast<NSNumber*>(self)->isEqual(*number);
}

id NSNumber_numberWithBool(id, SEL, BOOL value)
{
    return foundation::guarded<id>(nullptr, [&] { return NSNumber::makeBool(value).autorelease(); });
}

id NSNumber_numberWithLongLong(id, SEL, long long value)
{
    return foundation::guarded<id>(nullptr, [&] { return NSNumber::makeInteger(value).autorelease(); });
}

id NSNumber_numberWithUnsignedLongLong(id, SEL, unsigned long long value)
{
    return foundation::guarded<id>(nullptr, [&] { return NSNumber::makeUnsigned(value).autorelease(); });
}

id NSNumber_numberWithDouble(id, SEL, double value)
{
    return foundation::guarded<id>(nullptr, [&] { return NSNumber::makeReal(value).autorelease(); });
}

id NSNumber_numberWithFloat(id, SEL, float value)
{
    return foundation::guarded<id>(nullptr, [&] { return NSNumber::makeReal(value).autorelease(); });
}

}  // namespace

void foundation::registerNumberClasses()
{
    Class cls = objc_registerClass("NSNumber", objc_getClass("NSObject"), objc_makeInstance<NSNumber>);
    class_addMethod(cls, SELECTOR("floatValue"), NSNumber_floatValue);
    class_addMethod(cls, SELECTOR("doubleValue"), NSNumber_doubleValue, objc::realDoubles);
    class_addMethod(cls, SELECTOR("boolValue"), NSNumber_boolValue);
    class_addMethod(cls, SELECTOR("longLongValue"), NSNumber_longLongValue);
    class_addMethod(cls, SELECTOR("description"), NSNumber_description);
    class_addMethod(cls, SELECTOR("isEqual:"), NSNumber_isEqual);
    Class meta = object_getClass(cls);
    class_addMethod(meta, SELECTOR("numberWithBool:"), NSNumber_numberWithBool);
    class_addMethod(meta, SELECTOR("numberWithLongLong:"), NSNumber_numberWithLongLong);
    class_addMethod(meta, SELECTOR("numberWithUnsignedLongLong:"), NSNumber_numberWithUnsignedLongLong);
    class_addMethod(meta, SELECTOR("numberWithDouble:"), NSNumber_numberWithDouble, objc::realDoubles);
    class_addMethod(meta, SELECTOR("numberWithFloat:"), NSNumber_numberWithFloat);
}

double NSNumber::doubleValue() const
{
    return std::visit([](auto v) { return static_cast<double>(v); }, value);
}

std::string NSNumber::text() const
{
    if (auto* b = std::get_if<bool>(&value))
        return *b ? "1" : "0";
    char buffer[64];
    auto result = std::visit(
        [&](auto v) {
            if constexpr (std::is_same_v<decltype(v), bool>)
                return std::to_chars(buffer, buffer + sizeof buffer, static_cast<int>(v));
            else
                return std::to_chars(buffer, buffer + sizeof buffer, v);
        },
        value);
    return std::string(buffer, result.ptr);
}

bool NSNumber::isEqual(const NSNumber& other) const
{
    auto integral = [](const NSNumber& n, std::int64_t& s, std::uint64_t& u) {
        if (auto* b = std::get_if<bool>(&n.value))
            return s = *b, true;
        if (auto* i = std::get_if<std::int64_t>(&n.value))
            return s = *i, true;
        if (auto* v = std::get_if<std::uint64_t>(&n.value)) {
            if (*v > static_cast<std::uint64_t>(INT64_MAX))
                return u = *v, s = -1, true;
            return s = static_cast<std::int64_t>(*v), true;
        }
        return false;
    };
    std::int64_t a = 0, b = 0;
    std::uint64_t ua = 0, ub = 0;
    if (integral(*this, a, ua) && integral(other, b, ub))
        return a == b && ua == ub;  // a large unsigned value is held as -1 and its value
    double x = doubleValue(), y = other.doubleValue();
    return x == y || (std::isnan(x) && std::isnan(y));
}

Ref<NSNumber> NSNumber::makeBool(bool value)
{
    return makeNumber(value);
}

Ref<NSNumber> NSNumber::makeInteger(std::int64_t value)
{
    return makeNumber(value);
}

Ref<NSNumber> NSNumber::makeUnsigned(std::uint64_t value)
{
    return makeNumber(value);
}

Ref<NSNumber> NSNumber::makeReal(double value)
{
    return makeNumber(value);
}
