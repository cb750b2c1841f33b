#include "common/local_calendar.h"

namespace telvora {

std::tm localCalendar(std::time_t moment) {
    std::tm fields{};
    // tzset keeps a changed TZ effective; localtime_r alone need not consult it again.
    tzset();
    localtime_r(&moment, &fields);
    return fields;
}

} // namespace telvora
