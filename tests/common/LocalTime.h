#pragma once
// A wall-clock moment in the machine's own time zone, as the programs see
// "now": tests that name a date and time use it so their expectations hold
// in any zone the suite runs in.
#include <ctime>

namespace krt::testing {

inline std::time_t LocalMoment(int year, int month, int day, int hour, int minute, int second)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1; // let the zone's rules say whether daylight saving applies
    return std::mktime(&local);
}

} // namespace krt::testing
