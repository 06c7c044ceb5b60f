// The preview window: pages, layout, papers and the queue watch, offscreen.
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "creator/preview/MailForm.h"
#include "creator/tests/preview_fixture.h"
#include "platform/gdi/tests/damaged_emf.h"

namespace preview_tests {
namespace {

using PreviewWindowTest = PreviewTest;

// QTest::mouseClick sends both press and release at (5,5) with no modifiers, so the label sees a
// completed click.
void mouse_up(QWidget* w, Qt::MouseButton b) { QTest::mouseClick(w, b, Qt::NoModifier, QPoint(5, 5)); }

TEST_F(PreviewWindowTest, PagesTurnByClicksOnTheLabel) {
    const uint32_t job = print_job(3);
    auto p = open_preview(job);
    EXPECT_EQ(p->Caption(), "Invoice 12");
    EXPECT_EQ(p->xvonx.Caption(), "1 von 3");
    QWidget* label = uit::find_control(p->window(), "xvonx");
    std::vector<std::string> seen;
    // Left clicks step forward and wrap from the last page to the first: 1 → 2 → 3 → 1.
    for (int i = 0; i < 3; ++i) {
        mouse_up(label, Qt::LeftButton);
        seen.push_back(p->xvonx.Caption());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2 von 3", "3 von 3", "1 von 3"}));
    // A right click steps back, and from page 1 it wraps to page 3. page_index is zero-based, so
    // page 3 reads as 2.
    mouse_up(label, Qt::RightButton);
    EXPECT_EQ(p->xvonx.Caption(), "3 von 3");
    EXPECT_EQ(p->page_index(), 2);
    // Layout of the page display.
    EXPECT_EQ(p->jobimage.Left(), 16);
    EXPECT_EQ(p->jobimage.Top(), 16);
    EXPECT_EQ(p->jobimage.Width(), 341);
    EXPECT_EQ(p->jobimage.Height(), 482);
    EXPECT_EQ(p->xvonx.Top(), 16 + 482 + 10);
    // The four action buttons share the left edge 373.
    for (auto* b : {&p->speicher, &p->drucke, &p->viewit, &p->maile}) EXPECT_EQ(b->Left(), 373);
    // The OK button's bottom lines up with the image's bottom (498), and its right edge is at 373
    // + 241 = 614.
    EXPECT_EQ(p->okbut.Top() + p->okbut.Height(), 16 + 482);
    EXPECT_EQ(p->okbut.Left() + p->okbut.Width(), 373 + 241);
    // The job's page measures 21000 by 29700 in the units pagewidth and pageheight report.
    EXPECT_EQ(p->pagewidth(), 21000);
    EXPECT_EQ(p->pageheight(), 29700);
    p->Unload();
}

// Tab runs through the preview, its save-as dialog and its mail composer in
// their keyboard orders, back to the first control.
TEST_F(PreviewWindowTest, TabFollowsTheKeyboardOrderOfThePreviewAndItsDialogs) {
    // The preview is shown before the two default dialogs, so all three windows exist when their
    // tab orders are walked.
    auto p = open_preview(print_job(1));
    p->Show();
    ui::Form::Default<pathDialog>().Show();
    ui::Form::Default<MailForm>().Show();
    const struct {
        const char* form;
        std::vector<std::string> order;
    } windows[] = {
        {"previewit", {"viewit", "drucke", "speicher", "maile", "makecover", "settings", "okbut", "papers", "viewit"}},
        {"pathDialog", {"OKButton", "pdfpath", "browse", "OKButton"}},
        {"MailForm", {"from", "mto", "subject", "body", "OKButton", "from"}},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.form);
        QWidget* first = uit::find_control(w.form, w.order[0]);
        ASSERT_NE(first, nullptr);
        // tab_through takes size-1 steps from the first control; the last expected name repeats
        // the first, which checks that the order wraps around.
        EXPECT_EQ(uit::tab_through(first, static_cast<int>(w.order.size()) - 1), w.order);
    }
    // Releasing the default instances keeps later tests from reusing these dialogs.
    ui::Form::ReleaseDefault<pathDialog>();
    ui::Form::ReleaseDefault<MailForm>();
    p->Unload();
}

TEST_F(PreviewWindowTest, SinglePagesMissingPrintersAndTheDefaultSpoolFolder) {
    // One page: clicks change nothing.
    const uint32_t one = print_job(1);
    auto p = open_preview(one);
    EXPECT_EQ(p->xvonx.Caption(), "1 von 1");
    QWidget* label = uit::find_control(p->window(), "xvonx");
    mouse_up(label, Qt::LeftButton);
    mouse_up(label, Qt::RightButton);
    EXPECT_EQ(p->xvonx.Caption(), "1 von 1");
    p->Unload();

    // No printer name: the design label, in English too.
    set("language", "1");
    // The preview is built by hand instead of through open_preview: JobId is set, hWnd() is
    // called, then load_emf() loads the pages, and no printer name is given.
    auto q = ui::Form::New<previewit>();
    q->JobId = static_cast<int32_t>(one);
    q->hWnd();
    q->load_emf();
    // Under language "1" the counter keeps "von", while the frame and the cover button use the
    // English design labels.
    EXPECT_EQ(q->xvonx.Caption(), "1 von 1");
    EXPECT_EQ(q->Frame1.Caption(), "Letterhead");
    EXPECT_EQ(q->makecover.Caption(), "Take current Print as Letterhead");
    q->Unload();

    // The job's file only in the default spool folder (the printer's own
    // folder, named without a trailing '\', holds none): it is shown.
    const uint32_t two = print_job(2);
    // The job's spool file lies in the default spool folder.
    ASSERT_TRUE(exists("C:\\Windows\\System32\\spool\\PRINTERS\\" + fileapi::spool_file_name(two)));
    const std::string folder = "C:\\Spool\\Own";
    // The printer's own SpoolDirectory points at an empty folder written without a trailing
    // backslash; the preview must still find the file in the default folder.
    ASSERT_TRUE(regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\printer\\" + kPrinter + "\\SpoolDirectory", folder));
    std::filesystem::create_directories(host(folder));
    auto r = open_preview(two);
    // The counter reads "of" because language is still "1" from the case above.
    EXPECT_EQ(r->xvonx.Caption(), "1 of 2");
    r->Unload();
}

// A page the drawing stops on (a state saved beyond the 100,000 a play
// keeps, restored) is not shown in part: the white sheet says that it
// cannot be shown whole and why, in the window's language, and the debug
// log has the cause. Turning to a page drawn whole shows it, and the sheet
// says nothing.
TEST_F(PreviewWindowTest, APageThatCannotBeDrawnWholeIsToldNotShownInPart) {
    // Page 1 draws normally; page 2 saves more states than a play keeps, so its drawing stops
    // partway.
    const uint32_t job = print_pages({platform::gdi::demo_page(1, 2), platform::gdi::testing::saved_states_page()});
    // Per language: the counter text expected on page 2, and the start and end of the message. The
    // record count between the two parts is not checked.
    const struct {
        const char* language;
        const char* second;
        std::string starts, ends;
    } windows[] = {
        {"0", "2 von 2", "Diese Seite kann nicht vollständig angezeigt werden: das Zeichnen brach nach ",
         " Datensätzen ab: mehr als 100000 gespeicherte Zustände."},
        {"1", "2 of 2", "This page cannot be shown whole: playing stopped after ",
         " records: more than 100000 saved states."},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.language);
        set("language", w.language);
        auto p = open_preview(job);
        p->Show();
        ui::DoEvents();
        QWidget* label = uit::find_control(p->window(), "xvonx");
        auto* image = qobject_cast<QLabel*>(uit::find_control(p->window(), "jobimage"));
        auto* sheet = qobject_cast<QLabel*>(uit::find_control(p->window(), "Label1"));
        ASSERT_TRUE(label && image && sheet);
        // On page 1 the image is drawn and the sheet's caption is empty.
        EXPECT_FALSE(image->pixmap().isNull());
        EXPECT_EQ(p->Label1.Caption(), "");

        mouse_up(label, Qt::LeftButton);
        ui::DoEvents();
        EXPECT_EQ(p->xvonx.Caption(), w.second);
        // A null pixmap shows that nothing of page 2 was drawn at all, not even part of it.
        EXPECT_TRUE(image->pixmap().isNull());
        const std::string told = p->Label1.Caption();
        // rfind with position 0 matches only at the start, so this is a prefix check.
        EXPECT_EQ(told.rfind(w.starts, 0), 0u) << told;
        // The size test makes sure some text (the record count) sits between the prefix and this
        // suffix.
        EXPECT_TRUE(told.size() > w.ends.size() && told.compare(told.size() - w.ends.size(), w.ends.size(), w.ends) == 0)
            << told;
        EXPECT_TRUE(sheet->isVisible());
        // The message sheet covers exactly the area of the page image.
        EXPECT_EQ(sheet->geometry(), image->geometry());
        EXPECT_EQ(p->pagewidth(), 21000);  // its size is known all the same
        uit::screenshot(*p, std::string("previewit-not-whole-") + (w.language[0] == '1' ? "en" : "de"));

        mouse_up(label, Qt::LeftButton);
        ui::DoEvents();
        // Only the first character is compared, because the rest of the counter text depends on
        // the language.
        EXPECT_EQ(p->xvonx.Caption().substr(0, 1), "1");
        EXPECT_FALSE(image->pixmap().isNull());
        EXPECT_EQ(p->Label1.Caption(), "");
        p->Unload();
    }
    // Both parts must appear on the same log line; a match split across two lines does not count.
    bool logged = false;
    for (const std::string& line : log_lines())
        logged = logged || (line.find("preview: page 2 cannot be shown whole: playing stopped after ") != std::string::npos &&
                            line.find("records: more than 100000 saved states") != std::string::npos);
    EXPECT_TRUE(logged);
}

// Only the two papers of size 9 that carry an ininame are listed. The size 1 paper, the ".INI"
// file without an ininame and the stray file are left out.
TEST_F(PreviewWindowTest, PaperListOffersThePapersOfTheJobsSize) {
    write_paper("20260101100000.ini", {{"papersize", "9"}, {"comment", "Briefkopf"}, {"ininame", kInstall + "pages\\20260101100000.ini"},
                                       {"emfname", kInstall + "pages\\20260101100000.nvx"}},
                "Briefkopf GmbH");
    write_paper("20260101100001.ini", {{"papersize", "1"}, {"comment", "Letter paper"}});
    write_paper("20260101100002.ini", {{"papersize", "9"}, {"comment", "Entwurf"}, {"ininame", kInstall + "pages\\20260101100002.ini"}});
    write_paper("20260101100003.INI", {{"papersize", "9"}, {"comment", "Upper"}});
    write_paper("0stray.ini", {{"IconFile", "x.ico"}});  // listed first, no paper size: skipped
    set("watermark", "ENTWURF");
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    std::vector<std::string> items;
    for (int i = 0; i < p->papers.ListCount(); ++i) items.push_back(p->papers.List(i));
    // The listed papers keep the order of their files, and "(kein)" comes last.
    EXPECT_EQ(items, (std::vector<std::string>{"Briefkopf", "Entwurf", "(kein)"}));
    // The stored "ENTWURF" matches "Entwurf" ignoring case. Loading selects that entry and
    // rewrites the stored value in the list's spelling.
    EXPECT_EQ(p->papers.ListIndex(), 1);
    EXPECT_EQ(p->papers.Text(), "Entwurf");
    EXPECT_EQ(regi::reg_read(kSettings + "watermark"), "Entwurf");
    // forcewatermark takes the ininame of the selected paper.
    EXPECT_EQ(p->forcewatermark, kInstall + "pages\\20260101100002.ini");

    // The user chooses the paper with an image, then none.
    uit::choose_item(uit::find_control(p->window(), "papers"), 0);
    EXPECT_EQ(regi::reg_read(kSettings + "watermark"), "Briefkopf");
    uit::screenshot(*p, "previewit-paper-de");
    // Choosing the no-paper entry stores an empty watermark and clears forcewatermark.
    uit::choose_item(uit::find_control(p->window(), "papers"), 2);
    EXPECT_EQ(regi::reg_read(kSettings + "watermark"), "");
    EXPECT_EQ(p->forcewatermark, "");
    p->Unload();

    // No paper matches: nothing selected, the no-paper text shows (English).
    set("language", "1");
    set("watermark", "Other");
    auto q = open_preview(job);
    // Either the no-paper entry or no selection at all is accepted; both show the English "none".
    EXPECT_EQ(q->papers.ListIndex() == 2 || q->papers.ListIndex() == -1, true);
    EXPECT_EQ(q->papers.Text(), "none");
    // A stored name that matches no listed paper is kept as it is, not overwritten.
    EXPECT_EQ(regi::reg_read(kSettings + "watermark"), "Other");
    q->Unload();
}

TEST_F(PreviewWindowTest, ScreenshotsOfAThreePageJobWithAPaper) {
    write_paper("20260101100000.ini", {{"papersize", "9"}, {"comment", "Briefkopf"}, {"ininame", kInstall + "pages\\20260101100000.ini"},
                                       {"emfname", kInstall + "pages\\20260101100000.nvx"}},
                "Nuvexa Handels GmbH - Briefkopf");
    set("watermark", "Briefkopf");
    const uint32_t job = print_job(3);
    for (const char* lang : {"0", "1"}) {
        set("language", lang);
        auto p = open_preview(job);
        p->Show();
        ui::DoEvents();
        // centred_dialog_fault returns an empty string when it finds no fault in the window's
        // placement.
        EXPECT_EQ(uit::centred_dialog_fault(p->window()), "");
        uit::screenshot(*p, std::string("previewit-") + (lang[0] == '1' ? "en" : "de"));
        p->Unload();
    }
    // The save dialog is captured with a full path already in its box.
    auto& d = ui::Form::Default<pathDialog>();
    d.pdfpath.Text("C:\\Users\\alice\\Documents\\Invoice 12.pdf");
    d.Show();
    ui::DoEvents();
    uit::screenshot(d, "pathDialog");
    d.Unload();
}

// The queue watch on the fake clock.
TEST_F(PreviewWindowTest, QueueWatchRaisesWhenAJobArrives) {
    set("modal", "1");
    set("popuptime", "30000");
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    const uint32_t h = p->hWnd();
    int ticks_seen = 0;
    // The lambda runs while the preview is shown modally; each fake_clock.advance fires the due
    // timer ticks inside it.
    show_modal(*p, [&] {
        // Topmost at activation.
        auto pos = ui::last_window_pos(h);
        ASSERT_TRUE(pos);
        EXPECT_EQ(pos->insert_after, ui::HWND_TOPMOST);
        EXPECT_TRUE(p->Timer1.Enabled());
        // The first interval is 15000 even though "popuptime" is 30000; after that first tick the
        // interval switches to the setting.
        EXPECT_EQ(p->Timer1.Interval(), 15000);
        fake_clock.advance(15000);  // the first tick: 15 s whatever the setting
        EXPECT_EQ(p->Timer1.Interval(), 30000);
        ++ticks_seen;
        // Again after a child window (the save-as dialog, closed by its box).
        ui::SetWindowPos(h, ui::HWND_NOTOPMOST, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE);
        // Posting the close queues it, so it runs inside the save dialog's own event loop once the
        // click opens that dialog.
        ui::post([] { uit::close_window(uit::find_form("pathDialog")); });
        uit::click(uit::find_control(p->window(), "speicher"));
        EXPECT_EQ(ui::last_window_pos(h)->insert_after, ui::HWND_TOPMOST);
        EXPECT_TRUE(p->TopMost());
        // A second job: the next tick raises and stops the watch.
        ui::SetWindowPos(h, ui::HWND_NOTOPMOST, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE);
        // A second job grows the queue, so the next 30000 tick raises the window and turns the
        // timer off.
        print_job(1);
        fake_clock.advance(30000);
        pos = ui::last_window_pos(h);
        EXPECT_EQ(pos->insert_after, ui::HWND_TOPMOST);
        EXPECT_FALSE(p->Timer1.Enabled());
        p->Unload();
    });
    // This confirms the lambda ran past its ASSERT and its first tick, and that it ran exactly
    // once.
    EXPECT_EQ(ticks_seen, 1);
}

TEST_F(PreviewWindowTest, QueueWatchWithoutModalNeverRaises) {
    // Both an empty value and "0" turn modal off, so the window is never raised.
    for (const char* modal : {"", "0"}) {
        set("modal", modal);
        const uint32_t job = print_job(1);
        auto p = open_preview(job);
        const uint32_t h = p->hWnd();
        show_modal(*p, [&] {
            ui::post([] { uit::close_window(uit::find_form("pathDialog")); });
            uit::click(uit::find_control(p->window(), "speicher"));
            SettingsSeen seen;
            close_settings_when_shown(seen);
            uit::click(uit::find_control(p->window(), "settings"));
            EXPECT_TRUE(seen.shown);
            EXPECT_FALSE(p->TopMost());
            print_job(1);
            fake_clock.advance(15000);
            // The queue grew, so the watch stops, but without modal no topmost call follows;
            // either no position was recorded or it was not topmost.
            EXPECT_FALSE(p->Timer1.Enabled());  // the queue grew: the watch stops
            auto pos = ui::last_window_pos(h);
            EXPECT_TRUE(!pos || pos->insert_after != ui::HWND_TOPMOST);
            EXPECT_FALSE(p->TopMost());
            p->Unload();
        });
    }
}

TEST_F(PreviewWindowTest, AJobLeavingIsTakenOverWithoutARaise) {
    set("modal", "1");
    const uint32_t job = print_job(1);
    const uint32_t other = print_job(1);
    auto p = open_preview(job);
    const uint32_t h = p->hWnd();
    show_modal(*p, [&] {
        ui::SetWindowPos(h, ui::HWND_NOTOPMOST, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE);
        CPrinterInfo printer;
        printer.DeviceName(kPrinter);
        // Cancelling the other job makes the queue shorter; on the next tick the window is not
        // raised and the timer keeps running.
        printer.Jobs()->ControlCancel(other);
        fake_clock.advance(15000);
        EXPECT_EQ(ui::last_window_pos(h)->insert_after, ui::HWND_NOTOPMOST);
        EXPECT_TRUE(p->Timer1.Enabled());
        // Called directly, SetAlwaysOnTopMode sets topmost with the show, no-move and no-size
        // flags.
        p->SetAlwaysOnTopMode(h, true);
        EXPECT_EQ(ui::last_window_pos(h)->insert_after, ui::HWND_TOPMOST);
        EXPECT_EQ(ui::last_window_pos(h)->flags, ui::SWP_SHOWWINDOW | ui::SWP_NOMOVE | ui::SWP_NOSIZE);
        p->Unload();
    });
}

}  // namespace
}  // namespace preview_tests
