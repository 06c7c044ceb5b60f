/*
 * Prepares each printer test on a fresh machine and carries helpers that act on the spooler
 * directly. SetUp restores the default spooler calls and clears recorded broadcasts, then installs
 * the shipped driver package; TearDown restores and clears the same two things and closes the
 * spooler store before the machine goes. The helpers call the platform spooler functions
 * themselves, not the replaceable entries, so a test's replacement never affects its own setup.
 */
#include "printer_fixture.h"

#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "shared/printers/printer_broadcast.h"
#include "shared/printers/spooler_calls.h"

namespace printers_test {

void PrinterTest::SetUp() {
    MachineTest::SetUp();
    printers_detail::reset_spooler_calls();
    printer_broadcast::clear_sent();
    const std::string inf = "C:\\Windows\\inf\\nuvexa.inf";
    // The package is written to the inf folder and installed, so add_printer can find kDriver.
    ASSERT_TRUE(platform::files::write_all_atomic(inf, sp::shipped_inf("nuvexa.inf")));
    ASSERT_EQ(sp::install_inf(inf), sp::ERROR_SUCCESS);
}

void PrinterTest::TearDown() {
    printers_detail::reset_spooler_calls();
    printer_broadcast::clear_sent();
    sp::close_store();
    MachineTest::TearDown();
}

void PrinterTest::add_printer(const std::string& name, const std::string& port) {
    sp::PrinterInfo2 p;
    p.pPrinterName = name;
    p.pPortName = port;
    p.pDriverName = kDriver;
    p.pPrintProcessor = sp::kPrintProcessor;
    p.pDatatype = sp::kDatatypeEmf;
    const sp::PrinterHandle h = sp::AddPrinter("", 2, p);
    ASSERT_NE(h, 0u) << "AddPrinter " << name << ": " << sp::GetLastError();
    EXPECT_TRUE(sp::SetPrinter(h, 0, nullptr, sp::PRINTER_CONTROL_PAUSE));
    sp::ClosePrinter(h);
}

uint32_t PrinterTest::submit(const std::string& printer, const std::string& document, int pages) {
    sp::JobSubmission job;
    job.printer = printer;
    job.document = document;
    // The job is pages copies of the same blank page.
    std::vector<std::vector<uint8_t>> emfs(static_cast<size_t>(pages), tiny_emf());
    uint32_t error = 0;
    const uint32_t id = sp::submit_emf_job(job, emfs, &error);
    EXPECT_NE(id, 0u) << "submit to " << printer << ": " << error;
    return id;
}

bool PrinterTest::with_admin(const std::string& printer, const std::function<bool(sp::PrinterHandle)>& fn) {
    sp::PrinterDefaults d;
    d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
    sp::PrinterHandle h = 0;
    // When the open fails, fn is never called; otherwise the handle is closed after fn, whatever
    // it returns.
    if (!sp::OpenPrinter(printer, &h, &d)) return false;
    const bool ok = fn(h);
    sp::ClosePrinter(h);
    return ok;
}

void PrinterTest::act_as_windows(uint32_t platform_id, int major) {
    // The code under test reads these machine settings as the platform id and major version.
    platform::core::set_machine_setting("version_platform", std::to_string(platform_id));
    platform::core::set_machine_setting("version_major", std::to_string(major));
}

std::vector<uint8_t> PrinterTest::tiny_emf() { return platform::gdi::blank_page(); }

}  // namespace printers_test
