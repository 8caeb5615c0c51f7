#pragma once
// Calendar date-times of wand data, counted in whole seconds.
//
// Wand clocks, record moments and the download moment are civil date-times
// without a time zone: a wand time stamp of n seconds is 1970-01-01 plus
// n div 86400 days plus the time of day of the rest. Working in whole seconds
// (instead of fractions of a day) keeps the clock check and the time
// difference of a download file exact at their boundaries.

#include <compare>
#include <cstdint>
#include <string>

namespace krt {

struct TzCivilTime {
    int64_t Year = 0;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

class TzDateTime {
public:
    static constexpr int64_t SecondsPerDay = 86400;

    // 1899-12-30 00:00:00: the value a date-time has before anything is known
    // (what an unset wand clock or download moment reads as).
    constexpr TzDateTime() = default;

    static TzDateTime FromCivil(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    // Seconds since 1970-01-01 00:00:00, low byte first on the wire.
    static TzDateTime FromWandStamp(uint32_t secondsSince1970);
    static TzDateTime FromSecondsSince1970(int64_t seconds);
    // One day before 0001-01-01: marks "no date", never written to a file.
    static TzDateTime NoDate();
    // The computer's wall clock in local time, to the second.
    static TzDateTime Now();

    int64_t SecondsSince1970() const { return secondsSince1970_; }
    TzCivilTime Civil() const;
    // The date part (midnight of the same day) and the time of day in seconds.
    TzDateTime DatePart() const;
    int64_t SecondOfDay() const;

    TzDateTime PlusSeconds(int64_t seconds) const { return FromSecondsSince1970(secondsSince1970_ + seconds); }

    auto operator<=>(const TzDateTime&) const = default;

private:
    static constexpr int64_t ZeroDateSeconds = -25569 * SecondsPerDay; // 1899-12-30
    int64_t secondsSince1970_ = ZeroDateSeconds;
};

// |a - b| in whole seconds.
int64_t AbsDiffSeconds(const TzDateTime& a, const TzDateTime& b);

// The time separator of the user's locale settings (from LC_TIME), ":" in
// the C locale. SetTimeSeparator fixes it (0 returns to the locale's).
char TimeSeparator();
void SetTimeSeparator(char separator);

// "yyyy.mm.dd", "hh:mm:ss" and "yyyy.mm.dd hh:mm:ss": the dots literal, the
// colons replaced by the locale's time separator, the result upper-cased.
std::string DateToStr(const TzDateTime& dt);
std::string TimeToStr(const TzDateTime& dt);
std::string DateTimeToStr(const TzDateTime& dt);

} // namespace krt
