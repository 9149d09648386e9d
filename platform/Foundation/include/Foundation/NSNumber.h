// Number objects: a boolean, a signed or unsigned 64-bit integer or a double, and
// which of these it is.
#pragma once

#include <objc/runtime.h>

#include <cstdint>
#include <string>
#include <variant>

class OBJC_EXPORT NSNumber : public NSObject {
public:
    enum class Kind { Bool, Integer, Unsigned, Real };
    std::variant<bool, std::int64_t, std::uint64_t, double> value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    // Shortest text that reads back as the same value; booleans as 1 and 0.
    std::string text() const;
    // Equal values are equal whatever their kinds; NaN equals NaN.
    bool isEqual(const NSNumber& other) const;

    static Ref<NSNumber> makeBool(bool value);
    static Ref<NSNumber> makeInteger(std::int64_t value);
    static Ref<NSNumber> makeUnsigned(std::uint64_t value);
    static Ref<NSNumber> makeReal(double value);
};
