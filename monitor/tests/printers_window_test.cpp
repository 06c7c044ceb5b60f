// The printer list window, offscreen, on the spooler stand-in.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include "monitor/FAbout.h"
#include "monitor/FPrinter.h"
#include "monitor/FPrinters.h"
#include "monitor/tests/monitor_test.h"
#include "shared/common/regi.h"
#include "shared/printers/CPrinterInfo.h"

namespace monitor_test {
namespace {

namespace uit = platform::ui::testing;

// SetUp records the driver as installed, so loading the list starts no installation. open()
// creates and shows an FPrinters form, and tests that do not unload it leave that to TearDown.
class PrintersWindowTest : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        set("pinstalled", kNuvexa);  // no installation at load
    }
    std::shared_ptr<FPrinters> open() {
        auto w = ui::Form::New<FPrinters>();
        w->Show();
        return w;
    }
    // Looks the item up by key. A ListItem tests false when no item has the key, which the refresh
    // tests rely on.
    static ui::ListItem item(FPrinters& w, const std::string& key) { return w.ListView1.Find(key); }
    static std::vector<std::string> headers(ui::IconListView& list) {
        std::vector<std::string> out;
        // Column headers count from 1, so k runs from 1 to ColumnHeadersCount.
        for (int k = 1; k <= list.ColumnHeadersCount(); ++k) out.push_back(list.ColumnHeader(k));
        return out;
    }
    // Selects an item with a click.
    static void select(ui::ListItem i, FPrinters& w) { click_item(w.ListView1, i.Index()); }
};

TEST_F(PrintersWindowTest, ListsAddPrinterFirstThenEveryPrinterWithItsIcon) {
    add_printer("Office", "LPT1:");
    add_printer("Shared", "LPT2:", true);
    add_printer("Files", "FILE:");
    ASSERT_TRUE(sp::AddPrinterConnection("\\\\srv\\Laser"));
    ASSERT_TRUE(sp::SetDefaultPrinter("Shared"));
    auto w = open();
    ui::IconListView& list = w->ListView1;
    // Five items: the Add Printer entry, three local printers and one connection.
    ASSERT_EQ(list.Count(), 5);
    // The Add Printer entry comes first, keyed and tagged with its caption, with icon 13 and an
    // empty document column.
    ui::ListItem first = list.Item(1);
    EXPECT_EQ(first.Key(), "Add Printer");
    EXPECT_EQ(first.Tag(), "Add Printer");
    EXPECT_EQ(first.Icon(), 13);
    EXPECT_EQ(first.SubItem(1), "");
    // One icon is expected per kind of printer made above: plain local, shared and default, FILE:
    // port, and connection.
    EXPECT_EQ(item(*w, "Office").Icon(), 1);
    EXPECT_EQ(item(*w, "Shared").Icon(), 1 + 6 + 3);
    EXPECT_EQ(item(*w, "Files").Icon(), 3);
    ui::ListItem net = item(*w, "\\\\srv\\Laser");
    ASSERT_TRUE(net);
    EXPECT_EQ(net.Icon(), 2);
    CPrinterInfo laser;
    laser.DeviceName("\\\\srv\\Laser");
    // The connection's text is the display name CPrinterInfo derives from the same device name,
    // not its raw key.
    EXPECT_EQ(net.Text(), laser.DisplayName());
    EXPECT_EQ(headers(list), (std::vector<std::string>{"Name", "Documents", "Status", "Comment", "Location", "Model"}));
    EXPECT_EQ(w->Caption(), "Printers");
    EXPECT_EQ(w->mFile[7]->Caption(), "E&xit\tAlt-F4");
    EXPECT_EQ(w->mView[0]->action()->shortcut().toString().toStdString(), "F5");
    uit::screenshot(*w, "monitor-printers");
}

TEST_F(PrintersWindowTest, ColumnsFollowTheTicksOfTheColumnsMenu) {
    // Office is paused, holds two jobs and has a comment. With the columns Name, Documents,
    // Status, Comment, Location and Model, SubItem 1 is the count, 3 the comment and 5 the model,
    // which is the driver name.
    add_printer("Office", "LPT1:", false, true, "second floor");
    submit("Office");
    submit("Office");
    auto w = open();
    ui::ListItem office = item(*w, "Office");
    EXPECT_EQ(office.SubItem(1), "2");
    EXPECT_EQ(office.SubItem(3), "second floor");
    EXPECT_EQ(office.SubItem(5), kNuvexa);

    // Unticking Status moves every later column one place left, so the comment goes from SubItem 3
    // to 2.
    ASSERT_TRUE(choose(*w->mColumns[2]));  // untick "Status"
    office = item(*w, "Office");
    EXPECT_EQ(office.SubItem(2), "second floor");
    // Ticking Attributes appends it last. With Status gone, the columns after Name are Documents,
    // Comment, Location, Model and Attributes, so it reads as SubItem 5.
    ASSERT_TRUE(choose(*w->mColumns[9]));  // tick "Attributes"
    EXPECT_EQ(headers(w->ListView1).back(), "Attributes");
    // The expected text is the spooler's own value in upper-case hex; 0x24C gives "24C".
    char attributes[16];
    std::snprintf(attributes, sizeof attributes, "%X", sp::printer_info("Office")->Attributes);
    EXPECT_EQ(item(*w, "Office").SubItem(5), attributes);
    EXPECT_FALSE(choose(*w->mColumns[0]));  // "Name" cannot be unticked
    EXPECT_TRUE(w->mColumns[0]->Checked());
}

TEST_F(PrintersWindowTest, AttributesAreShownInUpperCaseHex) {
    add_printer("Office", "LPT1:", true);
    auto w = open();
    // Status is still shown here, so Attributes follows Model as SubItem 6.
    ASSERT_TRUE(choose(*w->mColumns[9]));
    sp::PrinterDefaults d;
    d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
    sp::PrinterHandle h = 0;
    ASSERT_TRUE(sp::OpenPrinter("Office", &h, &d));
    auto info = *sp::printer_info("Office");
    info.Attributes = 0x24C;
    // The whole level-2 record is written back with only Attributes changed. The list reads it at
    // the Refresh chosen next.
    ASSERT_TRUE(sp::SetPrinter(h, 2, &info, 0));
    sp::ClosePrinter(h);
    ASSERT_TRUE(choose(*w->mView[0]));  // Refresh
    EXPECT_EQ(item(*w, "Office").SubItem(6), "24C");
}

TEST_F(PrintersWindowTest, RemovedAndAddedPrintersShowAtTheNextRefresh) {
    add_printer("Office");
    auto w = open();
    EXPECT_TRUE(item(*w, "Office"));
    add_printer("Second");
    sp::PrinterDefaults d;
    d.DesiredAccess = sp::PRINTER_ALL_ACCESS;
    sp::PrinterHandle h = 0;
    ASSERT_TRUE(sp::OpenPrinter("Office", &h, &d));
    ASSERT_TRUE(sp::DeletePrinter(h));
    sp::ClosePrinter(h);
    // Until this point the list keeps the items it read at open; the refresh removes the deleted
    // printer, adds the new one and leaves Add Printer first.
    fake_clock.advance(5000);  // the periodic refresh
    EXPECT_FALSE(item(*w, "Office"));
    EXPECT_TRUE(item(*w, "Second"));
    EXPECT_EQ(w->ListView1.Item(1).Key(), "Add Printer");
}

// In the icon views the name column keeps its width: a longer name added
// later shows its start and "…", and the whole name as its tool tip.
TEST_F(PrintersWindowTest, ACutPrinterNameShowsItsWholeNameAsToolTip) {
    add_printer("Office");
    auto w = open();
    // Small icons are chosen before the long name exists, so the name column keeps the width it
    // got from "Office".
    ASSERT_TRUE(choose(*w->mIcons[1]));  // small icons
    const std::string name = "Office Laser on the Second Floor beside the Kitchen in Room 217";
    add_printer(name);
    fake_clock.advance(5000);  // the periodic refresh
    ASSERT_TRUE(item(*w, name));
    QWidget* list = w->ListView1.widget();
    // tool_tip_at takes 0-based rows, hence Index() - 1. A name that fits has an empty tool tip.
    EXPECT_EQ(uit::tool_tip_at(list, item(*w, "Office").Index() - 1), "");
    EXPECT_EQ(uit::tool_tip_at(list, item(*w, name).Index() - 1), name);
    uit::screenshot(*w, "FPrinters-cut-name");
}

TEST_F(PrintersWindowTest, AutoUpdateOffStillRefreshesOnTheSpoolerMessage) {
    add_printer("Office", "LPT1:", false, true);
    auto w = open();
    // The list hooks the application window; OpeningItems checks that the hook's OldWindowProc
    // property is gone after unload.
    ASSERT_NE(w->hooked_window(), 0u);
    EXPECT_EQ(w->hooked_window(), ui::application_window());
    ASSERT_TRUE(choose(*w->mView[1]));  // AutoUpdate off
    EXPECT_FALSE(w->mView[1]->Checked());
    submit("Office");
    // With AutoUpdate off, 20000 on the clock brings no refresh, so the count stays 0.
    fake_clock.advance(20000);
    EXPECT_EQ(item(*w, "Office").SubItem(1), "0");
    EXPECT_TRUE(ui::check_spooler_status());
    fake_clock.advance(10);
    // The spooler status message alone brings the count to 1 within 10 more on the clock.
    EXPECT_EQ(item(*w, "Office").SubItem(1), "1");
}

TEST_F(PrintersWindowTest, TheSettingsBroadcastRebuildsEveryMonitorWindow) {
    add_printer("Office", "LPT1:", false, true);
    add_printer("Second", "LPT1:", false, true);
    auto w = open();
    select(item(*w, "Office"), *w);
    ASSERT_TRUE(choose(*w->mFile[0]));
    ui::SetActiveWindow(w->hWnd());  // the user comes back to the list
    select(item(*w, "Second"), *w);
    ASSERT_TRUE(choose(*w->mFile[0]));
    auto windows = w->job_windows();
    ASSERT_EQ(windows.size(), 2u);
    // A refresh keeps an item's text; only a rebuild makes the items anew.
    submit("Office");
    submit("Second");
    // Each job window gets its own 5000 on the clock to show its single job before its text is
    // marked stale. A later "Report" therefore proves a rebuild and not a refresh.
    for (auto& j : windows) {
        fake_clock.advance(5000);
        ASSERT_EQ(j->ListView1.Count(), 1);
        j->ListView1.Item(1).Text("stale");
    }
    item(*w, "Office").Text("stale");
    // The broadcast reaches every top-level window. The printer list and both job windows rebuild,
    // and the stale texts give way to the printer name and the document name.
    ui::SendMessageTimeout(ui::HWND_BROADCAST, ui::WM_WININICHANGE, 0, 0, ui::SMTO_NORMAL, 500, nullptr);
    EXPECT_EQ(item(*w, "Office").Text(), "Office");
    for (auto& j : windows) EXPECT_EQ(j->ListView1.Item(1).Text(), "Report");

    // The spooler's status message refreshes the printer list alone.
    for (auto& j : windows) j->ListView1.Item(1).Text("stale");
    submit("Office");
    ASSERT_TRUE(ui::check_spooler_status());
    fake_clock.advance(10);
    // Office now holds two jobs, one from before and one just submitted; the list shows 2 while
    // the job windows keep "stale".
    EXPECT_EQ(item(*w, "Office").SubItem(1), "2");
    for (auto& j : windows) EXPECT_EQ(j->ListView1.Item(1).Text(), "stale");
}

TEST_F(PrintersWindowTest, OpeningItems) {
    add_printer("Office");
    add_printer("Files", "FILE:");
    // Captures the message boxes the form shows, read back through records().
    uit::ScriptedAnswers answers;
    auto w = open();

    click_item(w->ListView1, 1);  // "Add Printer"
    ASSERT_TRUE(choose(*w->mFile[0]));
    EXPECT_EQ(commands(), std::vector<std::string>{"rundll32.exe shell32.dll,SHHelpShortcuts_RunDLL AddPrinter"});
    // The Add Printer command starts minimised and is not waited for.
    EXPECT_EQ(runner.requests()[0].window_style, sys::SW_SHOWMINIMIZED);
    EXPECT_FALSE(runner.requests()[0].wait);

    select(item(*w, "Files"), *w);
    ASSERT_TRUE(choose(*w->mFile[0]));
    // A FILE: printer opens no job window; instead one information box appears, titled with the
    // printer's name.
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].prompt,
              "Files are created for documents printed to this printer. To find your print jobs, click the Find "
              "command on the Start menu.");
    EXPECT_EQ(answers.records()[0].title, "Files");
    EXPECT_EQ(answers.records()[0].buttons, ui::vbInformation);
    EXPECT_TRUE(w->job_windows().empty());

    select(item(*w, "Office"), *w);
    ASSERT_TRUE(choose(*w->mFile[0]));
    ASSERT_EQ(w->job_windows().size(), 1u);
    auto jobs = w->job_windows()[0];
    EXPECT_EQ(jobs->DeviceName(), "Office");
    EXPECT_EQ(jobs->Caption(), "Office");
    // Owned by the printer list: it stays above it.
    EXPECT_EQ(jobs->Owner(), w->hWnd());
    EXPECT_EQ(ui::GetWindowLong(jobs->hWnd(), ui::GWL_HWNDPARENT), static_cast<intptr_t>(w->hWnd()));
    // A second open focuses the open window and opens no other.
    ui::SetActiveWindow(w->hWnd());
    // Opening a printer that already has a job window activates that window instead of adding one.
    ASSERT_TRUE(choose(*w->mFile[0]));
    EXPECT_EQ(w->job_windows().size(), 1u);
    EXPECT_EQ(ui::GetActiveWindow(), jobs->hWnd());

    // Closing the printer list closes every job window.
    w->Unload();
    EXPECT_FALSE(jobs->Loaded());
    // Unloading also undoes the hook on the application window: the OldWindowProc property reads
    // 0.
    EXPECT_EQ(ui::GetProp(ui::application_window(), "OldWindowProc"), 0);
}

// The printer's properties (the printer list's File menu, the job list's
// Printer menu) and "Add Printer" opened with a double-click each show the
// system's window, the command run as the system runs it.
TEST_F(PrintersWindowTest, PropertiesAndAddPrinterShowTheirWindows) {
    add_printer("Office");
    // With the scoped runner gone, commands are no longer recorded but run as the system runs
    // them, so the real windows come up.
    scoped_runner.reset();
    auto w = open();
    // Runs `act` and notes whether the form came up meanwhile (it is closed
    // as a user would close it).
    auto shows = [](const std::string& form, const std::function<void()>& act) {
        // The look re-posts itself through the event loop up to 500 times and closes the form once
        // it is visible. shown is shared so posted calls that outlive the lambda still have it.
        // Each look holds only a weak pointer to itself, so the chain ends once shows returns and
        // look is freed.
        auto shown = std::make_shared<bool>(false);
        auto look = std::make_shared<std::function<void(int)>>();
        *look = [shown, form, weak = std::weak_ptr<std::function<void(int)>>(look)](int tries) {
            ui::post([shown, form, weak, tries] {
                QWidget* f = uit::find_form(form);
                if (f && f->isVisible()) {
                    *shown = true;
                    return uit::close_window(f);
                }
                if (auto again = weak.lock(); again && tries > 0) (*again)(tries - 1);
            });
        };
        (*look)(500);
        // The first look is posted before act runs, so a modal form that act opens is found from
        // inside its own event loop. DoEvents then drains the remaining posts.
        act();
        ui::DoEvents();
        return *shown;
    };
    select(item(*w, "Office"), *w);
    EXPECT_TRUE(shows("PrinterProperties", [&] { ASSERT_TRUE(choose(*w->mFile[5])); }));
    ASSERT_TRUE(choose(*w->mFile[0]));
    ASSERT_EQ(w->job_windows().size(), 1u);
    auto jobs = w->job_windows()[0];
    EXPECT_TRUE(shows("PrinterProperties", [&] { ASSERT_TRUE(choose(*jobs->mPrinter[5])); }));
    auto* tree = qobject_cast<QTreeWidget*>(w->ListView1.widget());
    ASSERT_TRUE(tree);
    click_item(w->ListView1, 1);
    EXPECT_TRUE(shows("AddPrinterWizard", [&] {
        // A double-click on the centre of row 0, the Add Printer entry.
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {},
                           tree->visualRect(tree->model()->index(0, 0)).center());
    }));
    w->Unload();
}

TEST_F(PrintersWindowTest, TheFileMenuFollowsTheSelection) {
    add_printer("Office", "LPT1:", false, true);
    auto w = open();
    click_item(w->ListView1, 1);
    open_menu(*w->mMain[0]);
    // With Add Printer selected, entries 2, 3 and 5 are off, but Open and the set-up entries stay
    // on.
    for (int i : {2, 3, 5}) EXPECT_FALSE(w->mFile[i]->Enabled()) << i;
    EXPECT_TRUE(w->mFile[0]->Enabled());
    for (auto* m : {w->restartspooler, w->monitor_this, w->p_testpage, w->i_printer}) EXPECT_TRUE(m->Enabled());

    select(item(*w, "Office"), *w);
    open_menu(*w->mMain[0]);
    for (int i : {2, 3, 5}) EXPECT_TRUE(w->mFile[i]->Enabled()) << i;
    // The paused Office shows entry 2 ticked; choosing it resumes the printer and clears the
    // paused bit.
    EXPECT_TRUE(w->mFile[2]->Checked());  // paused
    ASSERT_TRUE(choose(*w->mFile[2]));   // resume
    EXPECT_EQ(printer_status("Office") & sp::PRINTER_STATUS_PAUSED, 0u);
}

TEST_F(PrintersWindowTest, TheContextMenuShowsTheFileMenuWithOpenInBoldAndGivesExitBack) {
    add_printer("Office");
    auto w = open();
    QMenu* file = w->mMain[0]->popup_menu();
    QAction* bold = nullptr;
    bool exit_shown = true;
    // The handler records, at the moment the menu shows, which action is default and whether Exit
    // is visible. After the popup both are back to the menu bar's state.
    QObject::connect(file, &QMenu::aboutToShow, file, [&] {
        bold = file->defaultAction();
        exit_shown = w->mFile[7]->action()->isVisible();
    });
    click_item(w->ListView1, item(*w, "Office").Index(), Qt::RightButton);
    EXPECT_EQ(w->last_popup(), "mMain(0)");
    EXPECT_EQ(bold, w->mFile[0]->action());
    EXPECT_EQ(bold->text().toStdString(), "&Open");
    // Exit was hidden while the context menu showed, and it is visible again afterwards.
    EXPECT_FALSE(exit_shown);
    EXPECT_TRUE(w->mFile[5]->Enabled());
    EXPECT_TRUE(w->mFile[7]->Visible());
    EXPECT_TRUE(w->mFile[7]->action()->isVisible());
    EXPECT_TRUE(w->mFile[6]->Visible());
    // The menu bar's File menu has no default entry; its separators carry no text.
    EXPECT_EQ(file->defaultAction(), nullptr);
    int separators = 0;
    for (QAction* a : file->actions()) {
        if (!a->isSeparator()) continue;
        ++separators;
        EXPECT_TRUE(a->text().isEmpty());
    }
    EXPECT_EQ(separators, 3);
}

TEST_F(PrintersWindowTest, TheAboutBoxShowsTheVersionAndClosesByEscAndOk) {
    // The minor number is padded to two digits and the revision to four: 3, 1, 7 gives 3.01.0007.
    EXPECT_EQ(FAbout::VersionText(3, 1, 7), "Version 3.01.0007");
    auto w = open();
    EXPECT_FALSE(w->mMain[2]->Visible());  // the Help menu, and with it F1, stays hidden
    EXPECT_TRUE(w->mHelp[0]->action()->shortcut().isEmpty());
    std::string caption, version;
    // The posted check runs inside the modal loop that Show(vbModal) starts. It reads the caption
    // and version, then presses Esc so that Show returns.
    ui::post([&] {
        QWidget* box = uit::find_form("FAbout");
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle().toStdString();
        version = static_cast<QWidget*>(uit::find_control(box, "lblVersion"))->property("text").toString().toStdString();
        uit::screenshot(box, "monitor-about");
        uit::press_key(uit::find_control(box, "Command1"), Qt::Key_Escape);
    });
    auto about = ui::Form::New<FAbout>();
    about->Show(ui::vbModal);
    EXPECT_EQ(caption, "About  Nuvexa PDF Print Monitor");
    EXPECT_EQ(version, "Version 3.01.0007");
    // Esc closed and unloaded the box.
    EXPECT_FALSE(about->Loaded());
    // The second pass closes the box with a click on Command1 instead of Esc.
    ui::post([&] { uit::click(uit::find_control("FAbout", "Command1")); });
    about->Show(ui::vbModal);
    EXPECT_FALSE(about->Loaded());
}

}  // namespace
}  // namespace monitor_test
