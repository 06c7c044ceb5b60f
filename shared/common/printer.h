// Spool folders of the suite's printers, Windows services and process
// priority (module `printer` of the shared modules).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/wmi.h"

namespace printer {

// Registry locations of the spool folders.
inline constexpr std::string_view kSuitePrinterKey = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\printer";
inline constexpr std::string_view kSystemPrintersA = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\";
inline constexpr std::string_view kSystemPrintersB = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
inline constexpr std::string_view kFilePoolingSwitch =
    "HKLM\\System\\CurrentControlSet\\Control\\Print\\DisableServerFilePooling";

// The printer's spool folder ending in '\' ("" when none is recorded);
// a folder found is recorded again in all places (set_spool_directory).
std::string get_spool_directory(std::string_view printer_name);
// Records `folder` (looked up first when empty; the caller's text receives
// it) as the printer's spool folder in the suite's key and both system
// keys, creates it on disk and sets DisableServerFilePooling. Always false.
bool set_spool_directory(std::string_view printer_name, std::string& folder);
// The default spool folder, created, ending in '\' ("" when none recorded).
std::string get_default_spool_directory();

// Services through WMI's win32_service. The start and stop functions
// report true whatever happened.
bool start_nt_service(std::string_view name);
bool stop_nt_service(std::string_view name);
std::string get_service_status(std::string_view name);
std::string get_service_state(std::string_view name);
// Stops the service, waits (1000 ms at a time, at most 30 times) until it
// has stopped, then starts it.
void restart_nt_service(std::string_view name);

// Sets the priority class of every process whose image name equals `name`
// (case-insensitive). A priority of 0 or less becomes 32 (normal).
void set_process_priority(std::string_view name, int32_t& priority);

// The suite's creator processes: image name "creator.exe" in any letter
// case, whose program lies inside the machine folder (its path is a Windows
// path). A host program that happens to be called creator is not one of
// them, wherever it runs from. The print service and creator's own
// shut-down both end processes by this rule.
bool is_creator_process(const platform::system::wmi::Win32_Process& process);
// Every creator process of this machine; nullopt when the process query
// itself fails (which does not show that none runs).
std::optional<std::vector<platform::system::wmi::Win32_Process>> creator_processes();

}  // namespace printer
