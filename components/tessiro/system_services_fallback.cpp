// Without the system layer's WMI and event log: the clock's local time, and
// no event log.
#include <cstdio>

#include "components/tessiro/system_services.h"
#include "platform/core/clock.h"

namespace tessiro::system_services {

std::string local_datetime_digits() {
    auto t = platform::core::local_time();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

bool report_event(const char*, uint16_t, uint32_t, const std::string&, long& error) {
    error = 50;  // ERROR_NOT_SUPPORTED
    return false;
}

}  // namespace tessiro::system_services
