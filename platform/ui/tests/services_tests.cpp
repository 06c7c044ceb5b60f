// The layer's services: answers to boxes and file dialogs, timers on the
// platform clock, window messages, placement.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/testing/machine_test.h"
#include "platform/ui/test_displays.h"
#include "platform/ui/testing.h"
#include "platform/ui/tests/test_forms.h"

namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;
namespace com = platform::com;
using uitest::Sample;
namespace pt = platform::testing;
using ::testing::HasSubstr;
using ::testing::Not;

// SetUp ensures the application for each test, and TearDown pumps whatever the test left queued
// before the machine goes.
class ServicesTest : public platform::testing::MachineTest {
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

TEST_F(ServicesTest, MessageBoxesTakeTheScriptedAnswerElseTheirCancelAnswer) {
    // ScriptedAnswers hands out queued answers in order and records every box and dialog, answered
    // from the script or not.
    uit::ScriptedAnswers answers;
    answers.button(ui::vbYes);
    // The single scripted answer is taken by this first box. The six boxes in the loop find the
    // script empty and take their fallback answer.
    EXPECT_EQ(ui::MsgBox("Delete?", ui::vbYesNo | ui::vbQuestion, "Printer"), ui::vbYes);
    struct Case {
        int buttons;
        int answer;
    };
    // Nothing scripted: Cancel, else No, else OK (Abort for abort/retry/ignore).
    for (Case c : {Case{ui::vbOKOnly, ui::vbOK}, Case{ui::vbOKCancel, ui::vbCancel},
                   Case{ui::vbAbortRetryIgnore, ui::vbAbort}, Case{ui::vbYesNoCancel, ui::vbCancel},
                   Case{ui::vbYesNo, ui::vbNo}, Case{ui::vbRetryCancel, ui::vbCancel}})
        EXPECT_EQ(ui::MsgBox("?", c.buttons | ui::vbExclamation), c.answer) << c.buttons;
    // Seven records: the scripted box plus the six fallback boxes. Record 0 keeps the full buttons
    // value, icon flag included.
    auto r = answers.records();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0].kind, "MsgBox");
    EXPECT_EQ(r[0].prompt, "Delete?");
    EXPECT_EQ(r[0].title, "Printer");
    EXPECT_EQ(r[0].buttons, ui::vbYesNo | ui::vbQuestion);
}

TEST_F(ServicesTest, FileDialogTakesTheScriptedFileElseCancels) {
    uit::ScriptedAnswers answers;
    // Only one file is scripted: the first ShowSave returns it, and the second finds none and
    // cancels with "".
    answers.file("C:\\out\\a.pdf");
    ui::FileDialog d;
    d.filter = "PDF|*.pdf|";
    d.initial_dir = "C:\\out\\";
    d.file_name = "a.pdf";
    EXPECT_EQ(ui::ShowSave(d), "C:\\out\\a.pdf");
    EXPECT_EQ(ui::ShowSave(d), "");
    // Both dialogs are recorded, each with kind "Save" and the filter, folder and name it was
    // given.
    auto r = answers.records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kind, "Save");
    EXPECT_EQ(r[0].filter, "PDF|*.pdf|");
    EXPECT_EQ(r[0].initial_dir, "C:\\out\\");
    EXPECT_EQ(r[0].file_name, "a.pdf");
}

// The file dialog's own window: the machine's drives only, Windows paths
// only; a name that cannot be saved to gives a message and the dialog stays
// open; what it returns is a Windows path on one of those drives.
TEST_F(ServicesTest, FileDialogShowsTheMachinesDrivesAndReturnsWindowsPaths) {
    // host gives the host path behind a Windows path on the machine. C:\Out holds Sub, a.pdf and
    // b.txt, and D:\Archive makes D: a second drive.
    std::filesystem::create_directories(host("C:\\Out\\Sub\\"));
    std::filesystem::create_directories(host("D:\\Archive\\"));
    ASSERT_TRUE(platform::files::write_all_atomic("C:\\Out\\a.pdf", "%PDF"));
    ASSERT_TRUE(platform::files::write_all_atomic("C:\\Out\\b.txt", "text"));
    uit::ScriptedAnswers answers;
    // Makes the next dialog open its real window instead of taking a scripted answer; the window
    // is driven by the posted task.
    answers.show_file_dialog();
    std::vector<std::string> drives, lines;
    std::string folder, shown_place;
    int messages_before_save = -1;
    // Runs while ShowSave's dialog is open. The dialog is found as the visible top-level widget
    // named nuvexa.FileDialog.
    ui::post([&] {
        QWidget* dlg = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "nuvexa.FileDialog") dlg = w;
        ASSERT_TRUE(dlg);
        auto* combo = dlg->findChild<QComboBox*>("places");
        for (int i = 0; i < combo->count(); ++i) drives.push_back(combo->itemText(i).toStdString());
        shown_place = combo->currentText().toStdString();
        folder = dlg->findChild<QLabel*>("folder")->text().toStdString();
        auto* list = dlg->findChild<QListWidget*>("files");
        // The PDF filter leaves out b.txt. The folder Sub is still listed.
        for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
        uit::screenshot(dlg, "file-dialog");
        auto* name = dlg->findChild<QLineEdit*>("name");
        // A host path, a drive the machine lacks, a climb above the root.
        for (const char* bad : {"/root/host.pdf", "Z:\\x.pdf", "..\\..\\..\\nowhere\\x.pdf"}) {
            name->clear();
            uit::type_text(name, bad);
            // Return submits each name. Each refusal shows a box and the dialog stays open for the
            // next.
            uit::press_key(name, Qt::Key_Return);
        }
        // Records at this point: the dialog itself plus one box per refused name, so 1 + 3 = 4.
        messages_before_save = static_cast<int>(answers.records().size());
        name->clear();
        uit::type_text(name, "report");
        uit::click(dlg->findChild<QPushButton*>("ok"));
    });
    ui::FileDialog d;
    d.filter = "PDF|*.pdf|";
    d.initial_dir = "C:\\Out\\";
    d.default_ext = "pdf";
    EXPECT_EQ(ui::ShowSave(d), "C:\\Out\\report.pdf");
    // The drives, and the way down to the folder listed, which the box shows.
    EXPECT_EQ(drives, (std::vector<std::string>{"C:\\", "Out", "D:\\"}));
    EXPECT_EQ(shown_place, "Out");
    EXPECT_EQ(folder, "C:\\Out\\");
    EXPECT_EQ(lines, (std::vector<std::string>{"Sub", "a.pdf"}));
    const auto r = answers.records();
    ASSERT_EQ(messages_before_save, 4) << "the dialog and a message for each refused name";
    // r[0] is the dialog. r[1] to r[3] are the refusal boxes, in the order the names were typed.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(r[i].kind, "MsgBox") << i;
    // A rooted name is a place on the drive shown, never the host's.
    EXPECT_NE(r[1].prompt.find("C:\\root\\host.pdf"), std::string::npos) << r[1].prompt;
}

// A dialog opened in German speaks German: its title, labels and buttons,
// and the boxes it asks in, whose buttons are German too.
TEST_F(ServicesTest, AGermanFileDialogAndItsBoxesSpeakGerman) {
    // One file already exists, so typing its name makes the dialog ask before replacing it.
    std::filesystem::create_directories(host("C:\\Out\\"));
    ASSERT_TRUE(platform::files::write_all_atomic("C:\\Out\\a.pdf", "%PDF"));
    uit::ScriptedAnswers answers;
    answers.show_file_dialog();
    std::vector<std::string> texts;
    ui::post([&] {
        QWidget* dlg = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "nuvexa.FileDialog") dlg = w;
        ASSERT_TRUE(dlg);
        texts.push_back(dlg->windowTitle().toStdString());
        for (QLabel* l : dlg->findChildren<QLabel*>())
            if (l->objectName().isEmpty()) texts.push_back(l->text().toStdString());
        for (const char* b : {"ok", "cancel"}) texts.push_back(dlg->findChild<QPushButton*>(b)->text().toStdString());
        uit::screenshot(dlg, "file-dialog-german");
        auto* name = dlg->findChild<QLineEdit*>("name");
        uit::type_text(name, "a.pdf");  // there already: the box asks, its cancel answer (No) keeps the dialog
        uit::press_key(name, Qt::Key_Return);
        uit::click(dlg->findChild<QPushButton*>("cancel"));
    });
    ui::FileDialog d;
    d.initial_dir = "C:\\Out\\";
    d.language = ui::Language::German;
    // The task ends by clicking cancel, so ShowSave returns "".
    EXPECT_EQ(ui::ShowSave(d), "");
    EXPECT_EQ(texts, (std::vector<std::string>{"Speichern unter", "Speichern in:", "Dateiname:", "Dateityp:",
                                               "&Speichern", "Abbrechen"}));
    const auto r = answers.records();
    // Two records: the dialog and the replace question. The question carries the German prompt and
    // the German language.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].prompt, "C:\\Out\\a.pdf ist bereits vorhanden.\nMöchten Sie die Datei ersetzen?");
    EXPECT_EQ(r[1].language, ui::Language::German);
}

// A link inside a drive may lead anywhere on the host: the dialog lists
// none, and refuses a path that leads off the drive through one, typed or
// as the folder to start in.
TEST_F(ServicesTest, FileDialogNeitherListsNorFollowsLinksOffTheDrive) {
    namespace fs = std::filesystem;
    fs::create_directories(host("C:\\Out\\Sub\\"));
    // A sibling of the machine folder: a place on the host that no drive of the machine leads to.
    const fs::path outside = machine_folder().parent_path() / (machine_folder().filename().string() + "-host");
    fs::create_directories(outside);
    ASSERT_TRUE(platform::files::write_all_atomic("C:\\Out\\a.pdf", "%PDF"));
    {
        std::ofstream(outside / "secret.pdf") << "%PDF";
    }
    // Three links: a folder link and a file link that both leave the drive, and Inner, a folder
    // link that stays on it and points at Sub.
    fs::create_directory_symlink(outside, host("C:\\Out\\") / "HostLink");
    fs::create_symlink(outside / "secret.pdf", host("C:\\Out\\") / "secret.pdf");
    fs::create_directory_symlink(host("C:\\Out\\Sub\\"), host("C:\\Out\\") / "Inner");
    uit::ScriptedAnswers answers;
    // Returns the visible file dialog, or null when none is shown.
    auto shown_dialog = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "nuvexa.FileDialog") return w;
        return static_cast<QWidget*>(nullptr);
    };
    // Asked to start in the linked folder: it starts elsewhere.
    std::string start;
    answers.show_file_dialog();
    ui::post([&] {
        QWidget* dlg = shown_dialog();
        ASSERT_TRUE(dlg);
        start = dlg->findChild<QLabel*>("folder")->text().toStdString();
        uit::click(dlg->findChild<QPushButton*>("cancel"));
    });
    ui::FileDialog d;
    d.initial_dir = "C:\\Out\\HostLink\\";
    EXPECT_EQ(ui::ShowOpen(d), "");
    // The start folder must neither pass through HostLink nor lie off drive C:.
    EXPECT_EQ(start.find("HostLink"), std::string::npos) << start;
    EXPECT_EQ(start.rfind("C:\\", 0), 0u) << start;

    std::vector<std::string> lines, folders;
    answers.show_file_dialog();
    ui::post([&] {
        QWidget* dlg = shown_dialog();
        ASSERT_TRUE(dlg);
        auto* list = dlg->findChild<QListWidget*>("files");
        for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
        auto* name = dlg->findChild<QLineEdit*>("name");
        auto* folder = dlg->findChild<QLabel*>("folder");
        // Typed in turn: the link's name, a full path through it, and the file link's name. After
        // each, the folder label must still read C:\Out\.
        for (const char* typed : {"HostLink", "C:\\Out\\HostLink\\secret.pdf", "secret.pdf"}) {
            name->clear();
            uit::type_text(name, typed);
            uit::press_key(name, Qt::Key_Return);
            folders.push_back(folder->text().toStdString());
        }
        uit::click(dlg->findChild<QPushButton*>("cancel"));
    });
    d.initial_dir = "C:\\Out\\";
    EXPECT_EQ(ui::ShowOpen(d), "");
    // Neither outward link is listed, and Inner is not listed either: only Sub and a.pdf.
    EXPECT_EQ(lines, (std::vector<std::string>{"Sub", "a.pdf"}));
    EXPECT_EQ(folders, std::vector<std::string>(3, "C:\\Out\\"));
    int refused = 0;
    // Counts the boxes whose prompt says "not valid": one for each of the three typed names.
    for (const auto& r : answers.records()) refused += r.kind == "MsgBox" && r.prompt.find("not valid") != std::string::npos;
    EXPECT_EQ(refused, 3);
    // outside lies beside the machine folder, not in it, so the test removes it itself.
    fs::remove_all(outside);
}

TEST_F(ServicesTest, ACOMLibraryIsAnsweredByTheProcessHook) {
    std::string error;
    // The library is the built uiprobe.dll. Its Box calls MsgBox and ShowSave through its own copy
    // of the window layer, yet the answers scripted in this process must reach it.
    ASSERT_EQ(com::register_library(platform::testing::built_binary("uiprobe.dll").string(), &error), com::S_OK)
        << error;
    auto box = com::create_object("uiprobe.box");
    ASSERT_TRUE(box);
    uit::ScriptedAnswers answers;
    answers.button(ui::vbRetry);
    answers.file("C:\\x\\y.pdf");
    // ask passes the title "Probe" and takes the scripted vbRetry; save then takes the scripted
    // file.
    EXPECT_EQ(box.call("ask", {std::string("From the library"), int32_t{ui::vbRetryCancel}}).value, com::Variant(int32_t{ui::vbRetry}));
    EXPECT_EQ(box.call("save", {std::string("PDF|*.pdf|"), std::string("C:\\x\\")}).value.str(), "C:\\x\\y.pdf");
    auto r = answers.records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].prompt, "From the library");
    EXPECT_EQ(r[0].title, "Probe");
    EXPECT_EQ(r[1].initial_dir, "C:\\x\\");
}

// A child with no display and no platform asked for (a service), or with a
// display named that no server answers to (the process would be aborted if
// Qt tried it), or one that accepts the connection and never answers (Qt
// would wait for ever), runs without a display: nothing waits, it ends of
// itself. The same child started as a window program ends at once instead,
// exit code 1, naming the display.
TEST_F(ServicesTest, WithoutADisplayNothingWaitsForAnAnswer) {
    // absent_display names a display nothing accepts connections on. Each SilentDisplay accepts
    // connections but never replies: over local X, over TCP and over Wayland.
    const std::string absent = uit::absent_display();
    uit::SilentDisplay silent, silent_tcp(uit::SilentDisplay::Over::Tcp),
        silent_wayland(uit::SilentDisplay::Over::Wayland);
    for (const auto* d : {&silent, &silent_tcp, &silent_wayland}) ASSERT_TRUE(d->ok()) << d->failure();
    // An unset entry removes that variable for the child.
    const std::optional<std::string> unset;
    const struct Case {
        const char* what;
        std::optional<std::string> platform, display, wayland;
        std::string told;  // the display named as not answering, and why ("" none)
    } cases[] = {
        {"nothing named", unset, unset, unset, ""},
        {"an X display that is not there", unset, absent, unset,
         "DISPLAY=" + absent + ": no X server accepts a connection there"},
        {"X asked for, its display not there", "xcb", absent, unset, "DISPLAY=" + absent + ": no X server"},
        {"X asked for, no display named", "xcb", unset, unset, "DISPLAY is not set"},
        {"an X display that never answers", unset, silent.name(), unset,
         "DISPLAY=" + silent.name() + ": no answer within 3 seconds"},
        {"an X display over TCP that never answers", unset, silent_tcp.name(), unset,
         "DISPLAY=" + silent_tcp.name() + ": no answer within 3 seconds"},
        {"a Wayland display that never answers", unset, unset, silent_wayland.name(),
         "WAYLAND_DISPLAY=" + silent_wayland.name() + ": no answer within 3 seconds"},
    };
    // Every child at once: each that is asked waits its bounded time.
    struct Started {
        // Each case launches the probe twice: unattended with no argument, and with "window",
        // which makes it call ensure_window_application first.
        const Case* c;
        std::unique_ptr<pt::BackgroundProgram> unattended, window;
    };
    std::vector<Started> started;
    // A guard against waiting for ever, not a measure of time: one minute
    // for them all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const Case& c : cases) {
        // The environment applies only while the two children start. XDG_SESSION_TYPE is removed
        // in every case.
        pt::ScopedEnvironment env({{"QT_QPA_PLATFORM", c.platform},
                                   {"DISPLAY", c.display},
                                   {"WAYLAND_DISPLAY", c.wayland},
                                   {"XDG_SESSION_TYPE", unset}});
        const auto probe = pt::built_binary("ui_nodisplay_probe");
        // All children start before any is waited for, so their bounded waits overlap within the
        // shared deadline.
        started.push_back({&c, std::make_unique<pt::BackgroundProgram>(probe, std::vector<std::string>{}),
                           std::make_unique<pt::BackgroundProgram>(probe, std::vector<std::string>{"window"})});
    }
    for (const Started& s : started) {
        const Case& c = *s.c;
        SCOPED_TRACE(c.what);
        // The unattended child exits 0 with the fallback answers: 2, 7 and 1 are vbCancel, vbNo
        // and vbOK. The save is empty, and the modal form is not loaded after Show returns.
        EXPECT_EQ(s.unattended->wait_until(deadline), 0) << s.unattended->output();
        const std::string out = s.unattended->output();
        EXPECT_THAT(out, HasSubstr("msgbox 2\n"));
        EXPECT_THAT(out, HasSubstr("yesno 7\n"));
        EXPECT_THAT(out, HasSubstr("ok 1\n"));
        EXPECT_THAT(out, HasSubstr("save []\n"));
        EXPECT_THAT(out, HasSubstr("modal loaded 0\n"));
        EXPECT_THAT(out, HasSubstr("no display 1\n"));
        EXPECT_THAT(out, HasSubstr("nobody answers: the message \"Continue?\""));
        // With nothing named there is no "no display answers" line. Otherwise the line names the
        // variable and the reason given in the case.
        if (c.told.empty())
            EXPECT_THAT(out, Not(HasSubstr("no display answers"))) << out;
        else
            EXPECT_THAT(out, HasSubstr("no display answers (" + c.told)) << out;

        // The window child ends with code 1 before its first MsgBox, so no "msgbox" line appears.
        // Its message is "no display is named" or the same reason as above.
        EXPECT_EQ(s.window->wait_until(deadline), 1) << s.window->output();
        const std::string window_out = s.window->output();
        EXPECT_THAT(window_out, HasSubstr("ui_nodisplay_probe: the window cannot be shown: " +
                                          (c.told.empty() ? "no display is named" : "no display answers (" + c.told)));
        EXPECT_THAT(window_out, Not(HasSubstr("msgbox")));
    }
}

TEST_F(ServicesTest, TimersTickOnTheFakeClock) {
    // The interval is in milliseconds of the fake clock. Advancing 15000 fires the timer at start
    // + 5000, + 10000 and + 15000.
    Sample f;
    f.Timer1.Interval(5000);
    f.Timer1.Enabled(true);
    std::vector<uint64_t> ticks;
    f.Timer1.on_timer = [&] { ticks.push_back(platform::core::clock().tick_ms()); };
    uint64_t start = platform::core::clock().tick_ms();
    fake_clock.advance(15000);
    EXPECT_EQ(ticks, (std::vector<uint64_t>{start + 5000, start + 10000, start + 15000}));

    // Disabled, never; enabled again, it counts from then.
    f.Timer1.Enabled(false);
    // 20000 milliseconds pass while disabled and nothing fires.
    fake_clock.advance(20000);
    EXPECT_EQ(ticks.size(), 3u);
    f.Timer1.Enabled(true);
    // Re-enabled at time T, the first tick is due at T + 5000: 4999 fires nothing, and one more
    // millisecond fires it.
    fake_clock.advance(4999);
    EXPECT_EQ(ticks.size(), 3u);
    fake_clock.advance(1);
    EXPECT_EQ(ticks.size(), 4u);

    // Sleeping lets no message through; DoEvents afterwards does.
    fake_clock.sleep_ms(6000);
    EXPECT_EQ(ticks.size(), 4u);
    ui::DoEvents();
    EXPECT_EQ(ticks.size(), 5u);

    // Unloading stops it.
    f.Unload();
    // After Unload, 20000 more milliseconds give no tick.
    fake_clock.advance(20000);
    EXPECT_EQ(ticks.size(), 5u);
}

TEST_F(ServicesTest, AHandlerThatStopsItsTimerStopsIt) {
    Sample f;
    f.Timer1.Interval(1000);
    f.Timer1.Enabled(true);
    int runs = 0;
    // The handler disables its own timer. Ten intervals then pass, yet it runs only once.
    f.Timer1.on_timer = [&] {
        ++runs;
        f.Timer1.Enabled(false);
    };
    fake_clock.advance(10000);
    EXPECT_EQ(runs, 1);
}

TEST_F(ServicesTest, BroadcastReachesEveryLoadedForm) {
    // a is shown, b is loaded but hidden, and c is loaded then unloaded. The broadcast must reach
    // a and b, shown or not, and skip c.
    Sample a, b, c;
    a.Show();
    b.Load();
    c.Load();
    c.Unload();
    uintptr_t result = 0;
    // A nonzero return means success. result receives the handler's value, the same 7 that
    // SendMessage returns below.
    EXPECT_NE(ui::SendMessageTimeout(ui::HWND_BROADCAST, ui::WM_WININICHANGE, 0, 0, ui::SMTO_NORMAL, 1000, &result), 0);
    EXPECT_EQ(a.messages, 1);
    EXPECT_EQ(b.messages, 1);
    EXPECT_EQ(c.messages, 0);
    EXPECT_EQ(a.last_message, 26u);
    EXPECT_EQ(result, 7u);
    // One window by its handle; an unknown handle fails.
    EXPECT_EQ(ui::SendMessage(a.hWnd(), 42, 0, 0), 7);
    EXPECT_EQ(a.messages, 2);
    // 0x7777 is a handle no form has, so the call returns 0.
    EXPECT_EQ(ui::SendMessageTimeout(0x7777, 42, 0, 0, 0, 0, nullptr), 0);
}

TEST_F(ServicesTest, SetWindowPosPlacesAndIsRecorded) {
    Sample f;
    uint32_t h = f.hWnd();
    // SWP_SHOWWINDOW also shows the form, which was never shown.
    EXPECT_TRUE(ui::SetWindowPos(h, ui::HWND_TOPMOST, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE | ui::SWP_SHOWWINDOW));
    EXPECT_TRUE(f.Visible());
    EXPECT_TRUE(f.TopMost());
    // last_window_pos keeps the insert_after and flags of the last SetWindowPos call for a handle.
    auto p = ui::last_window_pos(h);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->insert_after, ui::HWND_TOPMOST);
    EXPECT_EQ(p->flags, ui::SWP_NOMOVE | ui::SWP_NOSIZE | ui::SWP_SHOWWINDOW);
    EXPECT_TRUE(ui::SetWindowPos(h, ui::HWND_NOTOPMOST, 30, 40, 200, 150, 0));
    EXPECT_FALSE(f.TopMost());
    EXPECT_EQ(f.Width(), 200);
    ui::RECT r;
    EXPECT_TRUE(ui::GetWindowRect(h, &r));
    // The rectangle is checked as at least 200 wide, not exactly 200.
    EXPECT_EQ(r.right - r.left >= 200, true);
    // A handle no form has makes both calls fail.
    EXPECT_FALSE(ui::SetWindowPos(0x7777, ui::HWND_BOTTOM, 0, 0, 0, 0, 0));
    EXPECT_FALSE(ui::GetWindowRect(0x7777, &r));
}

// The topmost band: only HWND_TOPMOST puts a window in; HWND_NOTOPMOST and
// HWND_BOTTOM take it out; HWND_TOP and SWP_NOZORDER keep its band. A shown
// window stays shown through every change.
TEST_F(ServicesTest, SetWindowPosKeepsTheTopmostBandAsTheSystemDoes) {
    // Each case gives the band before, the insert_after value, extra flags and the band expected
    // after. With SWP_NOZORDER, HWND_BOTTOM is ignored and the window stays topmost.
    struct Case {
        bool topmost_before;
        intptr_t insert_after;
        uint32_t flags;
        bool topmost_after;
    } cases[] = {
        {false, ui::HWND_TOPMOST, 0, true},           {true, ui::HWND_BOTTOM, 0, false},
        {false, ui::HWND_BOTTOM, 0, false},           {true, ui::HWND_NOTOPMOST, 0, false},
        {true, ui::HWND_TOP, 0, true},                {false, ui::HWND_TOP, 0, false},
        {true, ui::HWND_BOTTOM, ui::SWP_NOZORDER, true},
    };
    for (const Case& c : cases) {
        Sample f;
        f.Show();
        f.TopMost(c.topmost_before);
        // NOMOVE and NOSIZE are always added, so only the z-order and the band change.
        EXPECT_TRUE(ui::SetWindowPos(f.hWnd(), c.insert_after, 0, 0, 0, 0, c.flags | ui::SWP_NOMOVE | ui::SWP_NOSIZE));
        EXPECT_EQ(f.TopMost(), c.topmost_after) << c.insert_after << " from " << c.topmost_before;
        EXPECT_TRUE(f.Visible()) << c.insert_after;
        f.Unload();
    }
}

TEST_F(ServicesTest, MousePointerOfTheScreenAndOfAControl) {
    // Screen pointer 11 reads back as 11, and 0 resets it. On a control, 11 shows as Qt's wait
    // cursor, as the last check confirms.
    ui::set_screen_mouse_pointer(11);
    EXPECT_EQ(ui::screen_mouse_pointer(), 11);
    ui::set_screen_mouse_pointer(0);
    EXPECT_EQ(ui::screen_mouse_pointer(), 0);
    Sample f;
    f.Command1.MousePointer(11);
    EXPECT_EQ(f.Command1.MousePointer(), 11);
    EXPECT_EQ(uit::find_control(f.window(), "Command1")->cursor().shape(), Qt::WaitCursor);
}

TEST_F(ServicesTest, NumberFormatCanBePinned) {
    ui::set_decimal_separator(",");
    ui::set_group_separator(".");
    EXPECT_EQ(ui::decimal_separator(), ",");
    EXPECT_EQ(ui::group_separator(), ".");
    // Pinning to an empty string unpins the separator. The values then read back must be non-empty
    // and differ from each other.
    ui::set_decimal_separator("");
    ui::set_group_separator("");
    EXPECT_FALSE(ui::decimal_separator().empty());
    EXPECT_NE(ui::group_separator(), ui::decimal_separator());
}

TEST_F(ServicesTest, ScreenshotOfAForm) {
    Sample f;
    f.Show();
    auto png = machine_folder() / "shot.png";
    // A file of over 100 bytes shows an image was written, not just an empty file.
    EXPECT_TRUE(ui::save_screenshot(f.window(), png.string()));
    EXPECT_GT(std::filesystem::file_size(png), 100u);
    uit::screenshot(f, "sample");  // kept when NUVEXA_SCREENSHOTS names a folder
}

}  // namespace
