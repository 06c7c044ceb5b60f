// Menus and the common controls: list view, tab strip, status bar, scroll
// bar, picture of a metafile page.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gdi/emf_writer.h"
#include "platform/gdi/picture.h"
#include "platform/testing/machine_test.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"

namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;
using ::testing::ElementsAre;

// Every handler of this form appends its own name to events, so a test can check which handlers
// ran and in what order by comparing events with an expected list.
class Monitorish : public ui::Form {
public:
    Monitorish() : Form("Monitorish") {
        mnuView.on_click = [this] { log("mnuView_Click"); };
        mnuRefresh.on_click = [this] { log("mnuRefresh_Click"); };
        mnuJob.on_click = [this] { log("mnuJob_Click"); };
        mnuDelete.on_click = [this] { log("mnuDelete_Click"); };
        // The logged index is the one the list view passes in, counted from 1 as the tests use it:
        // selecting item 2 logs "ListView1_ItemClick 2".
        ListView1.on_item_click = [this](int i) { log("ListView1_ItemClick " + std::to_string(i)); };
        TabStrip1.on_click = [this] { log("TabStrip1_Click"); };
        HScroll1.on_change = [this] { log("HScroll1_Change"); };
    }
    std::vector<std::string> events;
    void log(const std::string& e) { events.push_back(e); }

    // A menu declared with a parent menu becomes an entry of that menu; one declared without is a
    // top menu, which is why mnuView and mnuJob are top menus here.
    ui::Menu mnuView{this, "mnuView"};
    ui::Menu mnuRefresh{this, "mnuRefresh", &mnuView};
    ui::Menu mnuSep{this, "mnuSep", &mnuView};
    ui::Menu mnuAuto{this, "mnuAuto", &mnuView};
    ui::Menu mnuJob{this, "mnuJob"};
    ui::Menu mnuDelete{this, "mnuDelete", &mnuJob};
    ui::Menu mnuHidden{this, "mnuHidden", &mnuJob};
    ui::TabStrip TabStrip1{this, "TabStrip1"};
    ui::ListView ListView1{this, "ListView1"};
    ui::ScrollBar HScroll1{this, "HScroll1"};
    ui::PictureBox Picture1{this, "Picture1"};
    ui::StatusBar StatusBar1{this, "StatusBar1"};

protected:
    void design() override {
        Caption("Printers");
        Move(50, 50, 520, 360);
        mnuView.Caption("&View");
        mnuRefresh.Caption("&Refresh");
        mnuRefresh.Shortcut("F5");
        // A caption of "-" turns the entry into a separator, which MenusBarPopupAndEntries checks
        // with isSeparator().
        mnuSep.Caption("-");
        mnuAuto.Caption("&Auto refresh");
        mnuAuto.Checked(true);
        mnuJob.Caption("Job");
        mnuJob.Visible(false);  // a pop-up menu
        mnuDelete.Caption("&Delete");
        mnuHidden.Caption("Hidden");
        mnuHidden.Visible(false);
        TabStrip1.Move(8, 8, 300, 28);
        // Once filled, tab 1 stands selected, which is why the "same tab" case selects 1 and
        // expects no TabStrip1_Click.
        for (const char* t : {"Printers", "Jobs"}) TabStrip1.TabsAdd(t);
        ListView1.Move(8, 40, 360, 200);
        ListView1.ColumnHeadersAdd("Printer", 200);
        ListView1.ColumnHeadersAdd("Status", 120);
        ListView1.FullRowSelect(true);
        HScroll1.Move(8, 246, 360, 18);
        // The value starts at Min (0), so the "same scroll value" case sets 0 and expects no
        // HScroll1_Change.
        HScroll1.Min(0);
        HScroll1.Max(10);
        Picture1.Move(380, 40, 120, 170);
        Picture1.BorderStyle(1);
        StatusBar1.Move(0, 300, 520, 24);
        // Panels are counted from 1: PanelText(1) reads "Ready", and the empty second panel is the
        // one the tests fill with PanelText(2, ...).
        StatusBar1.PanelsAdd("Ready", 200);
        StatusBar1.PanelsAdd("");
    }
};

// The application must exist before any form is built, so SetUp ensures it; TearDown runs pending
// events before the machine fixture is torn down.
class CommonControlsTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ui::ensure_application();
    }
    void TearDown() override {
        ui::DoEvents();
        MachineTest::TearDown();
    }
};

TEST_F(CommonControlsTest, MenusBarPopupAndEntries) {
    Monitorish f;
    f.Show();
    QWidget* w = f.window();
    auto* bar = w->findChild<QMenuBar*>();
    ASSERT_TRUE(bar);
    // Only the visible top menu stands in the menu bar.
    ASSERT_EQ(bar->actions().size(), 1);
    EXPECT_EQ(bar->actions()[0]->text().toStdString(), "&View");
    EXPECT_TRUE(f.mnuSep.action()->isSeparator());
    EXPECT_TRUE(f.mnuAuto.Checked());
    EXPECT_FALSE(f.mnuHidden.Visible());

    f.events.clear();
    f.PopupMenu(f.mnuJob);  // offscreen: it opens and closes
    EXPECT_EQ(f.last_popup(), "mnuJob");
    // choose_menu finds an entry by its control name, even inside the hidden pop-up menu mnuJob,
    // and runs its handler after the mnuJob_Click logged by PopupMenu.
    uit::choose_menu(w, "mnuDelete");
    uit::choose_menu(w, "mnuRefresh");
    EXPECT_THAT(f.events, ElementsAre("mnuJob_Click", "mnuDelete_Click", "mnuRefresh_Click"));
    EXPECT_EQ(f.mnuRefresh.action()->shortcut().toString().toStdString(), "F5");
}

// Each case gets a fresh form with two items, and events are cleared after the items are added, so
// only what the case itself does is compared.
TEST_F(CommonControlsTest, ChangeRuleOfTheCommonControls) {
    struct Case {
        const char* what;
        std::function<void(Monitorish&)> set;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"list view selection", [](Monitorish& f) { f.ListView1.SelectedItem(2); }, {"ListView1_ItemClick 2"}},
        {"list view same selection",
         [](Monitorish& f) {
             f.ListView1.SelectedItem(1);
             f.ListView1.SelectedItem(1);
         },
         {"ListView1_ItemClick 1"}},
        {"tab", [](Monitorish& f) { f.TabStrip1.SelectedItem(2); }, {"TabStrip1_Click"}},
        {"same tab", [](Monitorish& f) { f.TabStrip1.SelectedItem(1); }, {}},
        {"scroll value", [](Monitorish& f) { f.HScroll1.Value(5); }, {"HScroll1_Change"}},
        {"same scroll value", [](Monitorish& f) { f.HScroll1.Value(0); }, {}},
        {"adding items", [](Monitorish& f) { f.ListView1.ListItemsAdd("k3", "Third"); }, {}},
    };
    // The "same selection" case sets item 1 twice and expects a single event: the second call
    // changes nothing, so no handler runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Monitorish f;
        f.ListView1.ListItemsAdd("k1", "First");
        f.ListView1.ListItemsAdd("k2", "Second");
        f.events.clear();
        c.set(f);
        EXPECT_EQ(f.events, c.expected);
    }
}

TEST_F(CommonControlsTest, ListViewItemsKeysAndColumns) {
    Monitorish f;
    // ListItemsAdd returns the new item's index, counted from 1, so SubItem(i, 1, ...) sets the
    // Status column of that item.
    int i = f.ListView1.ListItemsAdd("P1", "Office PDF");
    f.ListView1.SubItem(i, 1, "Paused");
    f.ListView1.ListItemsAdd("P2", "Nuvexa Postscript Printer");
    EXPECT_EQ(f.ListView1.ListItemsCount(), 2);
    EXPECT_EQ(f.ListView1.SubItem(1, 1), "Paused");
    EXPECT_EQ(f.ListView1.FindKey("P2"), 2);
    EXPECT_EQ(f.ListView1.LastError(), 0);
    // An unknown key yields 0 and leaves kErrorElementNotFound in LastError; a found key leaves
    // LastError at 0.
    EXPECT_EQ(f.ListView1.FindKey("P9"), 0);
    EXPECT_EQ(f.ListView1.LastError(), ui::kErrorElementNotFound);
    // Removing item 1 moves P2 up from index 2 to index 1.
    f.ListView1.ListItemsRemove(1);
    EXPECT_EQ(f.ListView1.ItemKey(1), "P2");
    EXPECT_EQ(f.ListView1.ColumnCount(), 2);
    f.ListView1.ColumnWidth(1, 150);
    EXPECT_EQ(f.ListView1.ColumnWidth(1), 150);
    f.StatusBar1.PanelText(2, "1 job");
    EXPECT_EQ(f.StatusBar1.PanelText(1), "Ready");
    EXPECT_EQ(f.StatusBar1.PanelText(2), "1 job");
    EXPECT_EQ(f.StatusBar1.PanelsCount(), 2);
}

// A cell cut to its column (its start and "…") shows its whole text as
// the tool tip; a cell that fits shows none.
TEST_F(CommonControlsTest, ACellCutToItsColumnShowsItsWholeTextAsToolTip) {
    Monitorish f;
    // The form is shown before anything is measured, so the columns have their real widths when
    // tool_tip_at checks which cells are cut.
    f.Show();
    const std::string longer = "Nuvexa Postscript Printer on the second floor, beside the kitchen";
    f.ListView1.ListItemsAdd("P1", "Office");
    f.ListView1.SubItem(1, 1, "Ready");
    f.ListView1.ListItemsAdd("P2", longer);
    f.ListView1.SubItem(2, 1, "Paused, out of paper, door open, toner low");
    QWidget* list = uit::find_control(f.window(), "ListView1");
    struct Case {
        int row, column;
        std::string tip;
    } cases[] = {{0, 0, ""}, {0, 1, ""}, {1, 0, longer}, {1, 1, "Paused, out of paper, door open, toner low"}};
    for (const Case& c : cases) EXPECT_EQ(uit::tool_tip_at(list, c.row, c.column), c.tip) << c.row << "," << c.column;
    // Wide enough again: no tip.
    f.ListView1.ColumnWidth(1, 600);
    EXPECT_EQ(uit::tool_tip_at(list, 1, 0), "");
}

TEST_F(CommonControlsTest, PictureShowsAMetafilePage) {
    Monitorish f;
    platform::gdi::Picture p;
    // load_bytes must succeed before ShowPicture can show the page.
    ASSERT_TRUE(p.load_bytes(platform::gdi::demo_page(1, 1)));
    EXPECT_TRUE(f.Picture1.ShowPicture(p));
    f.ListView1.ListItemsAdd("P1", "Nuvexa Postscript Printer");
    f.ListView1.SubItem(1, 1, "Paused");
    f.StatusBar1.PanelText(2, "1 printer");
    f.Show();
    // The screenshot is saved only when NUVEXA_SCREENSHOTS names a folder, so the test does not
    // check what it returns.
    uit::screenshot(f, "common-controls");
}

}  // namespace
