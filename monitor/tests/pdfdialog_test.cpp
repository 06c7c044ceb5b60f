// The font option dialog: two values under the Windows printer key.
#include <gtest/gtest.h>

#include "monitor/pdfDialog.h"
#include "monitor/tests/monitor_test.h"
#include "shared/common/regi.h"

namespace monitor_test {
namespace {

// Per-printer values sit under this key plus the printer name. The dialog is given " Office " but
// writes under "Office", so the name is trimmed first.
const std::string kPrinters = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";

using PdfDialogTest = MonitorTest;

TEST_F(PdfDialogTest, OpeningCreatesBothValuesAndEveryChangeStores) {
    pdfDialog d;
    d.printername = " Office ";
    d.Load();
    EXPECT_EQ(d.Caption(), "Dialog Caption");
    EXPECT_EQ(d.fonts.ListCount(), 4);
    EXPECT_EQ(d.fonts.Text(), "UseTrueTypeFonts");
    // Loading alone creates both values with "0".
    EXPECT_EQ(regi::reg_read(kPrinters + "Office\\PDFFonts"), "0");
    EXPECT_EQ(regi::reg_read(kPrinters + "Office\\IProp"), "0");
    d.IProp.Text("17");
    // Each change is written at once, with no OK needed.
    d.fonts.ListIndex(3);
    EXPECT_EQ(regi::reg_read(kPrinters + "Office\\PDFFonts"), "3");
    EXPECT_EQ(regi::reg_read(kPrinters + "Office\\IProp"), "17");
    d.IProp.Text("abc");  // not a number: nothing written
    ui::testing::click(ui::testing::find_control("pdfDialog", "CancelButton"));
    EXPECT_TRUE(d.cancelled);
    // Cancel leaves IProp at 17, the last number written; the text "abc" was never stored.
    EXPECT_EQ(regi::reg_read(kPrinters + "Office\\IProp"), "17");
    d.Unload();
}

TEST_F(PdfDialogTest, WithoutAPrinterNameNothingIsReadOrWritten) {
    pdfDialog d;
    d.Load();
    d.fonts.ListIndex(2);
    ui::testing::click(ui::testing::find_control("pdfDialog", "OKButton"));
    EXPECT_FALSE(d.cancelled);
    // With no printer name, no PDFFonts value appears directly under the printers key, even after
    // OK.
    EXPECT_EQ(regi::reg_read(kPrinters + "PDFFonts"), "");
    d.Unload();
}

}  // namespace
}  // namespace monitor_test
