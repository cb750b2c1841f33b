#pragma once

#include "common/timestamp.h"
#include "poller/print_event.h"

#include <optional>
#include <string>

namespace telvora {

// One history line: the time stamp, two spaces, and the kind's wording. `now` decides whether the
// date is shown; it is the current time unless a test gives another.
std::string describeEvent(const PrintEvent& event, Timestamp now);
std::string describeEvent(const PrintEvent& event);

// "HH:MM" for a time on today's local date, else "Mon D HH:MM" (the year is never shown).
std::string historyTime(Timestamp time, Timestamp now);

// The local time of day in 24-hour form, "HH:MM".
std::string clockTime(Timestamp time);

// The sender label of a printed fax: "From <number>" or "From: unknown".
std::string fromLabel(const std::optional<std::string>& number);

} // namespace telvora
