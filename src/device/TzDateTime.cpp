/*
 * Holds a date-time as whole seconds since 1970-01-01 and converts to and from civil dates with
 * day-count arithmetic. Dates far before 1970, down to the 1899-12-30 default and year 0, need no
 * C library time functions; only Now reads the local wall clock. Civil, DatePart and SecondOfDay
 * split the count with a floor division, so negative counts still give a time of day in 0..86399.
 * The text functions build on Civil and take the time separator from a process-wide atomic
 * override or, when none is set, from the locale's time format.
 */
#include "device/TzDateTime.h"

#include <langinfo.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace krt {

namespace {

// Days between 1970-01-01 and the given proleptic Gregorian date (negative
// before it); the well-known era-based conversion.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Years are counted from March, so 29 February is the last day of its year and January and
    // February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Shifting negative years makes the division floor: year -1 lands in era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080
    // - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the era's leap days before dividing by 365, so yoe is the year within the era,
    // 0..399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, hence the +1.
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    // Integer division truncates toward zero; this steps down by one when the signs differ and a
    // remainder exists, so FloorDiv(-1, 86400) is -1, not 0.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// 0 means no fixed separator; any other value overrides the locale's.
std::atomic<char> fixedTimeSeparator{0};

// The separator that follows the hour in the locale's time format.
char LocaleTimeSeparator()
{
    const char* format = nl_langinfo(T_FMT);
    // Scans the strftime-style format for the first hour directive; the ++p at the end skips each
    // directive letter, so "%%" pairs are passed over.
    for (const char* p = format; p != nullptr && *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0')
            continue;
        const char directive = p[1];
        if (directive == 'T' || directive == 'R')
            return ':';
        // Whatever character follows %H, %I, %k or %l is taken as the separator, so "%H.%M" gives
        // '.'; a directive straight after the hour gives none.
        if ((directive == 'H' || directive == 'I' || directive == 'k' || directive == 'l') && p[2] != '\0' &&
            p[2] != '%') {
            return p[2];
        }
        ++p;
    }
    // Also the result when the format has no usable hour directive.
    return ':';
}

std::string UpperCased(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TzDateTime TzDateTime::FromCivil(int64_t year, int month, int day, int hour, int minute, int second)
{
    // No range check: an hour, minute or second out of range carries into the seconds count.
    return FromSecondsSince1970(DaysFromCivil(year, month, day) * SecondsPerDay + hour * 3600 + minute * 60 + second);
}

TzDateTime TzDateTime::FromWandStamp(uint32_t secondsSince1970)
{
    return FromSecondsSince1970(secondsSince1970);
}

TzDateTime TzDateTime::FromSecondsSince1970(int64_t seconds)
{
    TzDateTime dt;
    dt.secondsSince1970_ = seconds;
    return dt;
}

TzDateTime TzDateTime::NoDate()
{
    // Year 0, day 12-31 is the day before 0001-01-01 in this proleptic calendar.
    return FromCivil(0, 12, 31);
}

TzDateTime TzDateTime::Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The local wall-clock fields are rebuilt as zone-less civil time.
    localtime_r(&now, &local);
    return FromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

TzCivilTime TzDateTime::Civil() const
{
    TzCivilTime civil;
    const int64_t days = FloorDiv(secondsSince1970_, SecondsPerDay);
    CivilFromDays(days, civil.Year, civil.Month, civil.Day);
    // Always 0..86399, because days was floored.
    const int64_t secondOfDay = secondsSince1970_ - days * SecondsPerDay;
    civil.Hour = static_cast<int>(secondOfDay / 3600);
    civil.Minute = static_cast<int>(secondOfDay / 60 % 60);
    civil.Second = static_cast<int>(secondOfDay % 60);
    return civil;
}

TzDateTime TzDateTime::DatePart() const
{
    return FromSecondsSince1970(FloorDiv(secondsSince1970_, SecondsPerDay) * SecondsPerDay);
}

int64_t TzDateTime::SecondOfDay() const
{
    return secondsSince1970_ - FloorDiv(secondsSince1970_, SecondsPerDay) * SecondsPerDay;
}

int64_t AbsDiffSeconds(const TzDateTime& a, const TzDateTime& b)
{
    const int64_t diff = a.SecondsSince1970() - b.SecondsSince1970();
    return diff < 0 ? -diff : diff;
}

char TimeSeparator()
{
    const char fixed = fixedTimeSeparator.load();
    // The locale is read again on each call while no separator is fixed.
    return fixed != 0 ? fixed : LocaleTimeSeparator();
}

void SetTimeSeparator(char separator)
{
    fixedTimeSeparator.store(separator);
}

std::string DateToStr(const TzDateTime& dt)
{
    const TzCivilTime c = dt.Civil();
    char text[32];
    // Years of more than four digits are printed in full, not cut.
    std::snprintf(text, sizeof text, "%04lld.%02d.%02d", static_cast<long long>(c.Year), c.Month, c.Day);
    return text;
}

std::string TimeToStr(const TzDateTime& dt)
{
    const TzCivilTime c = dt.Civil();
    const char sep = TimeSeparator();
    char text[32];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", c.Hour, sep, c.Minute, sep, c.Second);
    // Upper-casing changes only a letter separator; digits stay as they are.
    return UpperCased(text);
}

std::string DateTimeToStr(const TzDateTime& dt)
{
    return DateToStr(dt) + " " + TimeToStr(dt);
}

} // namespace krt
