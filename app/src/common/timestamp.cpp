/*
 * Converts between instants in microseconds and calendar fields, either in UTC or in the machine's
 * time zone. Local conversions go through the C library in whole seconds, so microseconds are
 * split off before and added back after.
 */
#include "common/timestamp.h"

#include "common/local_calendar.h"

#include <ctime>

namespace telvora {

using namespace std::chrono;

Timestamp systemNow() {
    return time_point_cast<microseconds>(system_clock::now());
}

LocalTime toLocalTime(Timestamp t) {
    // Rounding down keeps the microseconds non-negative before 1970: -0.25 s becomes second -1
    // plus 750000.
    const auto secs = floor<seconds>(t);
    const std::time_t tt = secs.time_since_epoch().count();
    const std::tm tm = localCalendar(tt);
    LocalTime local;
    local.year = tm.tm_year + 1900;
    local.month = tm.tm_mon + 1;
    local.day = tm.tm_mday;
    local.hour = tm.tm_hour;
    local.minute = tm.tm_min;
    local.second = tm.tm_sec;
    local.microsecond = static_cast<int>((t - secs).count());
    return local;
}

Timestamp fromLocalTime(const LocalTime& local) {
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    // Lets mktime work out whether daylight saving time applies; a fixed 0 would shift summer
    // times by the saving.
    tm.tm_isdst = -1;
    tzset();
    const std::time_t tt = std::mktime(&tm);
    return Timestamp(seconds(tt)) + microseconds(local.microsecond);
}

Timestamp fromUtc(int year, int month, int day, int hour, int minute, int second, int microsecond) {
    const sys_days date = std::chrono::year(year) /
                          std::chrono::month(static_cast<unsigned>(month)) /
                          std::chrono::day(static_cast<unsigned>(day));
    return Timestamp(date) + hours(hour) + minutes(minute) + seconds(second) +
           microseconds(microsecond);
}

} // namespace telvora
