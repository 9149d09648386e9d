// Points in time, as seconds since the reference date 2001-01-01 00:00:00 UTC.
#pragma once

#include <objc/runtime.h>

#include <optional>
#include <string>
#include <string_view>

class OBJC_EXPORT NSDate : public NSObject {
public:
    double timeIntervalSinceReferenceDate = 0;

    static Ref<NSDate> make(double timeIntervalSinceReferenceDate);
};

// "2001-01-01T00:00:00Z", whole seconds (rounded down); none for a time too far
// away to have a four-digit year.
OBJC_EXPORT std::optional<std::string> NSDateISO8601(double timeIntervalSinceReferenceDate);
// Reads "YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z" as the property-list form writes dates.
OBJC_EXPORT std::optional<double> NSDateFromISO8601(std::string_view text);
