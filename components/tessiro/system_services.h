// What the logging library asks of the system: WMI's local date and time
// and the event log.
#pragma once

#include <cstdint>
#include <string>

namespace tessiro::system_services {

// Win32_OperatingSystem.LocalDateTime cut to its 14 digits of date and
// time (the last instance's); "" when any step fails.
std::string local_datetime_digits();

// RegisterEventSource(source), ReportEvent(type, category 0, id, the text
// as its one string and as its raw data with the terminating zero),
// DeregisterEventSource. False with the system's error code on failure.
bool report_event(const char* source, uint16_t type, uint32_t id, const std::string& text, long& error);

}  // namespace tessiro::system_services
