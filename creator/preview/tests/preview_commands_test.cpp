// The preview's commands on a recording engine: what a conversion hands to
// the engine, when it converts, save, print, view, settings, OK and the
// close box.
#include <QMouseEvent>
#include <QTest>

#include "creator/tests/preview_fixture.h"
#include "platform/system/command.h"

namespace preview_tests {
namespace {

namespace sys = platform::system;

// Routes every program launch to a RecordingRunner and every conversion to the recording engine,
// so a test reads what would have been opened and what the engine was asked for.
class PreviewCommandsTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        sys::set_runner(&runner);
        use_recording_engine();
    }
    void TearDown() override {
        // Detaches the runner before the base teardown, because the runner is a member that dies
        // with the fixture and must not stay installed.
        sys::set_runner(nullptr);
        PreviewTest::TearDown();
    }
    static void click(previewit& p, const char* control) { uit::click(uit::find_control(p.window(), control)); }
    // Runs the save command; `answer` acts on the save-as dialog.
    static void save(previewit& p, std::function<void(pathDialog&)> answer) {
        // The answer is posted before the click because the save-as dialog is modal: the posted
        // task runs inside its loop, on the shared default pathDialog.
        ui::post([answer] { answer(ui::Form::Default<pathDialog>()); });
        click(p, "speicher");
    }
    static std::vector<Conversion>& conversions() { return engine_record().conversions; }
    // Flattens each launch to "command style N" plus " wait" when waited for, so launches compare
    // as plain strings; a viewed PDF gives the quoted temporary path followed by " style 1".
    std::vector<std::string> opened() const {
        std::vector<std::string> r;
        for (const auto& q : runner.requests())
            r.push_back(q.command_line + " style " + std::to_string(q.window_style) + (q.wait ? " wait" : ""));
        return r;
    }

    sys::RecordingRunner runner;
};

// A chosen paper with papersize 9 becomes both watermarkpos and jobpagesize, dpi 0 is replaced by
// 300 and written back to the preview, and the page size arrives as origx 21000 by origy 29700.
TEST_F(PreviewCommandsTest, AConversionHandsTheChosenPaperAndTheJobToTheEngine) {
    const std::string ini = kInstall + "pages\\20260101100000.ini";
    write_paper("20260101100000.ini", {{"ininame", ini}, {"papersize", "9"}, {"comment", "Briefkopf"},
                                       {"wm_back", "1"}, {"wm_front", "0"}, {"l_back", "0"}, {"l_front", "1"},
                                       {"watermarkpos", "2"}});
    set("watermark", "BRIEFKOPF");
    set("sign", "1");
    const uint32_t job = print_job(2);
    auto p = open_preview(job);
    EXPECT_EQ(regi::reg_read(kSettings + "watermark"), "Briefkopf");  // written back in the paper's case
    // Set to 0 so the test shows the conversion choosing 300 and storing it on the preview.
    p->dpi = 0;
    click(*p, "viewit");
    ASSERT_EQ(conversions().size(), 1u);
    const Conversion& c = conversions()[0];
    // With a paper chosen the engine is told to skip watermarks and to force the paper's ini file
    // instead.
    EXPECT_TRUE(c.skipwatermarks);
    EXPECT_EQ(c.forcewatermark, ini);
    EXPECT_EQ(c.watermarkpos, 9);
    EXPECT_EQ(p->watermarkpos, 9);
    EXPECT_EQ(c.dpi, 300);
    EXPECT_EQ(p->dpi, 300);
    EXPECT_EQ(c.origx, 21000);
    EXPECT_EQ(c.origy, 29700);
    EXPECT_EQ(c.oriantation, 1);
    EXPECT_EQ(c.jobpagesize, 9);
    // digisign follows the sign setting "1"; a view asks for neither a hard copy nor the engine's
    // own display.
    EXPECT_TRUE(c.digisign);
    EXPECT_FALSE(c.dohardcopy);
    EXPECT_FALSE(c.autoshow);
    EXPECT_EQ(c.printername, kPrinter);
    EXPECT_EQ(c.datatype, "emf");
    EXPECT_EQ(c.jobid, std::to_string(job));
    EXPECT_EQ(c.document, "Invoice 12");
    EXPECT_EQ(c.outputfile, p->temppdf());
    // Viewed through the shell, not waited for; the job counts as handled.
    EXPECT_EQ(opened(), std::vector<std::string>{"\"" + p->temppdf() + "\" style 1"});
    EXPECT_TRUE(p->jobdone());

    // Save after view: no new conversion; a page change: one more.
    std::filesystem::create_directories(host("C:\\Out"));
    // The save reuses the PDF the view made: the count stays at one, and the typed name without
    // extension is written with ".pdf" added.
    save(*p, [](pathDialog& d) {
        d.pdfpath.Text("C:\\Out\\Report");
        uit::click(uit::find_control(d.window(), "OKButton"));
    });
    EXPECT_EQ(conversions().size(), 1u);
    EXPECT_TRUE(exists("C:\\Out\\Report.pdf"));
    // A page change through xvonx deletes the temporary PDF and clears pdfready, which makes the
    // next view convert again.
    uit::click(uit::find_control(p->window(), "xvonx"));
    EXPECT_FALSE(p->pdfready());
    EXPECT_FALSE(exists(c.outputfile));
    click(*p, "viewit");
    EXPECT_EQ(conversions().size(), 2u);
    p->Unload();
}

TEST_F(PreviewCommandsTest, AFailedConversionLeavesNoFileAndTheNextCommandTriesAgain) {
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    // From here the engine fails: no output file appears, nothing is launched and the job stays
    // unhandled.
    engine_record().succeed = false;
    click(*p, "viewit");
    EXPECT_EQ(conversions().size(), 1u);
    EXPECT_FALSE(exists(conversions()[0].outputfile));
    EXPECT_TRUE(opened().empty());
    EXPECT_FALSE(p->jobdone());
    // The save converts again before its dialog is answered; with the engine still failing,
    // nothing is written even though a name was typed.
    save(*p, [](pathDialog& d) {
        d.pdfpath.Text("C:\\Out\\Report.pdf");
        d.Hide();
    });
    EXPECT_EQ(conversions().size(), 2u);
    EXPECT_FALSE(exists("C:\\Out\\Report.pdf"));
    EXPECT_FALSE(p->jobdone());
    engine_record().succeed = true;
    // A PDF the shell does not open (no viewer): not handled.
    runner.result.error = 2;
    click(*p, "viewit");
    EXPECT_EQ(conversions().size(), 3u);
    EXPECT_TRUE(exists(p->temppdf()));
    EXPECT_FALSE(p->jobdone());
    runner.result.error = 0;
    // The shell now opens the PDF from the previous conversion, so the count stays at three and
    // this view alone marks the job handled.
    click(*p, "viewit");
    EXPECT_EQ(conversions().size(), 3u);
    EXPECT_TRUE(p->jobdone());
    p->Unload();
}

TEST_F(PreviewCommandsTest, SaveWritesWhatTheDialogNames) {
    set("pdfpath", "D:\\pdf");
    std::filesystem::create_directories(host("C:\\Out"));
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    std::string first;
    // A folder alone and a bare file name are refused without saving; a full path without
    // extension is saved with ".pdf" added, and only that case marks the job handled.
    struct Case {
        const char* typed;
        const char* written;  // "" = nothing saved
    } cases[] = {{"C:\\Out\\", ""}, {"x.pdf", ""}, {"C:\\Out\\Report", "C:\\Out\\Report.pdf"}};
    for (const Case& c : cases) {
        save(*p, [&](pathDialog& d) {
            first = d.pdfpath.Text();
            d.pdfpath.Text(c.typed);
            uit::click(uit::find_control(d.window(), "OKButton"));
        });
        // Each dialog opens with pdfpath joined to the document name and ".pdf", whatever the
        // previous case typed.
        EXPECT_EQ(first, "D:\\pdf\\Invoice 12.pdf");
        EXPECT_EQ(p->jobdone(), c.written[0] != 0) << c.typed;
        if (c.written[0]) {
            EXPECT_TRUE(exists(c.written)) << c.typed;
        }
    }
    // Three saves, one conversion: the PDF is made once and reused by every save.
    EXPECT_EQ(conversions().size(), 1u);
    // The dialog's close box: nothing saved, the next dialog loads afresh.
    ASSERT_TRUE(files::DeleteFile("C:\\Out\\Report.pdf"));
    save(*p, [](pathDialog& d) {
        d.pdfpath.Text("C:\\Out\\Closed.pdf");
        uit::close_window(d.window());
    });
    EXPECT_FALSE(exists("C:\\Out\\Closed.pdf"));
    p->Unload();
}

// A PDF that cannot be written where the dialog names (a missing folder):
// the job stays unhandled and a message says so, in the preview's language.
TEST_F(PreviewCommandsTest, ASaveThatFailsSaysSoInThePreviewsLanguage) {
    const uint32_t job = print_job(1);
    // The empty language value gives the German message and "1" the English one; in both the box
    // title is the document name.
    for (const char* language : {"", "1"}) {
        set("language", language);
        // Created before the preview, so every message box shown while it lives is recorded and
        // answered.
        uit::ScriptedAnswers answers;
        auto p = open_preview(job);
        save(*p, [](pathDialog& d) {
            d.pdfpath.Text("C:\\Missing\\Report.pdf");
            uit::click(uit::find_control(d.window(), "OKButton"));
        });
        EXPECT_FALSE(p->jobdone());
        const auto records = answers.records();
        ASSERT_EQ(records.size(), 1u) << language;
        EXPECT_EQ(records[0].prompt, *language ? "The PDF could not be saved as C:\\Missing\\Report.pdf."
                                               : "Das PDF konnte nicht als C:\\Missing\\Report.pdf gespeichert werden.");
        EXPECT_EQ(records[0].title, "Invoice 12");
        p->Unload();
    }
}

TEST_F(PreviewCommandsTest, BrowseStoresTheChosenFolder) {
    uit::ScriptedAnswers answers;
    answers.file("C:\\Docs\\Sub\\a.pdf");
    auto& d = ui::Form::Default<pathDialog>();
    d.pdfpath.Text("C:\\Docs\\");
    // The file dialog returns the full path; its folder part, with the trailing backslash, is
    // remembered as lastpdfpath.
    uit::click(uit::find_control(d.window(), "browse"));
    EXPECT_EQ(d.pdfpath.Text(), "C:\\Docs\\Sub\\a.pdf");
    EXPECT_EQ(regi::reg_read(kSettings + "lastpdfpath"), "C:\\Docs\\Sub\\");
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_EQ(answers.records()[0].kind, "Save");
    EXPECT_EQ(answers.records()[0].filter, "Portable Document Format (*.pdf)|*.pdf|");
    // The file dialog starts in the folder the box held before browsing.
    EXPECT_EQ(answers.records()[0].initial_dir, "C:\\Docs\\");
    // Cancelled: nothing changes.
    uit::click(uit::find_control(d.window(), "browse"));
    EXPECT_EQ(d.pdfpath.Text(), "C:\\Docs\\Sub\\a.pdf");
    // A host path is never taken nor remembered.
    answers.file("/root/Documents/a.pdf");
    uit::click(uit::find_control(d.window(), "browse"));
    EXPECT_EQ(d.pdfpath.Text(), "C:\\Docs\\Sub\\a.pdf");
    EXPECT_EQ(regi::reg_read(kSettings + "lastpdfpath"), "C:\\Docs\\Sub\\");
    // English caption.
    d.Unload();
    set("language", "1");
    // The form was unloaded before the language change, so the caption checked here comes from a
    // load under language "1".
    EXPECT_EQ(d.Caption(), "Save as");
    d.Unload();
}

// With no hard-copy printer set, print converts nothing and shows the shared settings dialog with
// action 4, the same instance on each click, without per-user mode.
TEST_F(PreviewCommandsTest, PrintWithoutAHardCopyPrinterOpensTheSharedSettingsDialog) {
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    SettingsSeen first, second;
    close_settings_when_shown(first);
    click(*p, "drucke");
    close_settings_when_shown(second);
    click(*p, "drucke");
    EXPECT_TRUE(conversions().empty());
    ASSERT_TRUE(first.shown);
    ASSERT_TRUE(second.shown);
    EXPECT_EQ(first.action, 4);
    EXPECT_FALSE(first.useuser);
    EXPECT_EQ(first.form, &settingsdialog::Default());
    EXPECT_EQ(second.form, first.form);
    EXPECT_EQ(second.action, 4);
    // The settings command: a dialog of its own, released when closed, and the
    // next view converts again.
    click(*p, "viewit");
    // Two rounds show that each settings click makes a dialog of its own and that none is left
    // loaded under the settingsdialog name once closed.
    for (int i = 0; i < 2; ++i) {
        SettingsSeen own;
        close_settings_when_shown(own);
        click(*p, "settings");
        ASSERT_TRUE(own.shown);
        EXPECT_NE(own.form, &settingsdialog::Default());
        EXPECT_EQ(uit::find_form("settingsdialog"), nullptr);
    }
    // The earlier view and this one give two conversions, so the settings command threw away the
    // first PDF.
    click(*p, "viewit");
    EXPECT_EQ(conversions().size(), 2u);

    // An empty printer name: print does nothing.
    p->printername = "";
    click(*p, "drucke");
    EXPECT_FALSE(settingsdialog::Default().Loaded());
    p->Unload();
}

TEST_F(PreviewCommandsTest, PrintWithAHardCopyPrinterConvertsWithTheHardCopyAndLeavesTheJob) {
    ASSERT_TRUE(regi::reg_write_string(kSettings + "printer\\" + kPrinter + "\\hardcopy", "Office Laser"));
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    click(*p, "drucke");
    click(*p, "drucke");
    ASSERT_EQ(conversions().size(), 2u);  // print always converts again
    EXPECT_TRUE(conversions()[1].dohardcopy);
    EXPECT_TRUE(conversions()[1].forceprint);
    // A hard-copy print leaves the job unhandled, so the job is still queued after the preview
    // unloads.
    EXPECT_FALSE(p->jobdone());
    p->Unload();
    EXPECT_TRUE(job_in_queue(job));
}

TEST_F(PreviewCommandsTest, ChildWindowsOfAPerUserPreviewRunInPerUserMode) {
    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    p->useuser = true;
    // Per-user mode stays off until a child window is opened from a preview with useuser set.
    EXPECT_FALSE(regi::per_user_mode());
    SettingsSeen seen;
    close_settings_when_shown(seen);
    click(*p, "settings");
    EXPECT_TRUE(regi::per_user_mode());
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.useuser);
    EXPECT_TRUE(seen.per_user_mode);
    save(*p, [](pathDialog& d) {
        EXPECT_TRUE(d.useuser);
        d.Hide();
    });
    p->Unload();
}

TEST_F(PreviewCommandsTest, ClosingDeletesAHandledJobAndTheTemporaryPdf) {
    struct Case {
        const char* what;
        bool save_first;
        bool ok;
        bool job_left;
    } cases[] = {{"OK", false, true, false}, {"close box after a save", true, false, false},
                 {"close box alone", false, false, true}};
    std::filesystem::create_directories(host("C:\\Out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t job = print_job(1);
        auto p = open_preview(job);
        // Runs the steps inside the preview's modal loop; both OK and the close box end it and
        // unload the preview.
        show_modal(*p, [&] {
            if (c.save_first)
                save(*p, [](pathDialog& d) {
                    d.pdfpath.Text("C:\\Out\\Kept.pdf");
                    d.Hide();
                });
            if (c.ok)
                click(*p, "okbut");
            else
                uit::close_window(p->window());
        });
        EXPECT_FALSE(p->Loaded());
        EXPECT_EQ(job_in_queue(job), c.job_left);
        if (c.job_left) {  // still paused
            CPrinterInfo printer;
            printer.DeviceName(kPrinter);
            // The job collection is keyed by the id in hexadecimal via %X, so job 26 is looked up
            // as "1A".
            char key[16];
            std::snprintf(key, sizeof key, "%X", job);
            EXPECT_TRUE(printer.Jobs()->Item(key)->Status() & sp::JOB_STATUS_PAUSED);
        }
        // Checked only when a temporary PDF was made; closing removes it whether or not the job
        // was handled.
        if (!p->temppdf().empty()) {
            EXPECT_FALSE(exists(p->temppdf()));
        }
    }
}

}  // namespace
}  // namespace preview_tests
