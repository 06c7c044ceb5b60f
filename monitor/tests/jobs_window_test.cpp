// The job list window and "Make PDF", offscreen on the spooler stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <QWidget>

#include "monitor/FPrinter.h"
#include "monitor/job_texts.h"
#include "monitor/make_pdf.h"
#include "monitor/tests/monitor_test.h"
#include "platform/core/core.h"
#include "shared/common/module_path.h"
#include "shared/printers/CPrinterJobInfo.h"
#include "shared/printers/CPrinterJobs.h"

namespace monitor_test {
namespace {

namespace uit = platform::ui::testing;

class JobsWindowTest : public MonitorTest {
protected:
    // Shows an FPrinter window for the printer; the tests read its list and menus through the
    // returned pointer.
    std::shared_ptr<FPrinter> open(const std::string& printer) {
        auto w = ui::Form::New<FPrinter>();
        w->DeviceName(printer);
        w->Show();
        return w;
    }
    static std::vector<std::string> rows(FPrinter& w) {
        std::vector<std::string> out;
        for (int i = 1; i <= w.ListView1.Count(); ++i) out.push_back(w.ListView1.Item(i).Text());
        return out;
    }
    static void move_up(const std::string& printer, uint32_t job) {
        CPrinterJobs jobs;
        jobs.DeviceName(printer);
        // A fatal assertion in a void helper ends only the helper; the calling test goes on.
        ASSERT_TRUE(jobs.PositionMoveUp(job));
    }
};

TEST_F(JobsWindowTest, ListsJobsInQueueOrderUnderTheirHexKeys) {
    add_printer("Office", "LPT1:", false, true);
    // Job ids start at 26, hex 1A, so the first job's key is "1Ax" and its tag "1A".
    advance_job_ids_to(26);
    const uint32_t a = submit("Office", "ann", "Alpha", 3);
    ASSERT_EQ(a, 26u);
    submit("Office", "bob", "Beta");
    auto w = open("Office");
    EXPECT_EQ(w->Caption(), "Office - Paused");
    ui::ListItem first = w->ListView1.Find("1Ax");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Tag(), "1A");
    EXPECT_EQ(first.SubItem(2), "ann");
    // Three pages with none printed yet read "3 page(s)".
    EXPECT_EQ(first.SubItem(3), "3 page(s)");
    EXPECT_EQ(w->StatusBar1.PanelText(1), "2 document(s) in queue");

    // A new job goes in at its queue position; a gone job leaves the list.
    const uint32_t c = submit("Office", "cy", "Gamma");
    // The queue Alpha, Beta, Gamma becomes Alpha, Gamma, Beta after the move, and Gamma, Beta once
    // Alpha is deleted.
    move_up("Office", c);
    job_command("Office", a, sp::JOB_CONTROL_DELETE);
    // The test clock moves 5000 ms so that the window picks up the queue changes before the rows
    // are read.
    fake_clock.advance(5000);
    EXPECT_EQ(rows(*w), (std::vector<std::string>{"Gamma", "Beta"}));

    // Unticking "Status" moves "Owner" to the first sub-item; "Job ID" and
    // "Priority" come in at the end.
    open_menu(*w->mMain[2]);
    ASSERT_TRUE(choose(*w->mColumns[1]));
    ASSERT_TRUE(choose(*w->mColumns[8]));
    ASSERT_TRUE(choose(*w->mColumns[9]));
    EXPECT_EQ(w->ListView1.Item(2).SubItem(1), "bob");
    // Row 2 is Beta, the job after Alpha, so its id is a + 1 = 27.
    EXPECT_EQ(w->ListView1.Item(2).SubItem(5), std::to_string(a + 1));
    EXPECT_EQ(w->ListView1.Item(2).SubItem(6), "MIN_PRIORITY");
    uit::screenshot(*w, "monitor-jobs");
}

TEST_F(JobsWindowTest, AnEmptyQueueAndThePausedCaptionFollowThePrinter) {
    add_printer("Office", "LPT1:", false, true);
    auto w = open("Office");
    EXPECT_EQ(w->ListView1.Count(), 0);
    EXPECT_EQ(w->StatusBar1.PanelText(1), "0 document(s) in queue");
    EXPECT_EQ(w->Caption(), "Office - Paused");
    open_menu(*w->mMain[0]);
    // The first printer item is checked while the printer is paused; choosing it resumes the
    // printer, and the caption drops " - Paused".
    EXPECT_TRUE(w->mPrinter[0]->Checked());
    ASSERT_TRUE(choose(*w->mPrinter[0]));  // resume
    fake_clock.advance(10);
    EXPECT_EQ(w->Caption(), "Office");
    // The fourth main menu stays hidden, the first help item has no shortcut, and document item 8
    // ("Make PDF") answers to F12.
    EXPECT_FALSE(w->mMain[3]->Visible());
    EXPECT_TRUE(w->mHelp[0]->action()->shortcut().isEmpty());
    EXPECT_EQ(w->mDocument[8]->action()->shortcut().toString().toStdString(), "F12");
}

TEST_F(JobsWindowTest, TheDocumentMenuFollowsTheSelectionAndTheQueue) {
    add_printer("Office", "LPT1:", false, true);
    const uint32_t a = submit("Office");
    auto w = open("Office");
    open_menu(*w->mMain[1]);
    // Without a selection these items are off while item 8 stays on; after a click 0, 1, 2 and 4
    // come on, and item 6 waits for a second job.
    for (int k : {0, 1, 2, 4, 6, 7}) EXPECT_FALSE(w->mDocument[k]->Enabled()) << k;
    EXPECT_TRUE(w->mDocument[8]->Enabled());
    click_item(w->ListView1, 1);
    open_menu(*w->mMain[1]);
    for (int k : {0, 1, 2, 4}) EXPECT_TRUE(w->mDocument[k]->Enabled()) << k;
    EXPECT_FALSE(w->mDocument[6]->Enabled());  // one job: no moves
    submit("Office");
    open_menu(*w->mMain[1]);
    EXPECT_TRUE(w->mDocument[6]->Enabled());

    ASSERT_TRUE(choose(*w->mDocument[0]));  // pause
    // Pausing sets the job's paused bit; cancelling removes the job, leaving the second one alone
    // in the list after the clock moves.
    EXPECT_NE(job_status("Office", a) & sp::JOB_STATUS_PAUSED, 0u);
    ASSERT_TRUE(choose(*w->mDocument[4]));  // cancel
    fake_clock.advance(10);
    EXPECT_EQ(w->ListView1.Count(), 1);
}

TEST_F(JobsWindowTest, JobCellTexts) {
    sp::JobInfo2 r;
    r.JobId = 7;
    r.TotalPages = 3;
    r.Size = 2048;
    CPrinterJobInfo job;
    job.LoadFromBuffer({r}, 0);
    EXPECT_EQ(job_texts::Progress(job), "3 page(s)");
    // Size 2048 with no maximum raised reads "2.00 KB".
    EXPECT_EQ(job_texts::SizeText(job), "2.00 KB");
    r.PagesPrinted = 1;
    r.Size = 1024;
    CPrinterJobInfo printing;
    printing.LoadFromBuffer({r}, 0);
    printing.RaiseTotalPagesMax(3);
    printing.RaiseSizeMax(2048);
    // One page printed with the page maximum raised to 3 gives "Page 1 of 3"; the size 1024 below
    // its maximum 2048 shows both.
    EXPECT_EQ(job_texts::Progress(printing), "Page 1 of 3");
    EXPECT_EQ(job_texts::SizeText(printing), "1.00 KB/2.00 KB");
}

class MakePdfTest : public JobsWindowTest {
protected:
    void SetUp() override {
        JobsWindowTest::SetUp();
        // Every Make PDF test has the engine registered, `path` set to C:\Suite and a printer
        // Office.
        register_engine();
        set("path", "C:\\Suite");
        add_printer("Office", "LPT1:", false, false);
    }
    // Pauses or resumes the printer "Office" as its administrator.
    static void pause_office(bool pause) {
        sp::PrinterHandle h = 0;
        sp::PrinterDefaults d;
        d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
        ASSERT_TRUE(sp::OpenPrinter("Office", &h, &d));
        EXPECT_TRUE(sp::SetPrinter(h, 0, nullptr, pause ? sp::PRINTER_CONTROL_PAUSE : sp::PRINTER_CONTROL_RESUME));
        sp::ClosePrinter(h);
    }
};

TEST_F(MakePdfTest, HandsTheJobToTheCreatePdfDialogAfterPausingPrinterAndJob) {
    pause_office(true);
    advance_job_ids_to(12);
    const uint32_t job = submit("Office", "ann");
    ASSERT_EQ(job, 12u);
    // The job is held; the printer runs until "Make PDF" pauses it.
    job_command("Office", job, sp::JOB_CONTROL_PAUSE);
    pause_office(false);
    ASSERT_EQ(printer_status("Office") & sp::PRINTER_STATUS_PAUSED, 0u);

    auto w = open("Office");
    ASSERT_EQ(w->ListView1.Count(), 1);
    click_item(w->ListView1, 1);
    std::string caption, output;
    uint32_t printer_then = 0, job_then = 0;
    // The posted check runs while "Make PDF" shows its dialog: it reads the caption, the proposed
    // output and both statuses, then closes the dialog so that choose can return.
    ui::post([&] {
        QWidget* dialog = uit::find_form("pdialog");
        ASSERT_NE(dialog, nullptr);
        caption = dialog->windowTitle().toStdString();
        output = uit::find_control(dialog, "outputpath")->property("text").toString().toStdString();
        printer_then = printer_status("Office");
        job_then = job_status("Office", job);
        uit::close_window(dialog);
    });
    ASSERT_TRUE(choose(*w->mDocument[8]));
    EXPECT_EQ(caption, "Create PDF: Office");
    // Owner ann and job 12 under C:\Suite give C:\Suite\pdf\ann_12.pdf, the same path the window
    // keeps.
    EXPECT_EQ(output, "C:\\Suite\\pdf\\ann_12.pdf");
    EXPECT_EQ(w->target_path(), "C:\\Suite\\pdf\\ann_12.pdf");
    // While the dialog is up, both printer and job carry their paused bit, and the pdf folder
    // exists afterwards.
    EXPECT_NE(printer_then & sp::PRINTER_STATUS_PAUSED, 0u);
    EXPECT_NE(job_then & sp::JOB_STATUS_PAUSED, 0u);
    EXPECT_TRUE(std::filesystem::is_directory(host("C:\\Suite\\pdf")));
    EXPECT_NE(printer_status("Office") & sp::PRINTER_STATUS_PAUSED, 0u);  // stays paused
}

TEST_F(MakePdfTest, AJobStillSpoolingIsHeldBack) {
    pause_office(true);
    sp::JobSubmission s;
    s.printer = "Office";
    s.document = "Growing";
    // The writer keeps the job spooling, so its status holds bit 8 until it is aborted.
    auto writer = sp::EmfJobWriter::start(s);
    ASSERT_TRUE(writer);
    uit::ScriptedAnswers answers;
    auto w = open("Office");
    // First with status 8, then also paused (9): neither run shows the dialog or any message box,
    // and the target path stays empty.
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "status 9" : "status 8");
        if (paused) job_command("Office", writer->job_id(), sp::JOB_CONTROL_PAUSE);
        click_item(w->ListView1, 1);
        ASSERT_TRUE(choose(*w->mDocument[8]));
        EXPECT_EQ(uit::find_form("pdialog"), nullptr);
        EXPECT_TRUE(answers.records().empty());
        EXPECT_EQ(w->target_path(), "");
    }
    writer->abort();
}

TEST_F(MakePdfTest, ARawJobOffersToSetThePrinterUpForEmf) {
    pause_office(true);
    submit("Office", "ann", "Raw", 1, "RAW");
    auto w = open("Office");
    const std::string first = "Your Printer Jobs is not in EMF Format. Do you allow me to change it?";
    const std::string second = "Your Printer Jobs is not in EMF Format. Do you want to change it?";

    {  // Yes: the printer is set up through the engine's set-up object.
        uit::ScriptedAnswers answers;
        // Yes to the first question hands the printer to the engine's set-up object, and the
        // recorded commands include pausing Office.
        answers.button(ui::vbYes);
        click_item(w->ListView1, 1);
        ASSERT_TRUE(choose(*w->mDocument[8]));
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_EQ(answers.records()[0].prompt, first);
        EXPECT_EQ(answers.records()[0].title, "Printer Settings");
        EXPECT_EQ(answers.records()[0].buttons, ui::vbYesNo);
        bool set_up = false;
        for (const auto& c : commands())
            set_up |= c == "rundll32 printui.dll,PrintUIEntry /Xs /q /n \"Office\" status pause";
        EXPECT_TRUE(set_up);
    }
    runner.clear();
    {  // No, then Yes: the printer's properties open.
        uit::ScriptedAnswers answers;
        // No to the first question and Yes to the second run just the printer-properties command,
        // started minimized.
        answers.button(ui::vbNo);
        answers.button(ui::vbYes);
        click_item(w->ListView1, 1);
        ASSERT_TRUE(choose(*w->mDocument[8]));
        ASSERT_EQ(answers.records().size(), 2u);
        EXPECT_EQ(answers.records()[1].prompt, second);
        EXPECT_EQ(commands(), std::vector<std::string>{"rundll32 printui.dll,PrintUIEntry /p /q /n \"Office\""});
        EXPECT_EQ(runner.requests()[0].window_style, sys::SW_SHOWMINIMIZED);
    }
    runner.clear();
    {  // An older system asks once.
        // With major version 4 the second question is never asked, so one No ends the command
        // without any command line.
        platform::core::set_machine_setting("version_major", "4");
        uit::ScriptedAnswers answers;
        answers.button(ui::vbNo);
        click_item(w->ListView1, 1);
        ASSERT_TRUE(choose(*w->mDocument[8]));
        EXPECT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(commands().empty());
    }
}

TEST_F(MakePdfTest, APathWindowsCouldNotHoldMakesNoFolderAndProposesTheMonitorsOwn) {
    // Lists the top folders of C: so that the test can show no folder gets made.
    auto top_folders = [this] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(host("C:\\"))) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = top_folders();
    std::string own = common_module::own_folder();
    if (own.empty() || own.back() != '\\') own += "\\";
    // Each path holds a character Windows cannot hold in a path (", |, * or <>), so the name is
    // proposed in the monitor's own folder.
    for (const char* path : {"C:\\x\"y", "C:\\x|y\\", "C:\\Suite\\a*b", "C:\\Suite\\<pdf>"}) {
        SCOPED_TRACE(path);
        set("path", path);
        EXPECT_EQ(make_pdf::target_path("ann", 5), own + "ann_5.pdf");
    }
    // The hand-over itself proposes that name and makes nothing.
    set("path", "C:\\x\"y");
    pause_office(true);
    advance_job_ids_to(12);
    submit("Office", "ann");
    auto w = open("Office");
    click_item(w->ListView1, 1);
    std::string output;
    ui::post([&] {
        QWidget* dialog = uit::find_form("pdialog");
        ASSERT_NE(dialog, nullptr);
        output = uit::find_control(dialog, "outputpath")->property("text").toString().toStdString();
        uit::close_window(dialog);
    });
    ASSERT_TRUE(choose(*w->mDocument[8]));
    EXPECT_EQ(output, own + "ann_12.pdf");
    EXPECT_EQ(top_folders(), before);
}

TEST_F(MakePdfTest, TheProposedNameKeepsTheOwnerInsideThePdfFolder) {
    // Owner characters become "_": "CORP\bob" gives CORP_bob, "..\x" stays the file name .._x in
    // the pdf folder, and the six characters after "c" in the last owner give six underscores
    // before "_4".
    EXPECT_EQ(make_pdf::target_path("CORP\\bob", 12), "C:\\Suite\\pdf\\CORP_bob_12.pdf");
    EXPECT_EQ(make_pdf::target_path("..\\x", 3), "C:\\Suite\\pdf\\.._x_3.pdf");
    EXPECT_EQ(make_pdf::target_path("a:b*c?\"<>|/", 4), "C:\\Suite\\pdf\\a_b_c_______4.pdf");
    set("path", "C:\\Suite\\");
    EXPECT_EQ(make_pdf::target_path("ann", 5), "C:\\Suite\\pdf\\ann_5.pdf");
}

}  // namespace
}  // namespace monitor_test
