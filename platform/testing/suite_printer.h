// Test and benchmark support: the suite's printer in a machine of their
// own, as the suite's set-up leaves it: the default spool folder recorded,
// the suite's driver installed from its shipped INF file, and printers of
// that driver on LPT1:. Header only: a program that includes it links
// platform_spooler. Each step gives what failed, "" when it is done (a test
// asserts that it is "").
#pragma once

#include <string>

#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"

namespace platform::testing {

// Records the machine's default spool folder and installs the suite's
// driver ("Nuvexa Postscript Printer") from C:\Windows\inf\nuvexa.inf.
inline std::string install_suite_driver() {
    namespace sp = platform::spooler;
    if (!platform::registry::shell_reg_write(
            "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\DefaultSpoolDirectory",
            "C:\\Windows\\System32\\spool\\PRINTERS"))
        return "cannot record the default spool folder";
    const std::string inf = "C:\\Windows\\inf\\nuvexa.inf";
    if (!platform::files::write_all_atomic(inf, sp::shipped_inf("nuvexa.inf"))) return "cannot write " + inf;
    if (const uint32_t error = sp::install_inf(inf); error != sp::ERROR_SUCCESS)
        return "cannot install the printer driver: error " + std::to_string(error);
    return "";
}

// Adds a printer of the suite's driver on LPT1: for EMF jobs; `paused`
// pauses its queue, as the main program keeps the suite's printer, so that
// its jobs stay in it.
inline std::string add_suite_printer(const std::string& name, bool paused) {
    namespace sp = platform::spooler;
    sp::PrinterInfo2 r;
    r.pPrinterName = name;
    r.pPortName = "LPT1:";
    r.pDriverName = "Nuvexa Postscript Printer";
    r.pPrintProcessor = "WinPrint";
    r.pDatatype = "NT EMF 1.003";
    sp::PrinterHandle h = sp::AddPrinter("", 2, r);
    if (!h) return "cannot add the printer " + name + ": error " + std::to_string(sp::GetLastError());
    sp::ClosePrinter(h);
    if (!paused) return "";
    sp::PrinterDefaults d;
    d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
    if (!sp::OpenPrinter(name, &h, &d)) return "cannot open the printer " + name;
    const bool done = sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE);
    sp::ClosePrinter(h);
    return done ? "" : "cannot pause the printer " + name;
}

}  // namespace platform::testing
