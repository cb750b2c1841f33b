#pragma once

#include "common/timestamp.h"

#include <optional>
#include <string>
#include <string_view>

namespace telvora {

// The stored form of an instant: UTC, extended form, milliseconds always, microseconds only when
// not zero, and a trailing "Z" (2026-03-05T14:07:09.120Z, 2026-03-05T14:07:09.120456Z).
std::string formatIso(Timestamp t);

// The span of instants that formatIso writes with a four-digit year.
inline constexpr Timestamp kEarliestIsoTime{
    std::chrono::sys_days{std::chrono::year{0} / std::chrono::January / 1}};
inline constexpr Timestamp kLatestIsoTime =
    Timestamp{std::chrono::sys_days{std::chrono::year{10000} / std::chrono::January / 1}} -
    std::chrono::microseconds{1};

// Reads an ISO 8601 date or date-time: extended or basic form, a date alone, date and time joined
// by "T" or a space, an optional fraction of a second (a point or a comma; digits past the
// microsecond are dropped), and an optional zone ("Z" or a numeric offset). A time without a zone
// is a local time. Anything else, including out-of-range fields, gives none. An instant that the
// offset carries outside the years 0000-9999 is held at the nearest end of that span.
std::optional<Timestamp> parseIso(std::string_view text);

} // namespace telvora
