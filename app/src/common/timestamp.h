#pragma once

#include <chrono>
#include <functional>

namespace telvora {

// An instant in UTC at microsecond resolution; local time is only a way of showing one.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// Every component that needs the time is given one of these, so tests control the clock.
using Clock = std::function<Timestamp()>;

Timestamp systemNow();

// The pieces of an instant in the machine's local time zone.
struct LocalTime {
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;  // 0..23
    int minute = 0;
    int second = 0;
    int microsecond = 0;
};

LocalTime toLocalTime(Timestamp t);

// The instant that a local wall-clock time names; a time skipped or repeated by a daylight-saving
// change resolves the way the C library's mktime resolves it.
Timestamp fromLocalTime(const LocalTime& local);

// The instant of a UTC calendar time; out-of-range fields are the caller's to avoid.
Timestamp fromUtc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                  int microsecond = 0);

} // namespace telvora
