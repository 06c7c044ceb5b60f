// The printer procedures behind the printer installation class: adding a
// printer with the suite's defaults, deleting one, counting a queue's jobs.
//
// The module keeps one error text, the description of an unexpected error
// that ended the last add_printer or remove_printer ("" otherwise). A
// spooler call that merely fails is no such error: it only makes the
// result false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace folvane::printer_module {

// The values a printer gets when the caller leaves them empty.
inline constexpr const char* kDefaultDriver = "Nuvexa Postscript Printer";
inline constexpr const char* kDefaultPort = "LPT2:";
inline constexpr const char* kDefaultComment = "Nuvexa Postscript Printer";

// Adds a printer on `server` ("" = this machine) with the print processor
// "WinPrint", data type "RAW", priority 1 and no device mode. True when the
// spooler gave a printer handle (closed at once).
bool add_printer(std::string_view name, std::string_view driver, std::string_view port,
                 std::string_view server, std::string_view comment);

// Fills empty values in (name: the suite's printer, driver and comment
// "Nuvexa Postscript Printer", port "LPT2:"; the server stays as given),
// then add_printer. The caller's texts receive the values used.
bool install_printer_defaults(std::string& name, std::string& driver, std::string& port,
                              std::string& server, std::string& comment);

// Deletes the printer (an empty name becomes the suite's printer, written
// back). True when the spooler deleted it.
bool remove_printer(std::string& name);

// The number of jobs in the printer's queue, at most 127; 0 when the
// printer cannot be opened.
int32_t count_jobs(std::string_view name);

// The module's error text.
const std::string& error_text();

}  // namespace folvane::printer_module
