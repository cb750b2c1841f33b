/*
 * Gives local calendar fields, rereading the time zone setting first.
 */
#include "common/local_calendar.h"

namespace telvora {

std::tm localCalendar(std::time_t moment) {
    std::tm fields{};
    _tzset();
    localtime_s(&fields, &moment);
    return fields;
}

} // namespace telvora
