#pragma once

#include <ctime>

namespace telvora {

// The calendar fields of a moment in the machine's time zone, as it is set now (a changed TZ
// counts). Thread-safe, unlike std::localtime.
std::tm localCalendar(std::time_t moment);

} // namespace telvora
