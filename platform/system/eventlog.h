// The event log: RegisterEventSource, ReportEvent, DeregisterEventSource.
//
// Every entry goes to the host's system log (syslog) and to the machine's
// log file <machine>/eventlog/<log name>.log, from which read_event_log
// gives the entries back. A source recorded under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source> writes to
// that log; any other source to "Application".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

constexpr uint16_t EVENTLOG_SUCCESS = 0x0000;
constexpr uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
constexpr uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr uint16_t EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr uint16_t EVENTLOG_AUDIT_FAILURE = 0x0010;

using EVENTLOG_HANDLE = uintptr_t;

// RegisterEventSource: `server` "" or this machine; 0 with GetLastError()
// set on failure (empty source: ERROR_INVALID_PARAMETER).
EVENTLOG_HANDLE RegisterEventSource(std::string_view server, std::string_view source);

// ReportEvent (ANSI): the strings and raw data are kept with the entry. The
// user SID is not recorded.
bool ReportEvent(EVENTLOG_HANDLE handle, uint16_t type, uint16_t category, uint32_t event_id,
                 const std::vector<std::string>& strings, const void* data = nullptr, uint32_t data_size = 0);

bool DeregisterEventSource(EVENTLOG_HANDLE handle);

struct EventRecord {
    uint32_t record_number = 0;  // from 1 in each log
    int64_t time_generated = 0;  // seconds since 1970 (UTC)
    uint32_t event_id = 0;
    uint16_t event_type = 0;
    uint16_t category = 0;
    std::string source;
    std::string computer;
    std::vector<std::string> strings;
    std::vector<uint8_t> data;
};

// The entries of one log of this machine, oldest first.
std::vector<EventRecord> read_event_log(std::string_view log_name = "Application");

}  // namespace platform::system
