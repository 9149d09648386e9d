#include "FoundationInternal.h"

#include <Foundation/NSDate.h>
#include <Foundation/NSString.h>

#include <cmath>
#include <cstdio>

namespace {

// Seconds from 1970-01-01 to the reference date.
constexpr double referenceDateOffset = 978307200.0;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back.
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

double NSDate_timeIntervalSinceReferenceDate(id self, SEL)
{
    return static_cast<NSDate*>(self)->timeIntervalSinceReferenceDate;
}

id NSDate_description(id self, SEL)
{
    return foundation::guarded<id>(nullptr, [&] {
        std::string text = NSDateISO8601(static_cast<NSDate*>(self)->timeIntervalSinceReferenceDate).value_or("?");
        if (text.size() == 20)
            text = text.substr(0, 10) + " " + text.substr(11, 8) + " +0000";
        return NSString::make(text).autorelease();
    });
}

BOOL NSDate_isEqual(id self, SEL, id other)
{
    auto* date = objc_cast<NSDate>(other);
    return date && date->timeIntervalSinceReferenceDate == static_cast<NSDate*>(self)->timeIntervalSinceReferenceDate;
}

id NSDate_date(id, SEL)
{
    return foundation::guarded<id>(nullptr, [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return NSDate::make(static_cast<double>(now.tv_sec) - referenceDateOffset + now.tv_nsec / 1e9).autorelease();
    });
}

}  // namespace

void foundation::registerDateClasses()
{
    Class cls = objc_registerClass("NSDate", objc_getClass("NSObject"), objc_makeInstance<NSDate>);
    class_addMethod(cls, SELECTOR("timeIntervalSinceReferenceDate"), NSDate_timeIntervalSinceReferenceDate,
                    objc::realDoubles);
    class_addMethod(cls, SELECTOR("description"), NSDate_description);
    class_addMethod(cls, SELECTOR("isEqual:"), NSDate_isEqual);
    class_addMethod(object_getClass(cls), SELECTOR("date"), NSDate_date);
}

Ref<NSDate> NSDate::make(double timeIntervalSinceReferenceDate)
{
    static Class cls = objc_getClass("NSDate");
    auto date = adopt(static_cast<NSDate*>(class_createInstance(cls)));
    date->timeIntervalSinceReferenceDate = timeIntervalSinceReferenceDate;
    return date;
}

std::optional<std::string> NSDateISO8601(double timeIntervalSinceReferenceDate)
{
    // Whole seconds first: adding the offset to a tiny fraction would round it away.
    double unix = std::floor(timeIntervalSinceReferenceDate) + referenceDateOffset;
    // Years 0000 to 9999.
    if (!(unix >= -62167219200.0 && unix < 253402300800.0))
        return std::nullopt;
    auto seconds = static_cast<long long>(unix);
    long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long long rest = seconds - days * 86400;
    long long year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(year), month, day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return std::string(text);
}

std::optional<double> NSDateFromISO8601(std::string_view text)
{
    std::size_t i = 0;
    auto number = [&](std::size_t digits, long long& out) {
        if (i + digits > text.size())
            return false;
        out = 0;
        for (std::size_t k = 0; k < digits; k++) {
            char c = text[i + k];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        i += digits;
        return true;
    };
    long long year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (!number(4, year))
        return std::nullopt;
    long long* fields[] = {&month, &day, &hour, &minute, &second};
    const char separators[] = {'-', '-', 'T', ':', ':'};
    for (int f = 0; f < 5 && i < text.size() && text[i] == separators[f]; f++) {
        i++;
        if (!number(2, *fields[f]))
            return std::nullopt;
    }
    if (i < text.size() && text[i] == 'Z')
        i++;
    if (i != text.size())
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    double unix = static_cast<double>(days) * 86400.0 + static_cast<double>(hour * 3600 + minute * 60 + second);
    return unix - referenceDateOffset;
}
