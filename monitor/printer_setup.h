// Making sure the suite's virtual printer is installed, and the printer
// set-up commands of the printer list window.
#pragma once

#include <functional>
#include <string>

#include "platform/com/com.h"

namespace printer_setup {

inline const std::string kRoot = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";
inline const std::string kNuvexa = "Nuvexa Postscript Printer";
inline const std::string kTarnholtz = "Tarnholtz PDF Printer";

// True when a virtual printer of the suite is recorded in `pinstalled` or
// present; a printer found (Nuvexa first) is recorded.
bool printer_installed();

// Installs and prepares the virtual printer, waiting for each set-up
// command; `calls` becomes a new folvane.calls object.
void install_printer(platform::com::ObjectRef& calls);

// "PDF Prepare": the six set-up commands for a printer, each started
// minimized without waiting (`let_through` runs after each), then the
// suite's spool folder through `calls`.
void pdf_prepare(const std::string& device_name, const platform::com::ObjectRef& calls,
                 const std::function<void()>& let_through);

// The system test page of a printer, started minimized without waiting.
void testpage(const std::string& printer_name);

// `"<name>"`; "" when the name itself holds a quotation mark (no command
// line is built for such a name).
std::string quoted_name(const std::string& name);

}  // namespace printer_setup
