// How the printer classes reach the spooler: opening a printer (a failed
// open is written to the debug log), the two-call reads of variable-size
// records, and replaceable entries for the reads and the job commands, so
// that a test can act out spooler answers the spooler does not give on
// demand.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler/spooler.h"

namespace printers_detail {

namespace sp = platform::spooler;

// The calls the classes make through here. Each defaults to the spooler's
// own function; a replacement must set the last error as the spooler does.
struct SpoolerCalls {
    std::function<bool(sp::PrinterHandle, uint32_t, sp::PrinterInfo2*, uint32_t, uint32_t*)> GetPrinter;
    std::function<bool(sp::PrinterHandle, uint32_t, uint32_t, uint32_t, std::vector<sp::JobInfo2>*, uint32_t,
                       uint32_t*, uint32_t*)>
        EnumJobs;
    std::function<bool(sp::PrinterHandle, uint32_t, uint32_t, const sp::JobInfo1*, uint32_t)> SetJob;
};
SpoolerCalls& spooler_calls();
// Puts the spooler's own functions back.
void reset_spooler_calls();

// OpenPrinter by name; `desired_access` 0 asks for the default access. A
// failure is logged with its error code. Returns the handle, 0 on failure.
sp::PrinterHandle open_printer(std::string_view name, uint32_t desired_access = 0);

// Result of a two-call read: the error of the first call (0 when it asked
// for a bigger buffer, the normal case) and the record when the second call
// succeeded.
template <typename T>
struct TwoCallRead {
    uint32_t first_error = 0;
    std::optional<T> record;
};

TwoCallRead<sp::PrinterInfo2> read_printer(sp::PrinterHandle h);
TwoCallRead<sp::JobInfo1> read_job1(sp::PrinterHandle h, uint32_t job_id);
TwoCallRead<sp::JobInfo2> read_job2(sp::PrinterHandle h, uint32_t job_id);
TwoCallRead<std::vector<sp::JobInfo2>> enum_jobs2(sp::PrinterHandle h, uint32_t first, uint32_t count);
TwoCallRead<std::vector<sp::PrinterInfo2>> enum_default_printer();

// Hexadecimal digits, upper case, no prefix, no leading zeros.
std::string upper_hex(uint32_t value);
// Upper case of the ASCII letters; other bytes stay.
std::string ascii_upper(std::string_view s);

}  // namespace printers_detail
