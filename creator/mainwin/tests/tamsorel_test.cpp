// The main window "Scribora", offscreen: its controls with their captions,
// and the job list it shows when it loads.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/letterhead/letterh.h"
#include "creator/mainwin/tamsorel.h"
#include "creator/preview/MailForm.h"
#include "creator/preview/pathDialog.h"
#include "creator/tests/creator_test.h"
#include "platform/files/files.h"
#include "platform/ui/testing.h"
#include "shared/common/fileapi.h"

namespace creator_test {
namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;

// Reads the text a widget shows for the three kinds that carry one. Any other widget yields "<no
// caption>", which matches no expected caption, so a wrong control type fails the comparison.
std::string caption_of(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().toStdString();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
    return "<no caption>";
}

class MainWindowTest : public CreatorTest {
protected:
    void TearDown() override {
        // The form is unloaded before it is released and before the base teardown. The check
        // allows for tests that replace form.
        if (form) form->Unload();
        form.reset();
        CreatorTest::TearDown();
    }
    // Each test gets a new tamsorel that is created but not shown; tests call Show themselves.
    std::shared_ptr<tamsorel> form = ui::Form::New<tamsorel>();
};

TEST_F(MainWindowTest, ShowsEveryControlWithItsCaption) {
    // One printer with one job, so the job list holds exactly one line after loading.
    add_printer("P");
    set("printmonitor", "P");
    submit("P", "Quarterly");
    form->Show();
    EXPECT_EQ(form->Caption(), "Scribora");
    // Control names with their expected captions. jid is expected blank because no job is selected
    // yet.
    const std::pair<const char*, const char*> captions[] = {
        {"intera", "Service Interactive"},
        {"monitorall", "Monitor all PDF Prepared Printer"},
        {"compressed", "Create compressed PDF"},
        {"folderframe", "Folder Settings"},
        {"makeini", "generate information file"},
        {"sortall", "sort Files by User and Printer"},
        {"save2folder", "enable save to folder"},
        {"pdfpathlabel", "Save to folder:"},
        {"mailframe", "Email Settings"},
        {"tolabel", "To:"},
        {"Check1", "Enabled"},
        {"portlabel", "Port:"},
        {"subjectlabel", "Subject:"},
        {"emaillabel", "Default from:"},
        {"serverlabel", "Server:"},
        {"makeit", "Make PDF"},
        {"Command1", "Restart Spooler"},
        {"Command2", "Make and show"},
        {"tpage", "Print Testpage"},
        {"jid", ""},
    };
    for (const auto& [name, caption] : captions) {
        QWidget* w = uit::find_control("tamsorel", name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(caption_of(w), caption) << name;
    }
    // Controls without a caption are only checked to exist.
    for (const char* name : {"pcombo", "paper", "fonts", "pdfpath", "Text1", "port", "subject", "email", "server",
                             "joblist", "infolabel"})
        EXPECT_NE(uit::find_control("tamsorel", name), nullptr) << name;

    auto* list = qobject_cast<QListWidget*>(uit::find_control("tamsorel", "joblist"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    // Only the end of the line is fixed: the document name after ": ".
    EXPECT_THAT(list->item(0)->text().toStdString(), ::testing::EndsWith(": Quarterly"));
    uit::screenshot(*form, "tamsorel");
}

TEST_F(MainWindowTest, ServiceInteractiveBoxStoresTheChoice) {
    form->Show();
    // A real click on the box has the same effect as intera_Value(1).
    uit::click(uit::find_control("tamsorel", "intera"));
    EXPECT_EQ(get("interactive"), "1");
    EXPECT_EQ(get("noauto"), "1");
    EXPECT_TRUE(form->interactive);
}

TEST_F(MainWindowTest, ServiceModeTimerTicksAtItsInterval) {
    add_printer("P");
    set("printmonitor", "P");
    // The window is hidden, and the fake clock drives the timer.
    form->Visible(false);
    bool on = true;
    form->dontkill = true;
    form->setservice(on);
    set("printmonitor", "Other");
    // 4000 ms is short of the 5000 ms interval, so no tick has run yet. The next 1000 ms reaches
    // 5000, and that tick reads the new printmonitor.
    fake_clock.advance(4000);
    EXPECT_EQ(form->printername, "P");
    fake_clock.advance(1000);
    EXPECT_EQ(form->printername, "Other");
}

TEST_F(MainWindowTest, ClosingThePlainWindowUnloadsIt) {
    form->Show();
    ASSERT_TRUE(form->Loaded());
    uit::close_window(form->window());
    // Processing events lets the close reach the form before Loaded is checked.
    ui::DoEvents();
    EXPECT_FALSE(form->Loaded());
    EXPECT_TRUE(ui::Form::loaded_forms().empty());
}

TEST_F(MainWindowTest, SettingsBoxesAndTheJobListAreWiredToTheirHandlers) {
    add_printer("P");
    set("printmonitor", "P");
    const uint32_t id = submit("P", "Quarterly");
    form->Show();
    auto control = [](const char* name) { return uit::find_control("tamsorel", name); };

    // Typing appends to the box's 25. The box is then emptied rather than kept at 25, so typing
    // 587 afterwards stores exactly 587.
    uit::type_text(control("port"), "x");  // "25x" is no port
    EXPECT_EQ(form->port_Text(), "");
    uit::type_text(control("port"), "587");
    EXPECT_EQ(get("port"), "587");
    uit::type_text(control("Text1"), "desk@example.org");
    EXPECT_EQ(get("to"), "desk@example.org");
    uit::click(control("sortall"));
    EXPECT_EQ(get("nosort"), "1");
    // Choosing index 3 stores paper 3 and turns forceformat on, just as paper_ListIndex does.
    uit::choose_item(control("paper"), 3);
    EXPECT_EQ(get("paper"), "3");
    EXPECT_EQ(get("forceformat"), "1");
    uit::choose_item(control("fonts"), 2);
    EXPECT_EQ(get("fonts"), "2");

    // Selecting the job fills jid with its id and infolabel with eight lines, that is seven line
    // breaks, one of which holds the document name.
    uit::choose_item(control("joblist"), 0);
    EXPECT_EQ(caption_of(control("jid")), std::to_string(id));
    const std::string info = caption_of(control("infolabel"));
    EXPECT_EQ(std::count(info.begin(), info.end(), '\n'), 7) << info;
    EXPECT_THAT(info, ::testing::HasSubstr("Quarterly"));
    uit::screenshot(*form, "tamsorel-job");
}

// The job information shows one line per field: a document name too long
// for the label shows its start and "…", the whole information being the
// label's tool tip; a short one shows whole, without a tip.
TEST_F(MainWindowTest, TheJobInformationCutsALongDocumentNameWithATip) {
    add_printer("P");
    set("printmonitor", "P");
    const std::string longer = "Quarterly report of the northern branch offices with every appendix and the auditors' notes";
    struct Case {
        std::string document;
        bool cut;
    } cases[] = {{"Quarterly", false}, {longer, true}};
    for (const Case& c : cases) submit("P", c.document);
    form->Show();
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        uit::choose_item(uit::find_control("tamsorel", "joblist"), i);
        auto* label = qobject_cast<QLabel*>(uit::find_control("tamsorel", "infolabel"));
        ASSERT_TRUE(label);
        // Carriage returns are dropped so a split on line feeds gives the eight lines. Line index
        // 3 holds the document name.
        const QStringList lines = QString(label->text()).remove('\r').split('\n');
        ASSERT_EQ(lines.size(), 8) << label->text().toStdString();
        // U+2026 is the horizontal ellipsis that marks a cut name.
        EXPECT_EQ(lines[3].endsWith(QChar(0x2026)), c.cut) << lines[3].toStdString();
        EXPECT_EQ(lines[3].toStdString() == c.document, !c.cut);
        // Whether cut or not, the name line fits the label's content width.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(lines[3]), label->contentsRect().width());
        // The tip carries the whole name only when the line is cut.
        EXPECT_EQ(label->toolTip().toStdString().find(c.document) != std::string::npos, c.cut);
        if (c.cut) uit::screenshot(*form, "tamsorel-long-document");
    }
}

// Each list box of the suite: a click on a line (again on the same line, or
// the arrow keys) runs its Click with that line selected.
TEST_F(MainWindowTest, AClickOnALineOfEachListBoxRunsItsClickWithThatLine) {
    add_printer("P");
    set("printmonitor", "P");
    for (const char* document : {"One", "Two", "Three"}) submit("P", document);
    // Three paper files whose name and comment both equal the paper, giving the letterhead
    // manager's list three lines to match the main window's three jobs.
    const std::string pages = kInstall + "pages\\";
    std::filesystem::create_directories(host(pages));
    for (const char* paper : {"first", "second", "third"}) {
        fileapi::ini_write("PAGE", "name", paper, pages + paper + ".ini");
        fileapi::ini_write("PAGE", "comment", paper, pages + paper + ".ini");
    }
    form->Show();
    auto manager = ui::Form::New<letterh>();
    manager->printername = "P";
    manager->Show();

    // For each list: how to read its selected index, what its Click should show for a line, what
    // it shows now, and how to blank that display so a stale value cannot pass the check.
    struct Box {
        const char* what;
        QWidget* list;
        std::function<int()> index;
        std::function<std::string(int line)> shows;  // what its Click shows for a line
        std::function<std::string()> shown;
        std::function<void()> clear;
    } boxes[] = {
        {"the main window's jobs", uit::find_control(form->window(), "joblist"), [&] { return form->joblist_ListIndex(); },
         [&](int line) { return std::to_string(form->job_ids()[static_cast<size_t>(line)]); },
         [&] { return form->jid_Caption(); }, [&] { form->jid_Caption(""); }},
        {"the letterhead manager's papers", uit::find_control(manager->window(), "papers"),
         [&] { return manager->papers.ListIndex(); }, [&](int line) { return manager->papers.List(line) + ".ini"; },
         [&] {
             // The papers' display is compared only up to the first carriage return, the line that
             // should read the paper's file name.
             const std::string infos = manager->infos.Caption();
             return infos.substr(0, infos.find('\r'));
         },
         [&] { manager->infos.Caption(""); }},
    };
    for (Box& b : boxes) {
        SCOPED_TRACE(b.what);
        auto* list = qobject_cast<QListWidget*>(b.list);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 3);
        // Click on index 2, then index 0, then index 0 again, where the selection does not change
        // but Click must still run. Last comes an arrow key from index 0 to index 1.
        struct Step {
            const char* what;
            std::function<void()> act;
            int line;
        } steps[] = {
            {"click on line 3", [&] { uit::click_line(list, 2); }, 2},
            {"click on line 1", [&] { uit::click_line(list, 0); }, 0},
            {"again on line 1", [&] { uit::click_line(list, 0); }, 0},
            {"arrow down", [&] { QTest::keyClick(list, Qt::Key_Down); }, 1},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            b.clear();
            s.act();
            EXPECT_EQ(b.index(), s.line);
            EXPECT_EQ(b.shown(), b.shows(s.line));
        }
    }
    // The letterhead manager is unloaded here, since TearDown only unloads form.
    manager->Unload();
}

// Closing the main window unloads the windows it opened: the preview or the
// letterhead manager it shows, the preview's composer and save-as dialog.
TEST_F(MainWindowTest, ClosingTheMainWindowUnloadsTheWindowsItOpened) {
    add_printer("P");
    set("printmonitor", "P");
    submit("P", "Quarterly");
    for (const char* command : {"pviewjob", "eletterh"}) {
        SCOPED_TRACE(command);
        // Each pass starts with a new main window, because the pass before unloaded its own.
        form = ui::Form::New<tamsorel>();
        form->Show();
        uit::choose_item(uit::find_control("tamsorel", "joblist"), 0);
        // pviewjob opens the preview, and eletterh opens the letterhead manager.
        const char* child = std::string(command) == "pviewjob" ? "previewit" : "letterh";
        bool shown = false;
        // The posted work runs while the command's window is up. It records that the child window
        // exists, opens the two dialogs, and then unloads with vbAppWindows, which has to take
        // every loaded form down.
        ui::post([&] {
            shown = uit::find_form(child) != nullptr;
            ui::Form::Default<MailForm>().Show();
            ui::Form::Default<pathDialog>().Show();
            form->Unload(ui::vbAppWindows);  // the session ends
        });
        // The menu call returns only once the command's window is gone, so the posted work is what
        // lets it return.
        uit::choose_menu(form->window(), command);  // returns once its window is gone
        EXPECT_TRUE(shown);
        // After its window closes, the command must not load the main window again.
        EXPECT_FALSE(form->Loaded()) << "not loaded again by the command";
        EXPECT_TRUE(ui::Form::loaded_forms().empty());
        // The default dialogs are released so the next pass does not start with leftovers from
        // this one.
        ui::Form::ReleaseDefault<MailForm>();
        ui::Form::ReleaseDefault<pathDialog>();
    }
}

TEST_F(MainWindowTest, PreviewJobOpensThePreviewOfTheSelectedJob) {
    add_printer("P");
    set("printmonitor", "P");
    submit("P", "Quarterly");
    form->Show();
    uit::choose_item(uit::find_control("tamsorel", "joblist"), 0);
    std::string caption, label;
    // The posted check runs while pviewjob_Click waits on the preview. It reads the title, which
    // shows the document name, and the page label "1 von 1", then confirms the preview.
    ui::post([&] {
        QWidget* preview = uit::find_form("previewit");
        ASSERT_NE(preview, nullptr);
        caption = preview->windowTitle().toStdString();
        label = caption_of(uit::find_control(preview, "xvonx"));
        uit::click(uit::find_control(preview, "okbut"));  // handled: the job leaves the queue
    });
    // Once the preview is handled, the job has left the queue, so the list is empty when the call
    // returns.
    form->pviewjob_Click();
    EXPECT_EQ(caption, "Quarterly");
    EXPECT_EQ(label, "1 von 1");
    EXPECT_EQ(uit::find_form("previewit"), nullptr);
    EXPECT_EQ(form->joblist_ListCount(), 0);
}

TEST_F(MainWindowTest, LetterheadCommandsOpenTheLetterheadManager) {
    add_printer("P");
    set("printmonitor", "P");
    submit("P", "Quarterly");
    form->Show();
    // Both commands open the letterhead manager, but only makeletterhead enables its save button.
    // ende closes the manager so the menu call can return.
    for (const char* command : {"eletterh", "makeletterhead"}) {
        SCOPED_TRACE(command);
        // The job is selected again before each command.
        uit::choose_item(uit::find_control("tamsorel", "joblist"), 0);
        bool shown = false, save_enabled = false;
        ui::post([&] {
            QWidget* manager = uit::find_form("letterh");
            ASSERT_NE(manager, nullptr);
            shown = true;
            save_enabled = uit::find_control(manager, "speicher")->isEnabled();
            uit::click(uit::find_control(manager, "ende"));
        });
        uit::choose_menu(form->window(), command);
        EXPECT_TRUE(shown);
        EXPECT_EQ(save_enabled, std::string(command) == "makeletterhead");
        EXPECT_EQ(uit::find_form("letterh"), nullptr);
    }
}

TEST_F(MainWindowTest, RightClickOnTheJobListOpensTheJobMenu) {
    add_printer("P");
    set("printmonitor", "P");
    form->Show();
    auto* list = qobject_cast<QListWidget*>(uit::find_control("tamsorel", "joblist"));
    ASSERT_NE(list, nullptr);
    // The list is still empty here, so a right-click at (20,20) in its viewport opens jobmenu
    // without any job selected.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, QPoint(20, 20));
    ui::DoEvents();
    EXPECT_EQ(form->last_popup(), "jobmenu");
    auto* menu = form->window()->findChild<QMenu*>("jobmenu");
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> entries;
    // A separator is recorded as "-" followed by its text, which the expected list shows as empty.
    // Hidden entries are tagged "(hidden)".
    for (QAction* a : menu->actions())
        entries.push_back(a->isSeparator() ? "-" + a->text().toStdString()  // a separator carries no text
                                           : a->text().toStdString() + (a->isVisible() ? "" : " (hidden)"));
    EXPECT_THAT(entries, ::testing::ElementsAre("Preview Job", "-", "Make PDF", "Make and show PDF", "-",
                                                "Edit Letterhead", "Make Letterhead", "-", "Delete Job",
                                                "View Job (hidden)", "-", "Refresh"));

    // A job submitted after loading appears only once refrlist reloads the list, which then holds
    // that job alone.
    const uint32_t id = submit("P", "Late");
    uit::choose_menu(form->window(), "refrlist");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(form->job_ids()[0], id);
}

}  // namespace
}  // namespace creator_test
