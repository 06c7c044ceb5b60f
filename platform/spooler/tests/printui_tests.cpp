// The printer set-up commands.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/spooler/tests/emf_fixture.h"
#include "platform/spooler/tests/fixture.h"
#include "platform/system/command.h"

namespace spooler_test {
namespace {

class PrintUiTest : public SpoolerTest {};

// The cases run in order against one spooler, so later cases build on earlier ones. The second
// install fails only because the first made the printer. The /Xs changes to "My PDF" need the /b
// install. The refusals check values left by the accepted changes: Status still 0 and Datatype
// still "NT EMF".
TEST_F(PrintUiTest, CommandLinesAndTheirEffects) {
    // A missing printer reads as a default-constructed PrinterInfo2, so a check on it fails on
    // field values instead of dereferencing an empty optional.
    auto info = [](const char* name) { return sp::printer_info(name).value_or(sp::PrinterInfo2{}); };
    int properties_shown = 0;
    // The hook stands in for the properties window. Counting its calls lets the /p case check that
    // exactly one window was asked for, and returning true lets that command return 0.
    sp::set_printer_properties_hook([&](uint32_t, const sp::PrinterInfo2&) {
        ++properties_shown;
        return true;
    });
    // Each case pairs a command line with the code PrintUIEntry must return and a check run right
    // after it; an empty check means only the return code matters.
    struct Case {
        const char* line;
        uint32_t result;
        std::function<void()> check;
    };
    const Case cases[] = {
        {R"(/if /f C:\Windows\inf\oxbrine.inf /r "lpt1:" /m "Tarnholtz PDF Printer")", 0,
         [&] {
             auto p = info("Tarnholtz PDF Printer");
             // The port was given as "lpt1:" and reads back in the spooler's upper-case spelling.
             EXPECT_EQ(p.pPortName, "LPT1:");
             EXPECT_EQ(p.pDriverName, "Tarnholtz PDF Printer");
             // A printer installed through /if gets the RAW data type, which the later Datatype
             // cases then change.
             EXPECT_EQ(p.pDatatype, "RAW");
         }},
        {R"(/if /f C:\Windows\inf\oxbrine.inf /r "lpt1:" /m "Tarnholtz PDF Printer")",
         sp::ERROR_PRINTER_ALREADY_EXISTS, [] {}},
        {R"(/if /f c:\windows\INF\nuvexa.inf /r "lpt2:" /m "Nuvexa Postscript Printer" /b "My PDF")", 0,
         [&] { EXPECT_EQ(info("My PDF").pDriverName, "Nuvexa Postscript Printer"); }},
        {R"(/Xs /q /n "Tarnholtz PDF Printer" status pause)", 0,
         [&] { EXPECT_EQ(info("Tarnholtz PDF Printer").Status, sp::PRINTER_STATUS_PAUSED); }},
        {R"(/Xs /q /n "My PDF" attributes +direct +keepprintedjobs)", 0,
         [&] { EXPECT_TRUE(info("My PDF").Attributes & sp::PRINTER_ATTRIBUTE_DIRECT); }},
        {R"(/Xs /q /n "My PDF" attributes -direct)", 0,
         [&] {
             // Removing one attribute with -direct leaves keepprintedjobs, set by the earlier
             // case, in place.
             EXPECT_FALSE(info("My PDF").Attributes & sp::PRINTER_ATTRIBUTE_DIRECT);
             EXPECT_TRUE(info("My PDF").Attributes & sp::PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
         }},
        {R"(/Xs /q /n "My PDF" Datatype "NT EMF 1.003")", 0,
         [&] { EXPECT_EQ(info("My PDF").pDatatype, "NT EMF 1.003"); }},
        {R"(/Xs /q /n "My PDF" Datatype "NT EMF")", 0, [&] { EXPECT_EQ(info("My PDF").pDatatype, "NT EMF"); }},
        {R"(/Xs /q /n "My PDF" PortName LPT2:)", 0, [&] { EXPECT_EQ(info("My PDF").pPortName, "LPT2:"); }},
        {R"(/Xs /q /n "My PDF" PrintProcessor WinPrint)", 0, [] {}},
        {R"(/Xs /q /n "My PDF" PrintProcessor "WinPrint")", 0,
         [&] { EXPECT_EQ(info("My PDF").pPrintProcessor, "WinPrint"); }},
        {R"(/q /k /n "Tarnholtz PDF Printer")", 0,
         [&] {
             // The earlier "status pause" case paused this printer, so the test page sent by /k
             // stays queued and can be inspected here.
             auto jobs = sp::printer_jobs("Tarnholtz PDF Printer");
             ASSERT_EQ(jobs.size(), 1u) << "the paused printer holds the test page";
             EXPECT_EQ(jobs[0].pDocument, "Test Page");
             EXPECT_EQ(jobs[0].TotalPages, 1u);
             EXPECT_EQ(jobs[0].pDatatype, "NT EMF 1.003");
         }},
        {R"(/p /q /n "My PDF")", 0, [&] { EXPECT_EQ(properties_shown, 1); }},
        {R"(/q /Gw /ii /f C:\Windows\inf\nuvexa.inf)", 0,
         [] { EXPECT_TRUE(sp::driver_installed("Nuvexa Postscript Printer")); }},
        // Refusals change nothing.
        {R"(/Xs /q /n "My"PDF" status pause)", sp::ERROR_INVALID_PRINTER_NAME,
         [&] { EXPECT_EQ(info("My PDF").Status, 0u); }},
        {R"(/Xs /q /n "My PDF status pause)", sp::ERROR_INVALID_PRINTER_NAME,
         [&] { EXPECT_EQ(info("My PDF").Status, 0u); }},
        {R"(/Xs /q /n "No Such Printer" status pause)", sp::ERROR_INVALID_PRINTER_NAME, [] {}},
        {R"(/Xs /q /n "My PDF" status sleep)", sp::ERROR_INVALID_PARAMETER, [] {}},
        {R"(/Xs /q /n "My PDF" attributes)", sp::ERROR_INVALID_PARAMETER, [] {}},
        {R"(/Xs /q /n "My PDF" attributes -nosuchbit)", sp::ERROR_INVALID_PARAMETER, [] {}},
        {R"(/Xs /q /n "My PDF" Datatype TEXT)", sp::ERROR_INVALID_DATATYPE,
         [&] { EXPECT_EQ(info("My PDF").pDatatype, "NT EMF"); }},
        {R"(/Xs /q /n "My PDF" PortName LPT9:)", sp::ERROR_UNKNOWN_PORT, [] {}},
        {R"(/Xs /q /n "My PDF" PrintProcessor Other)", sp::ERROR_UNKNOWN_PRINTPROCESSOR, [] {}},
        {R"(/if /f C:\Windows\inf\missing.inf /r "lpt1:" /m "X")", sp::ERROR_FILE_NOT_FOUND, [] {}},
        {R"(/if /f C:\Windows\inf\nuvexa.inf /r "lpt1:" /m "Other Model")", sp::ERROR_UNKNOWN_PRINTER_DRIVER, [] {}},
        {R"(/if /f C:\Windows\inf\nuvexa.inf /m "Nuvexa Postscript Printer")", sp::ERROR_INVALID_PARAMETER, [] {}},
        {R"(/zz /n "My PDF")", sp::ERROR_INVALID_PARAMETER, [] {}},
        {R"(/q)", sp::ERROR_INVALID_PARAMETER, [] {}},
        {R"(/dl /n "My PDF")", sp::ERROR_INVALID_PARAMETER, [] { EXPECT_TRUE(sp::printer_info("My PDF")); }},
    };
    // Each check runs even when the return code was wrong, and the streamed command line names the
    // failing case.
    for (const auto& c : cases) {
        EXPECT_EQ(sp::PrintUIEntry(std::string_view(c.line)), c.result) << c.line;
        c.check();
    }
    // The hook's lambda refers to properties_shown, which dies with this test, so the hook is
    // cleared before returning.
    sp::set_printer_properties_hook(nullptr);
}

// Every suffix is applied to the same printer, whose quoted name holds blanks. The final record
// shows the changes pile up: the pause from the first suffix survives the later port and data type
// changes.
TEST_F(PrintUiTest, PdfPrepareOnANameWithBlanks) {
    add_printer("Office Printer 2");
    const char* suffixes[] = {" status pause",          " attributes -direct",        " PortName LPT2:",
                              " PrintProcessor WinPrint", " PrintProcessor \"WinPrint\"", " Datatype \"NT EMF\""};
    for (const char* s : suffixes) {
        // For example: /Xs /q /n "Office Printer 2" PortName LPT2:
        std::string line = std::string("/Xs /q /n \"Office Printer 2\"") + s;
        EXPECT_EQ(sp::PrintUIEntry(std::string_view(line)), 0u) << line;
    }
    auto p = *sp::printer_info("Office Printer 2");
    EXPECT_EQ(p.Status, sp::PRINTER_STATUS_PAUSED);
    EXPECT_EQ(p.pPortName, "LPT2:");
    EXPECT_EQ(p.pDatatype, "NT EMF");
}

// The vector overload takes arguments already split, so the quote in "P\"" cannot act as a
// delimiter. It is still refused as part of a name, and the status stays 0 until the clean
// arguments pause the printer.
TEST_F(PrintUiTest, SplitArgumentsHoldingAQuoteAreRefused) {
    add_printer("P");
    std::vector<std::string> bad = {"/Xs", "/q", "/n", "P\"", "status", "pause"};
    EXPECT_EQ(sp::PrintUIEntry(bad), sp::ERROR_INVALID_PRINTER_NAME);
    EXPECT_EQ(sp::printer_info("P")->Status, 0u);
    std::vector<std::string> good = {"/Xs", "/q", "/n", "P", "status", "pause"};
    EXPECT_EQ(sp::PrintUIEntry(good), 0u);
    EXPECT_EQ(sp::printer_info("P")->Status, sp::PRINTER_STATUS_PAUSED);
}

TEST_F(PrintUiTest, TestPageIsAWellFormedEmf) {
    // A paused printer keeps the /k test page in its queue instead of printing it.
    add_paused_printer("P");
    ASSERT_EQ(sp::PrintUIEntry(std::string_view(R"(/k /n "P")")), 0u);
    auto jobs = sp::printer_jobs("P");
    ASSERT_EQ(jobs.size(), 1u);
    auto pages = sp::job_pages("P", jobs[0].JobId);
    ASSERT_EQ(pages.size(), 1u);
    // The spool file can hold more than the page, so only the bytes from the page's offset for its
    // size are copied out as the EMF.
    auto bytes = file_bytes(platform::core::to_host_path(sp::job_spool_file("P", jobs[0].JobId)));
    std::vector<uint8_t> emf(bytes.begin() + static_cast<long>(pages[0].offset),
                             bytes.begin() + static_cast<long>(pages[0].offset + pages[0].size));
    EXPECT_EQ(le32(emf, 0), 1u);
    EXPECT_EQ(le32(emf, 40), 0x464D4520u);
    // The header's size word must equal the slice's size, so the EMF ends exactly where the page
    // ends.
    EXPECT_EQ(le32(emf, 48), emf.size());
    // Records chain from the header to EMR_EOF, each within the file.
    size_t at = 0, records = 0;
    uint32_t last = 0;
    // Each record's size sits 4 bytes into it. Requiring at least 8 and a multiple of 4 stops the
    // walk from looping on a zero size or drifting off word boundaries. For example, records of
    // 108, 20 and 20 bytes in a 148-byte page leave at at 148 after three records.
    while (at + 8 <= emf.size()) {
        uint32_t size = le32(emf, at + 4);
        ASSERT_GE(size, 8u);
        ASSERT_EQ(size % 4, 0u);
        last = le32(emf, at);
        at += size;
        ++records;
    }
    // Landing past the end would mean the last record claims bytes beyond the page.
    EXPECT_EQ(at, emf.size());
    EXPECT_EQ(last, 14u);
    // The number of records walked must match the count the header gives at offset 52.
    EXPECT_EQ(records, le32(emf, 52));
}

}  // namespace
}  // namespace spooler_test

namespace spooler_test {
namespace {

// The command runner hands the commands the suite runs to the spooler.
TEST_F(PrintUiTest, CommandRunnerRoutesPrintUiAndTheInfInstallCommand) {
    namespace sys = platform::system;
    add_printer("Office Printer");
    // The shell command naming printui.dll's PrintUIEntry reaches the spooler, so the pause shows
    // up in the printer record.
    auto r = sys::shell_run("rundll32 printui.dll,PrintUIEntry /Xs /q /n \"Office Printer\" status pause",
                            sys::SW_HIDE, true);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(sp::printer_info("Office Printer")->Status, sp::PRINTER_STATUS_PAUSED);

    // The stray quote inside the name makes the command exit with the spooler's error code, and
    // the resume is not applied.
    r = sys::shell_run("rundll32 printui.dll,PrintUIEntry /Xs /q /n \"Office\"Printer\" status resume",
                       sys::SW_HIDE, true);
    EXPECT_EQ(r.exit_code, static_cast<int32_t>(sp::ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(sp::printer_info("Office Printer")->Status, sp::PRINTER_STATUS_PAUSED);

    // The INF install command with an INF path that holds blanks.
    const std::string inf = "C:\\Program Files\\Nuvexa\\printer\\oxbrine.inf";
    // The INF's folder has a blank in its path, which the install command must carry through.
    std::filesystem::create_directories(host("C:\\Program Files\\Nuvexa\\printer"));
    ASSERT_TRUE(platform::files::write_all_atomic(inf, sp::shipped_inf("oxbrine.inf")));
    std::string command = sys::kInfInstallCommand;
    // The INF path takes the place of the first "%1" in the command template.
    command.replace(command.find("%1"), 2, inf);
    EXPECT_FALSE(sp::driver_installed("Tarnholtz PDF Printer"));
    r = sys::shell_run(command, sys::SW_SHOWNORMAL, false);
    EXPECT_TRUE(r.ok());
    // Although this run passes false as its last argument, the driver must already be installed
    // once shell_run returns.
    EXPECT_TRUE(sp::driver_installed("Tarnholtz PDF Printer")) << "installed before the call returns";
}

}  // namespace
}  // namespace spooler_test

namespace spooler_test {
namespace {

// The monitor's "Add Printer" entry starts the system's wizard; its window
// is the hook's, and whatever it adds is a printer like any other.
TEST_F(PrintUiTest, AddPrinterWizardRunsThroughItsHook) {
    namespace sys = platform::system;
    const std::string wizard = "rundll32.exe shell32.dll,SHHelpShortcuts_RunDLL AddPrinter";
    // With no hook set, the wizard command exits with 0.
    EXPECT_EQ(sys::shell_run(wizard, sys::SW_SHOWMINIMIZED, true).exit_code, 0) << "no window to show";

    int shown = 0;
    sp::set_add_printer_wizard_hook([&] {
        // The first run adds a printer and reports success; the second returns false, which the
        // command reports as ERROR_CANCELLED.
        if (++shown == 2) return false;  // the second time the user cancels
        add_printer("From The Wizard");
        return true;
    });
    auto r = sys::shell_run(wizard, sys::SW_SHOWMINIMIZED, true);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(sp::printer_info("From The Wizard"));
    EXPECT_EQ(sys::shell_run(wizard, sys::SW_SHOWMINIMIZED, true).exit_code,
              static_cast<int32_t>(sp::ERROR_CANCELLED));
    // An unknown shortcut name fails with ERROR_INVALID_PARAMETER without calling the hook, which
    // is why shown is 2 and not 3 afterwards.
    EXPECT_EQ(sys::shell_run("rundll32.exe shell32.dll,SHHelpShortcuts_RunDLL Other", sys::SW_SHOWMINIMIZED, true)
                  .exit_code,
              static_cast<int32_t>(sp::ERROR_INVALID_PARAMETER));
    EXPECT_EQ(shown, 2);
    sp::set_add_printer_wizard_hook(nullptr);
}

}  // namespace
}  // namespace spooler_test
