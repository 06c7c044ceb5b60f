// The system's printer windows behind the spooler's hooks: the properties
// window and the add-printer wizard, in-process and through winhost.
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/spooler/spooler.h"
#include "platform/testing/machine_test.h"
#include "platform/ui/printer_windows.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"

namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;
namespace sp = platform::spooler;
using ::testing::HasSubstr;

// Used both as the queue name and as the driver name from the shipped INF, and compared with what
// the windows show.
const std::string kPrinter = "Nuvexa Postscript Printer";

class PrinterWindowsTest : public platform::testing::MachineTest {
protected:
    // Order matters: close any open store, write the shipped nuvexa.inf into the machine's
    // C:\Windows\inf, install it, add a queue on LPT1: with WinPrint, and only then install the
    // printer windows.
    void SetUp() override {
        MachineTest::SetUp();
        ui::ensure_application();
        sp::close_store();
        std::filesystem::create_directories(host("C:\\Windows\\inf"));
        {
            // The inner block closes the stream, so the whole file is written before install_inf
            // reads it.
            std::ofstream f(host("C:\\Windows\\inf\\nuvexa.inf"), std::ios::binary);
            f << sp::shipped_inf("nuvexa.inf");
        }
        ASSERT_EQ(sp::install_inf("C:\\Windows\\inf\\nuvexa.inf"), sp::ERROR_SUCCESS);
        sp::PrinterInfo2 r;
        r.pPrinterName = kPrinter;
        r.pPortName = "LPT1:";
        r.pDriverName = kPrinter;
        r.pPrintProcessor = "WinPrint";
        r.pDatatype = "NT EMF 1.003";
        // Level 2 takes a PrinterInfo2. A zero handle means the add failed. Only the queue is
        // needed, so the handle is closed at once.
        sp::PrinterHandle h = sp::AddPrinter("", 2, r);
        ASSERT_NE(h, 0u);
        sp::ClosePrinter(h);
        ui::install_printer_windows();
    }
    void TearDown() override {
        // Both spooler hooks are reset to null before the store closes, so no later test reaches
        // these windows.
        sp::set_printer_properties_hook(nullptr);
        sp::set_add_printer_wizard_hook(nullptr);
        ui::DoEvents();
        sp::close_store();
        MachineTest::TearDown();
    }
    // Finds a control by its form's name and its own name.
    static QWidget* in(const std::string& form, const std::string& control) { return uit::find_control(form, control); }
};

TEST_F(PrinterWindowsTest, PropertiesShowThePrinterReadOnlyAndCancelFails) {
    sp::PrinterHandle h = 0;
    ASSERT_TRUE(sp::OpenPrinter(kPrinter, &h));
    std::string name_shown;
    bool read_only = false;
    // The posted task runs while PrinterProperties holds its window open. It reads the name field
    // and whether it is read-only, then clicks OK, which makes the call return true.
    ui::post([&] {
        QWidget* w = uit::find_form("PrinterProperties");
        uit::screenshot(w, "printer-properties");
        auto* name = static_cast<QLineEdit*>(uit::find_control(w, "Text1"));
        name_shown = name->text().toStdString();
        read_only = name->isReadOnly();
        uit::click(uit::find_control(w, "OKButton"));
    });
    EXPECT_TRUE(sp::PrinterProperties(0, h));
    EXPECT_EQ(name_shown, kPrinter);
    EXPECT_TRUE(read_only);

    // Second pass: Cancel makes PrinterProperties return false, with ERROR_CANCELLED as the last
    // error.
    ui::post([&] { uit::click(in("PrinterProperties", "CancelButton")); });
    EXPECT_FALSE(sp::PrinterProperties(0, h));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_CANCELLED);
    sp::ClosePrinter(h);
}

TEST_F(PrinterWindowsTest, WizardAddsAPrinterWithWinPrint) {
    // The task picks the driver by its text and LPT2: as the port. It clears the name field before
    // typing, so "Office PDF" is not appended to whatever the field held.
    ui::post([&] {
        QWidget* w = uit::find_form("AddPrinterWizard");
        auto* driver = static_cast<QComboBox*>(uit::find_control(w, "Driver"));
        auto* port = static_cast<QComboBox*>(uit::find_control(w, "Port"));
        uit::choose_item(driver, driver->findText(QString::fromStdString(kPrinter)));
        uit::choose_item(port, port->findText("LPT2:"));
        static_cast<QLineEdit*>(uit::find_control(w, "PrinterName"))->clear();
        uit::type_text(uit::find_control(w, "PrinterName"), "Office PDF");
        uit::screenshot(w, "add-printer-wizard");
        uit::click(uit::find_control(w, "AddButton"));
    });
    // The new queue is read back by the typed name. The print processor is checked too, though the
    // task never chose one.
    EXPECT_EQ(sp::AddPrinterWizard(), sp::ERROR_SUCCESS);
    auto added = sp::printer_info("Office PDF");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->pDriverName, kPrinter);
    EXPECT_EQ(added->pPortName, "LPT2:");
    EXPECT_EQ(added->pPrintProcessor, "WinPrint");
}

TEST_F(PrinterWindowsTest, WizardShowsTheSystemsRefusalAndCancelGivesErrorCancelled) {
    // ScriptedAnswers records each box the wizard shows. Nothing is scripted here, so the refusal
    // box takes its fallback answer.
    uit::ScriptedAnswers answers;
    ui::post([&] {
        // The name is taken: the refusal is shown and the wizard stays.
        static_cast<QLineEdit*>(in("AddPrinterWizard", "PrinterName"))->setText(QString::fromStdString(kPrinter));
        uit::click(in("AddPrinterWizard", "AddButton"));
        // Cancel is posted from inside the first task, so it runs only after the refusal box has
        // been answered and the wizard is waiting again.
        ui::post([&] { uit::click(in("AddPrinterWizard", "CancelButton")); });
    });
    EXPECT_EQ(sp::AddPrinterWizard(), sp::ERROR_CANCELLED);
    // Exactly one box was shown: the refusal. Its text must equal the spooler's own message for
    // ERROR_PRINTER_ALREADY_EXISTS, under the wizard's title.
    auto r = answers.records();
    ASSERT_EQ(r.size(), 1u);
    std::string text;
    sp::FormatMessage(sp::ERROR_PRINTER_ALREADY_EXISTS, text);
    EXPECT_EQ(r[0].prompt, text);
    EXPECT_EQ(r[0].title, "Add Printer");
}

TEST_F(PrinterWindowsTest, WinhostRunShowsThePropertiesWindow) {
    sp::close_store();
    const std::string shots = (machine_folder() / "shots").string();
    // Set for the winhost child so the modal properties window is closed without a click, as the
    // "shown and closed" line expects. The earlier NUVEXA_SCREENSHOTS value is saved, so it can be
    // put back after the run.
    setenv("NUVEXA_UI_CLOSE_MODAL", "1", 1);
    const char* old_shots = std::getenv("NUVEXA_SCREENSHOTS");
    std::string kept = old_shots ? old_shots : "";
    setenv("NUVEXA_SCREENSHOTS", shots.c_str(), 1);
    auto out = platform::testing::run_program(
        platform::testing::built_binary("winhost"),
        {"run", "rundll32 printui.dll,PrintUIEntry /p /n \"" + kPrinter + "\"", "--wait"});
    unsetenv("NUVEXA_UI_CLOSE_MODAL");
    // An empty saved value is treated as unset, so the variable is removed rather than set to an
    // empty string.
    if (kept.empty())
        unsetenv("NUVEXA_SCREENSHOTS");
    else
        setenv("NUVEXA_SCREENSHOTS", kept.c_str(), 1);
    EXPECT_THAT(out.out, HasSubstr("shown and closed: the window \"" + kPrinter + " Properties\""));
    // The child's screenshot is named after the form, PrinterProperties, in the folder set above.
    EXPECT_TRUE(std::filesystem::exists(shots + "/PrinterProperties.png"));
}

}  // namespace
