#pragma once

#include "common/timestamp.h"

#include <optional>
#include <string>
#include <string_view>

namespace telvora {

// The stored form of an instant: UTC, extended form, milliseconds always, microseconds only when
// not zero, and a trailing "Z" (2026-03-05T14:07:09.120Z, 2026-03-05T14:07:09.120456Z).
std::string formatIso(Timestamp t);

// Reads an ISO 8601 date or date-time: extended or basic form, a date alone, date and time joined
// by "T" or a space, an optional fraction of a second (a point or a comma; digits past the
// microsecond are dropped), and an optional zone ("Z" or a numeric offset). A time without a zone
// is a local time. Anything else, including out-of-range fields, gives none.
std::optional<Timestamp> parseIso(std::string_view text);

} // namespace telvora
