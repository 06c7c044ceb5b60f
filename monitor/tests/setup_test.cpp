// Making sure the virtual printer is installed, and the set-up commands.
#include <gtest/gtest.h>

#include "monitor/FPrinters.h"
#include "monitor/printer_setup.h"
#include "monitor/tests/monitor_test.h"
#include "platform/core/core.h"

namespace monitor_test {
namespace {

class SetupTest : public MonitorTest {
protected:
    // The printer set-up commands run, with their window style and wait.
    std::vector<std::string> printui() const {
        // Keeps only command lines that start with the printui prefix (rfind at 0 tests a prefix).
        // Each gets " |", its window style number and " wait" when waited on, so a waited style-9
        // command ends in "|9 wait".
        std::vector<std::string> out;
        for (const auto& r : runner.requests())
            if (r.command_line.rfind("rundll32 printui.dll", 0) == 0)
                out.push_back(r.command_line + " |" + std::to_string(r.window_style) + (r.wait ? " wait" : ""));
        return out;
    }
};

TEST_F(SetupTest, TheCheckReadsTheRecordThenProbesNuvexaBeforeTarnholtz) {
    struct Case {
        const char* pinstalled;
        bool nuvexa, tarnholtz;
        bool installed;
        const char* recorded;
    } cases[] = {
        {"", false, false, false, ""},
        {"", true, true, true, "Nuvexa Postscript Printer"},
        {"0", true, false, true, "Nuvexa Postscript Printer"},
        {"0", false, true, true, "Tarnholtz PDF Printer"},
        {"Some Printer", false, false, true, "Some Printer"},  // no probe, nothing written
    };
    // Every existing printer is deleted first, so no case sees printers from an earlier one.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pinstalled) + (c.nuvexa ? " nuvexa" : "") + (c.tarnholtz ? " tarnholtz" : ""));
        for (const std::string& name : sp::printer_names()) {
            sp::PrinterDefaults d;
            d.DesiredAccess = sp::PRINTER_ALL_ACCESS;
            sp::PrinterHandle h = 0;
            ASSERT_TRUE(sp::OpenPrinter(name, &h, &d));
            sp::DeletePrinter(h);
            sp::ClosePrinter(h);
        }
        set("pinstalled", c.pinstalled);
        if (c.nuvexa) add_printer(kNuvexa);
        if (c.tarnholtz) add_printer(kTarnholtz);
        // For the record "0" with only kNuvexa present, the check reports true and records that
        // name. An empty record with no printers reports false and writes nothing. A record naming
        // another printer counts as installed without any probe.
        EXPECT_EQ(FPrinters::printer_installed(), c.installed);
        EXPECT_EQ(get("pinstalled"), c.recorded);
    }
}

TEST_F(SetupTest, InstallationRunsItsCommandsWaitedAndWritesTheFolders) {
    // The engine must be registered so that install_printer can create the calls object; ObjectRef
    // then tests true.
    register_engine();
    set("path", "C:\\Suite");
    set("printmonitor", "Other Printer");  // not a printer of the suite: Nuvexa is installed
    platform::com::ObjectRef calls;
    printer_setup::install_printer(calls);
    EXPECT_TRUE(calls);
    const std::string n = "\"Nuvexa Postscript Printer\"";
    // Four waited commands with window style 9: install the driver from its INF on lpt1:, then
    // pause, clear direct and set the EMF datatype.
    EXPECT_EQ(printui(), (std::vector<std::string>{
                             "rundll32 printui.dll,PrintUIEntry /if /f C:\\Windows\\inf\\nuvexa.inf /r \"lpt1:\" /m " + n +
                                 " |9 wait",
                             "rundll32 printui.dll,PrintUIEntry /Xs /q /n " + n + " status pause |9 wait",
                             "rundll32 printui.dll,PrintUIEntry /Xs /q /n " + n + " attributes -direct |9 wait",
                             "rundll32 printui.dll,PrintUIEntry /Xs /q /n " + n + " Datatype \"NT EMF 1.003\" |9 wait",
                         }));
    // The path gains a trailing backslash, and the default spool folder is that path plus
    // "spooler".
    EXPECT_EQ(get("path"), "C:\\Suite\\");
    EXPECT_EQ(get("printer\\DefaultSpooldir"), "C:\\Suite\\spooler");
    // printmonitor named no printer of the suite, so it is replaced with the printer just
    // installed.
    EXPECT_EQ(get("printmonitor"), kNuvexa);
    EXPECT_EQ(get("pinstalled"), "");  // the next start's check records it
}

TEST_F(SetupTest, TheSecondPrinterFlagInstallsTarnholtz) {
    set("vrk", "1");
    platform::com::ObjectRef calls;
    printer_setup::install_printer(calls);
    ASSERT_FALSE(printui().empty());
    EXPECT_EQ(printui()[0],
              "rundll32 printui.dll,PrintUIEntry /if /f C:\\Windows\\inf\\oxbrine.inf /r \"lpt1:\" /m \"Tarnholtz PDF "
              "Printer\" |9 wait");
    EXPECT_EQ(get("printmonitor"), kTarnholtz);
}

TEST_F(SetupTest, AnExistingPrinterAndAnOldSystemRunNoInstallCommand) {
    add_printer(kNuvexa);
    platform::com::ObjectRef calls;
    printer_setup::install_printer(calls);
    // With the printer already present, the INF install is skipped and only the three settings
    // commands run.
    EXPECT_EQ(printui().size(), 3u);  // only the settings

    runner.clear();
    // With version_major 4, no printui command runs at all. The spool folder is still written as
    // path plus "spooler".
    platform::core::set_machine_setting("version_major", "4");
    printer_setup::install_printer(calls);
    EXPECT_TRUE(printui().empty());
    EXPECT_EQ(get("printer\\DefaultSpooldir").substr(get("path").size()), "spooler");
}

TEST_F(SetupTest, PdfPrepareStartsSixCommandsMinimizedWithoutWaiting) {
    add_printer("Front Desk");
    printer_setup::pdf_prepare("Front Desk", nullptr, {});
    const std::string n = "\"Front Desk\"";
    const std::string head = "rundll32 printui.dll,PrintUIEntry /Xs /q /n " + n;
    // Six commands with style 2 and no waiting. PrintProcessor is set twice, first unquoted and
    // then quoted.
    EXPECT_EQ(printui(), (std::vector<std::string>{
                             head + " status pause |2", head + " attributes -direct |2", head + " PortName LPT2: |2",
                             head + " PrintProcessor WinPrint |2", head + " PrintProcessor \"WinPrint\" |2",
                             head + " Datatype \"NT EMF\" |2"}));

    runner.clear();
    printer_setup::pdf_prepare("Bad\"Name", nullptr, {});  // no command line for a name with a quotation mark
    printer_setup::testpage("Bad\"Name");
    EXPECT_TRUE(printui().empty());

    // Version 4 suppresses both pdf_prepare and testpage.
    platform::core::set_machine_setting("version_major", "4");
    printer_setup::pdf_prepare("Front Desk", nullptr, {});
    printer_setup::testpage("Front Desk");
    EXPECT_TRUE(printui().empty());
}

TEST_F(SetupTest, TheWindowsSetupCommandsNeedASelectedPrinter) {
    set("pinstalled", kNuvexa);
    add_printer("Front Desk");
    auto w = ui::Form::New<FPrinters>();
    w->Show();
    // With nothing selected, and then with Add Printer selected, the entry can be chosen but runs
    // no command.
    ASSERT_TRUE(choose(*w->monitor_this));  // nothing selected
    click_item(w->ListView1, 1);      // "Add Printer"
    ASSERT_TRUE(choose(*w->monitor_this));
    EXPECT_TRUE(printui().empty());
    click_item(w->ListView1, w->ListView1.Find("Front Desk").Index());
    ASSERT_TRUE(choose(*w->monitor_this));
    // With a printer selected, the same entry runs six set-up commands.
    EXPECT_EQ(printui().size(), 6u);
    w->testpage("Front Desk");
    // The test page command runs with style 2 and no waiting.
    EXPECT_EQ(printui().back(), "rundll32 printui.dll,PrintUIEntry /q /k /n \"Front Desk\" |2");
}

}  // namespace
}  // namespace monitor_test
