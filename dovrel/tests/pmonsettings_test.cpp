// The printer settings program's window on the spooler stand-in.
#include <gtest/gtest.h>

#include <filesystem>

#include "dovrel/pmonsettings.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/testing/machine_test.h"
#include "platform/ui/testing.h"
#include "shared/common/regi.h"

namespace {

namespace sp = platform::spooler;
namespace ui = platform::ui;
namespace uit = platform::ui::testing;

const std::string kRoot = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\";

class PmonsettingsTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        sp::close_store();
        regi::reset_state_for_tests();
        ui::ensure_application();
        std::filesystem::create_directories(host("C:\\Windows\\inf"));
        // The shipped INF is installed so that its driver exists before add_printer names it.
        ASSERT_TRUE(platform::files::write_all_atomic("C:\\Windows\\inf\\nuvexa.inf", sp::shipped_inf("nuvexa.inf")));
        ASSERT_EQ(sp::install_inf("C:\\Windows\\inf\\nuvexa.inf"), sp::ERROR_SUCCESS);
    }
    void TearDown() override {
        // Forms are unloaded and pending events are processed before the store is closed, so no
        // late handler runs against a closed store.
        for (ui::Form* f : ui::Form::loaded_forms()) f->Unload();
        ui::DoEvents();
        sp::close_store();
        MachineTest::TearDown();
    }
    // The datatype defaults to EMF. The RAW printer in the first test is one that pcombo does not
    // offer.
    static void add_printer(const std::string& name, const std::string& datatype = "NT EMF 1.003") {
        sp::PrinterInfo2 r;
        r.pPrinterName = name;
        r.pPortName = "LPT1:";
        r.pDriverName = "Nuvexa Postscript Printer";
        r.pPrintProcessor = "WinPrint";
        r.pDatatype = datatype;
        sp::PrinterHandle h = sp::AddPrinter("", 2, r);
        ASSERT_NE(h, 0u);
        sp::ClosePrinter(h);
    }
    // This reads one stored option of one printer; an empty result means nothing is stored under
    // that name.
    static std::string value(const std::string& printer, const std::string& name) {
        return regi::reg_read(kRoot + "printer\\" + printer + "\\" + name);
    }
    static std::vector<std::string> items(ui::ComboBox& c) {
        std::vector<std::string> out;
        for (int i = 0; i < c.ListCount(); ++i) out.push_back(c.List(i));
        return out;
    }
};

// Three printers exist: an EMF printer, a RAW printer and a network connection. Only the first
// appears in pcombo, all three appear in Combo1, and opening the window writes neither the
// printmonitor value nor any option.
TEST_F(PmonsettingsTest, OpensOnTheWatchedPrinterAndOffersEveryPrinterForTheHardCopy) {
    add_printer("Nuvexa Postscript Printer");
    add_printer("Raw Laser", "RAW");
    ASSERT_TRUE(sp::AddPrinterConnection("\\\\srv\\Net"));
    auto w = ui::Form::New<pmonsettings>();
    w->Show();
    EXPECT_EQ(w->Caption(), "Printer Monitor Settings");
    EXPECT_EQ(w->pcombo.Text(), "Nuvexa Postscript Printer");
    EXPECT_EQ(items(w->pcombo), std::vector<std::string>{"Nuvexa Postscript Printer"});
    EXPECT_EQ(items(w->Combo1).size(), 3u);  // the watched printer too
    EXPECT_EQ(w->CanPrintFull.Value(), 0);
    EXPECT_FALSE(w->hardcopyenabled.Enabled());
    EXPECT_EQ(regi::reg_read(kRoot + "printmonitor"), "");  // never written
    EXPECT_EQ(value("Nuvexa Postscript Printer", "CanPrint"), "");  // nothing stored by opening
    uit::screenshot(*w, "dovrel");
}

// Each box change is stored at once. Clearing pdfversion sets CanPrintFull to 1 and clears
// CanAssemble.
TEST_F(PmonsettingsTest, BoxesStoreUnderThePrinterWithTheCouplingRules) {
    add_printer("Office");
    ASSERT_TRUE(regi::reg_write_string(kRoot + "printmonitor", "Office"));
    auto w = ui::Form::New<pmonsettings>();
    w->Show();
    w->CanAssemble.Value(1);  // ticks pdfversion first
    EXPECT_EQ(value("Office", "pdfversion"), "1");
    EXPECT_EQ(value("Office", "CanAssemble"), "1");
    w->pdfversion.Value(0);
    EXPECT_EQ(value("Office", "CanPrintFull"), "1");
    EXPECT_EQ(value("Office", "CanAssemble"), "0");
    EXPECT_EQ(value("Office", "pdfversion"), "0");

    // The hard-copy boxes act only while Combo1 names a printer.
    w->hardcopyenabled.Enabled(true);
    // While Combo1 is still empty, ticking hardcopyenabled stores nothing.
    w->hardcopyenabled.Value(1);
    EXPECT_EQ(value("Office", "hardcopyenabled"), "");
    // Choosing the first Combo1 item stores it as the printer's hardcopy value.
    uit::choose_item(uit::find_control("pmonsettings", "Combo1"), 0);
    EXPECT_EQ(value("Office", "hardcopy"), "Office");
    // The box is cleared and ticked again so that a click fires now that Combo1 names a printer.
    w->hardcopyenabled.Value(0);
    w->hardcopyenabled.Value(1);
    EXPECT_EQ(value("Office", "hardcopyenabled"), "1");
    // Ticking fp stores PageScaling as 1 and clears ps, so the scaling boxes act as one choice.
    w->fp.Value(1);
    EXPECT_EQ(value("Office", "PageScaling"), "1");
    EXPECT_EQ(w->ps.Value(), 0);
    EXPECT_EQ(regi::reg_read(kRoot + "printmonitor"), "Office");
}

TEST_F(PmonsettingsTest, TabRunsThroughBothPrinterBoxesThenTheBoxesTopDown) {
    add_printer("Office");
    ASSERT_TRUE(regi::reg_write_string(kRoot + "printmonitor", "Office"));
    // A stored hard-copy printer enables the hard-copy boxes, so they take part in the tab order.
    ASSERT_TRUE(regi::reg_write_string(kRoot + "printer\\Office\\hardcopy", "Office"));  // hard-copy boxes enabled
    auto w = ui::Form::New<pmonsettings>();
    w->Show();
    const std::vector<std::string> order = {
        "pcombo",        "Combo1",      "CanPrint",     "CanCopy",    "CanChange", "CanAddNotes",
        "CanFillFields", "CanCopyAccess", "CanAssemble", "CanPrintFull", "pdfversion", "hardcopyenabled",
        "ps",            "fp",          "sl",           "AutoRotateCenter", "pcombo"};
    // Sixteen presses visit all sixteen controls and wrap back to pcombo, which makes seventeen
    // names in all.
    EXPECT_EQ(uit::tab_through(uit::find_control(w->window(), "pcombo"), 16), order);
}

TEST_F(PmonsettingsTest, ABlankPrinterBoxLoadsAndStoresNothing) {
    add_printer("Office");
    ASSERT_TRUE(regi::reg_write_string(kRoot + "printer\\Office\\CanPrint", "1"));
    ASSERT_TRUE(regi::reg_write_string(kRoot + "printmonitor", "Office"));
    auto w = ui::Form::New<pmonsettings>();
    w->Show();
    EXPECT_EQ(w->CanPrint.Value(), 1);
    // With a blank printer name, the boxes keep the last printer's values, and a later change is
    // stored neither under that printer nor under an empty name.
    w->pcombo.Text("");
    EXPECT_EQ(w->CanPrint.Value(), 1);  // the previous printer's values stay
    w->CanCopy.Value(1);
    EXPECT_EQ(value("Office", "CanCopy"), "");
    EXPECT_EQ(value("", "CanCopy"), "");
}

}  // namespace
