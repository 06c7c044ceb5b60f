// The per-printer option rules on a window of plain boxes: the couplings of
// encryption and permissions with their order of writes, the hard-copy and
// scaling rules, loading, and which printers the suite can watch.
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "printer_fixture.h"
#include "shared/common/regi.h"
#include "shared/printers/CPrinters.h"
#include "shared/printers/printer_options.h"

namespace printers_test {
namespace {

namespace po = printer_options;
namespace reg = platform::registry;
using Box = po::Box;
using ::testing::ElementsAre;

const std::string kKey = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\printer\\P\\";

std::string stored(const std::string& name) {
    auto v = reg::shell_reg_read(kKey + name);
    return v ? *v : "-";
}

// A window of plain boxes: a box set to another state runs its handler, as
// the windows' check boxes do. After each handler it notes the box's stored
// value and the stored `pdfversion`, to show the order of the writes.
class PlainWindow : public po::OptionsWindow {
public:
    std::map<Box, int> boxes;
    std::map<Box, bool> enabled_state;
    std::string printer = "P";
    std::string hardcopy;
    bool with_hardcopyenabled = true;
    std::vector<std::string> writes;
    int hardcopy_changes = 0;

    bool has(Box b) override { return b != Box::hardcopyenabled || with_hardcopyenabled; }
    int value(Box b) override { return boxes[b]; }
    void value(Box b, int v) override {
        if (boxes[b] == v) return;
        boxes[b] = v;
        click(b);
    }
    void enabled(Box b, bool e) override { enabled_state[b] = e; }
    std::string printer_text() override { return printer; }
    std::string hardcopy_text() override { return hardcopy; }
    void hardcopy_text(const std::string& text) override {
        if (text == hardcopy) return;
        hardcopy = text;
        ++hardcopy_changes;
        po::hardcopy_change(*this);
    }
    // The user ticks or unticks a box.
    void click(Box b) {
        po::box_click(*this, b);
        const std::string name(po::value_name(b));
        writes.push_back(name + "=" + stored(name) + (b == Box::pdfversion ? "" : " pdfversion=" + stored("pdfversion")));
    }
    void user_sets(Box b, int v) {
        boxes[b] = v;
        click(b);
    }
};

class PrinterOptionsTest : public PrinterTest {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        regi::reset_state_for_tests();
    }
    void TearDown() override {
        regi::reset_state_for_tests();
        PrinterTest::TearDown();
    }
    static void put(const std::string& name, const std::string& v, const char* type = "REG_DWORD") {
        ASSERT_TRUE(reg::shell_reg_write(kKey + name, v, type));
    }
    PlainWindow w;
};

TEST_F(PrinterOptionsTest, EncryptionAndPermissionCouplingsStoreForcedBoxesFirst) {
    // Unticking 128-bit encryption grants full printing and withdraws the
    // three rights it needs; each forced box is stored before pdfversion.
    w.boxes[Box::pdfversion] = 1;
    w.boxes[Box::CanAssemble] = 1;
    w.user_sets(Box::pdfversion, 0);
    EXPECT_THAT(w.writes, ElementsAre("CanPrintFull=1 pdfversion=-", "CanAssemble=0 pdfversion=-", "pdfversion=0"));
    EXPECT_EQ(w.boxes[Box::CanPrintFull], 1);
    EXPECT_EQ(stored("CanFillFields"), "-") << "a box already unticked runs nothing";

    // Each of the three rights ticks pdfversion first; so does withdrawing
    // full printing; ticking full printing or a plain right touches nothing.
    struct Case {
        Box box;
        int to;
        int pdfversion_after;
    } cases[] = {
        {Box::CanFillFields, 1, 1}, {Box::CanCopyAccess, 1, 1}, {Box::CanAssemble, 1, 1},
        {Box::CanPrintFull, 0, 1},  {Box::CanPrintFull, 1, 0},  {Box::CanPrint, 1, 0},
        {Box::CanFillFields, 0, 0},
    };
    for (const Case& c : cases) {
        PlainWindow fresh;
        fresh.boxes[Box::CanPrintFull] = c.to == 0 ? 1 : 0;
        fresh.boxes[c.box] = c.to == 0 ? 1 : 0;
        fresh.user_sets(c.box, c.to);
        const std::string name(po::value_name(c.box));
        EXPECT_EQ(fresh.boxes[Box::pdfversion], c.pdfversion_after) << name << " -> " << c.to;
        EXPECT_EQ(stored(name), std::to_string(c.to)) << name;
        if (c.pdfversion_after == 1) {
            EXPECT_EQ(fresh.writes.front(), "pdfversion=1") << name << ": pdfversion is stored before the box";
        }
        put("pdfversion", "0");
    }
}

TEST_F(PrinterOptionsTest, ScalingBoxesActAsOptionButtonsOnlyWhileAHardCopyPrinterIsNamed) {
    // No hard-copy printer: the clicked box keeps its state, nothing else moves.
    w.user_sets(Box::fp, 1);
    w.user_sets(Box::sl, 1);
    EXPECT_EQ(w.boxes[Box::fp] + w.boxes[Box::sl], 2);
    EXPECT_EQ(stored("PageScaling"), "-");

    struct Case {
        std::map<Box, int> before;
        Box clicked;
        int to;
        std::map<Box, int> after;
        std::string scaling;
    } cases[] = {
        {{{Box::ps, 1}}, Box::fp, 1, {{Box::ps, 0}, {Box::fp, 1}, {Box::sl, 0}}, "1"},
        {{{Box::fp, 1}}, Box::sl, 1, {{Box::ps, 0}, {Box::fp, 0}, {Box::sl, 1}}, "2"},
        {{{Box::fp, 1}}, Box::fp, 0, {{Box::ps, 1}, {Box::fp, 0}, {Box::sl, 0}}, "0"},
        {{{Box::sl, 1}}, Box::sl, 0, {{Box::ps, 1}, {Box::fp, 0}, {Box::sl, 0}}, "0"},
        {{{Box::ps, 1}}, Box::ps, 0, {{Box::ps, 0}, {Box::fp, 0}, {Box::sl, 0}}, "0"},
    };
    for (const Case& c : cases) {
        PlainWindow fresh;
        fresh.hardcopy = "Paper";
        put("PageScaling", "7");
        for (auto [b, v] : c.before) fresh.boxes[b] = v;
        fresh.user_sets(c.clicked, c.to);
        for (auto [b, v] : c.after) EXPECT_EQ(fresh.boxes[b], v) << po::value_name(b);
        EXPECT_EQ(stored("PageScaling"), c.scaling);
    }
}

TEST_F(PrinterOptionsTest, HardCopyBoxStoresOnlyAChosenEntryTrimmed) {
    w.hardcopy = "  Laser 5  ";
    po::hardcopy_change(w);
    EXPECT_EQ(stored("hardcopy"), "-") << "a typed name is never stored";
    EXPECT_TRUE(w.enabled_state[Box::hardcopyenabled] && w.enabled_state[Box::ps]);
    po::hardcopy_click(w);
    EXPECT_EQ(stored("hardcopy"), "Laser 5");

    // hardcopyenabled and AutoRotateCenter follow the hard-copy rule too.
    w.user_sets(Box::hardcopyenabled, 1);
    w.user_sets(Box::AutoRotateCenter, 1);
    EXPECT_EQ(stored("hardcopyenabled"), "1");
    EXPECT_EQ(stored("AutoRotateCenter"), "1");
}

TEST_F(PrinterOptionsTest, LoadShowsStoredValuesAndStoresWhatChanged) {
    put("CanPrint", "1");
    put("pdfversion", "1");
    put("hardcopy", "Laser", "REG_SZ");
    put("PageScaling", "1");
    w.boxes[Box::ps] = 1;
    po::load(w);
    EXPECT_EQ(w.boxes[Box::CanPrint], 1);
    EXPECT_EQ(w.boxes[Box::pdfversion], 1);
    EXPECT_EQ(w.hardcopy, "Laser");
    EXPECT_THAT((std::vector<int>{w.boxes[Box::ps], w.boxes[Box::fp], w.boxes[Box::sl]}), ElementsAre(0, 1, 0));
    EXPECT_EQ(stored("PageScaling"), "1");
    EXPECT_TRUE(w.enabled_state[Box::ps]);

    // Another printer with nothing stored: the boxes untick and store 0,
    // pdfversion's untick forces CanPrintFull, the hard-copy boxes go grey
    // and keep their states.
    w.printer = "Q";
    po::load(w);
    EXPECT_EQ(w.boxes[Box::CanPrintFull], 1);
    const std::string q = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\printer\\Q\\";
    EXPECT_EQ(reg::shell_reg_read(q + "CanPrintFull").value_or("-"), "1");
    EXPECT_EQ(reg::shell_reg_read(q + "pdfversion").value_or("-"), "0");
    EXPECT_EQ(reg::shell_reg_read(q + "CanPrint").value_or("-"), "0");
    EXPECT_FALSE(w.enabled_state[Box::ps]);
    EXPECT_EQ(w.boxes[Box::fp], 1);

    // A blank printer box: there is no key, nothing is stored anywhere.
    PlainWindow blank;
    blank.printer = "  ";
    blank.boxes[Box::pdfversion] = 1;
    po::load(blank);
    blank.user_sets(Box::CanPrint, 1);
    EXPECT_EQ(blank.boxes[Box::CanPrintFull], 1);
    EXPECT_FALSE(reg::shell_reg_read("HKLM\\SOFTWARE\\Nuvexa\\pdf\\printer\\\\CanPrint"));
    EXPECT_EQ(po::printer_key("  "), "");
    EXPECT_EQ(po::printer_key(" P "), kKey);
}

TEST_F(PrinterOptionsTest, SuitePrintersAreLocalEmfPrinters) {
    // The spooler stand-in knows only the WinPrint processor, so the kinds
    // here differ in data type and in being a connection.
    auto set_datatype = [this](const std::string& printer, const char* datatype) {
        auto p = sp::printer_info(printer);
        if (!p) return false;
        p->pDatatype = datatype;
        return with_admin(printer, [&p](sp::PrinterHandle h) { return sp::SetPrinter(h, 2, &*p, 0); });
    };
    add_printer("Local EMF");
    add_printer("Raw");
    ASSERT_TRUE(set_datatype("Raw", sp::kDatatypeRaw));
    ASSERT_TRUE(sp::AddPrinterConnection("\\\\SERVER\\Shared"));
    ASSERT_TRUE(set_datatype("\\\\SERVER\\Shared", sp::kDatatypeEmf));
    std::vector<std::string> listed;
    for (const auto& p : CPrinters())
        if (po::is_pdf_printer(*p)) listed.push_back(p->DeviceName());
    EXPECT_THAT(listed, ElementsAre("Local EMF"));
}

}  // namespace
}  // namespace printers_test
