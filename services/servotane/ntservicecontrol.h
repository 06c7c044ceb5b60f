// Service control procedures of servotane: install, uninstall, start, stop
// and query the print service "Merrowin" through the service control
// manager. Each service procedure gives 0 on success, else the system
// error code of the call that failed.
#pragma once

#include <cstdint>
#include <string>

namespace NTServiceControl {

std::string service_name();          // "Merrowin"
std::string service_display_name();  // "Merrowin"

// The service's current state (1 stopped .. 7 paused); 0 when the manager
// or the service cannot be opened or the status cannot be read.
uint32_t query_service_state();

// Reads the service's configuration and gives its account name in
// `account`; `account` is left alone on failure.
long read_service_account(std::string& account);

// Creates the service for `account` ("LocalSystem", "DOMAIN\user", or a bare
// user name, which gets the logon domain, else ".", in front; `account`
// receives the name used), to run "<program>" /service on demand, where
// the program is merrowin.exe in the folder of the setting `path`, else in
// `program_folder` (servotane's own). A program path Windows could not hold
// (a quotation mark, say) gives ERROR_INVALID_PARAMETER and creates nothing.
long install_service(std::string& account, const std::string& password, const std::string& program_folder);

// Asks the service to stop (its answer is not checked) and deletes it.
long uninstall_service();
long service_start();
long service_stop();

// The logon domain of the current user; "" when it has none.
std::string logon_domain();

// Records the choices of an install: the service's `Type` (272 when it may
// interact with the desktop, else 16) and `Start` (2 automatic, else 3 on
// demand) only when `install_result` is 0 (on this machine a `Type` value
// alone records a service), and the setting `interactive` (1 or 0) always.
void write_install_options(bool interact_with_desktop, bool automatic_start, long install_result);

}  // namespace NTServiceControl
