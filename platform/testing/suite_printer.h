// Test support: the suite's printer in a test's machine, as the suite's
// set-up leaves it: the default spool folder recorded, the suite's driver
// installed from its shipped INF file, and printers of that driver on LPT1:.
// Header only: a test that includes it links platform_spooler.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"

namespace platform::testing {

// Records the machine's default spool folder and installs the suite's
// driver ("Nuvexa Postscript Printer") from C:\Windows\inf\nuvexa.inf.
// A step that fails fails the test; callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop there.
inline void install_suite_driver() {
    namespace sp = platform::spooler;
    ASSERT_TRUE(platform::registry::shell_reg_write(
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\DefaultSpoolDirectory",
        "C:\\Windows\\System32\\spool\\PRINTERS"));
    const std::string inf = "C:\\Windows\\inf\\nuvexa.inf";
    ASSERT_TRUE(platform::files::write_all_atomic(inf, sp::shipped_inf("nuvexa.inf")));
    ASSERT_EQ(sp::install_inf(inf), sp::ERROR_SUCCESS);
}

// Adds a printer of the suite's driver on LPT1: for EMF jobs; `paused`
// pauses its queue, as the main program keeps the suite's printer, so that
// its jobs stay in it.
inline void add_suite_printer(const std::string& name, bool paused) {
    namespace sp = platform::spooler;
    sp::PrinterInfo2 r;
    r.pPrinterName = name;
    r.pPortName = "LPT1:";
    r.pDriverName = "Nuvexa Postscript Printer";
    r.pPrintProcessor = "WinPrint";
    r.pDatatype = "NT EMF 1.003";
    sp::PrinterHandle h = sp::AddPrinter("", 2, r);
    ASSERT_NE(h, 0u) << sp::GetLastError();
    sp::ClosePrinter(h);
    if (!paused) return;
    sp::PrinterDefaults d;
    d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
    ASSERT_TRUE(sp::OpenPrinter(name, &h, &d));
    ASSERT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE));
    sp::ClosePrinter(h);
}

}  // namespace platform::testing
