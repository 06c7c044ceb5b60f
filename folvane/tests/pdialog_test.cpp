// The "Create PDF" dialog on the spooler stand-in and the real engine.
#include <QGroupBox>
#include <QWidget>

#include <gtest/gtest.h>

#include "folvane/pdialog.h"
#include "folvane/tests/real_engine_test.h"
#include "platform/gdi/emf_writer.h"
#include "platform/testing/machine_test.h"
#include "platform/ui/testing.h"
#include "shared/printers/CPrinterJobs.h"

namespace {

using namespace folvane_tests;
namespace com = platform::com;
namespace sp = platform::spooler;
namespace ui = platform::ui;
namespace uit = platform::ui::testing;
using folvane::pdialog;

// Per-printer settings key for the suite's printer. The trailing backslash lets a value name be
// appended directly, as in kSettings + "fonts".
const std::string kSettings = "HKLM\\SOFTWARE\\Nuvexa\\pdf\\printer\\" + kSuitePrinter + "\\";

class PdialogTest : public RealEngineTest {
protected:
    // Each test starts with the printer's own device mode at 300 dpi. A submitted job asks for 600
    // dpi, so a test can tell which of the two the dialog took.
    void SetUp() override {
        RealEngineTest::SetUp();
        // The application object has to exist before any form is created.
        ui::ensure_application();
        printer_quality(300);
    }
    void TearDown() override {
        // Pending posted UI events are run before the base fixture tears down the machine they
        // would touch.
        ui::DoEvents();
        RealEngineTest::TearDown();
    }
    // The printer's own device mode prints at `dpi`.
    static void printer_quality(int16_t dpi) {
        // Administer access is needed for SetPrinter at level 2 to replace the device mode.
        sp::PrinterDefaults d;
        d.DesiredAccess = sp::PRINTER_ACCESS_ADMINISTER;
        sp::PrinterHandle h = 0;
        ASSERT_TRUE(sp::OpenPrinter(kSuitePrinter, &h, &d));
        auto found = sp::printer_info(kSuitePrinter);
        ASSERT_TRUE(found && found->pDevMode);
        // The level-2 info is copied and only its device mode's quality is changed. The other
        // printer fields are written back as they were read.
        sp::PrinterInfo2 info = *found;
        info.pDevMode->dmPrintQuality = dpi;
        ASSERT_TRUE(sp::SetPrinter(h, 2, &info, 0));
        sp::ClosePrinter(h);
    }
    // A two-page A3 landscape job at 600 dpi.
    uint32_t submit_job() {
        // Advancing the fake clock by 1234 ms gives the submission time a millisecond part. The
        // dialog's recorded time drops that part, which the first test checks by truncating to
        // whole seconds.
        fake_clock.advance(1234);
        submitted_ms_ = platform::core::now_unix_ms();
        sp::JobSubmission job;
        job.printer = kSuitePrinter;
        job.document = "Quarterly report";
        job.user = "alice";
        sp::DevMode dm = sp::default_devmode(kSuitePrinter);
        // Quality 600, orientation 2 and paper size 8 differ from the printer's defaults. Each can
        // then be traced into the engine as the job's own value.
        dm.dmPrintQuality = 600;
        dm.dmOrientation = 2;
        dm.dmPaperSize = 8;
        job.devmode = dm;
        uint32_t error = 0;
        // The two demo pages measure 42000 by 29700, which is A3 landscape in hundredths of a
        // millimetre. The submit error code is streamed into the failure message.
        const uint32_t id = sp::submit_emf_job(
            job, {platform::gdi::demo_page(1, 2, 42000, 29700), platform::gdi::demo_page(2, 2, 42000, 29700)}, &error);
        EXPECT_NE(id, 0u) << error;
        return id;
    }
    // A job counts as queued while the printer's job list still has an item under the job's key.
    // After a conversion removes the job, this returns false.
    static bool job_queued(uint32_t id) {
        CPrinterJobs jobs;
        jobs.DeviceName(kSuitePrinter);
        return jobs.Item(CPrinterJobs::KeyOf(id)) != nullptr;
    }
    static std::string file_text(const std::string& path) {
        auto b = platform::files::read_all(path);
        // An unreadable or missing file yields an empty string, so it never compares equal to "old
        // file".
        return b ? std::string(b->begin(), b->end()) : std::string();
    }
    // The dialog is built and prepared but not shown; tests that click buttons call Show
    // themselves. Local copies are passed, so whatever the method does to its arguments stays
    // inside this helper.
    std::shared_ptr<pdialog> prepared(uint32_t job, const std::string& output, const std::string& datatype = "emf") {
        auto d = ui::Form::New<pdialog>();
        std::string printer = kSuitePrinter, type = datatype, id = std::to_string(job), out = output;
        d->show_job2pdf_dialog(printer, type, id, out);
        return d;
    }
    static QWidget* control(pdialog& d, const std::string& name) { return uit::find_control(d.window(), name); }
    int64_t submitted_ms_ = 0;
};

TEST_F(PdialogTest, PreparingShowsThePrinterAndTakesTheJobsPage) {
    const uint32_t job = submit_job();
    auto d = prepared(job, "C:\\out\\a.pdf");
    // The printer name appears both in the caption and as the title of the Frame1 group box.
    EXPECT_EQ(d->Caption(), "Create PDF: " + kSuitePrinter);
    EXPECT_EQ(static_cast<QGroupBox*>(control(*d, "Frame1"))->title().toStdString(), kSuitePrinter);
    folvane::mypdf& pdf = *d->engine();
    EXPECT_EQ(pdf.dpi, 600);  // the job's quality beats the printer's 300
    EXPECT_EQ(pdf.oriantation, 2);
    EXPECT_EQ(pdf.jobpagesize, 8);
    const folvane::DocuInfo& info = pdf.documentinformation();
    EXPECT_EQ(info.username, "alice");
    EXPECT_EQ(info.document, "Quarterly report");
    // Both extra fields carry the document name.
    EXPECT_EQ(info.extra1, "Quarterly report");
    EXPECT_EQ(info.extra2, "Quarterly report");
    EXPECT_EQ(info.printername, kSuitePrinter);
    EXPECT_FALSE(info.machinename.empty());
    // The expected time is the submission instant truncated to whole seconds, converted to local
    // time and then to an OLE date.
    EXPECT_DOUBLE_EQ(info.submitted,
                     com::ole_date(platform::core::to_local(submitted_ms_ - submitted_ms_ % 1000)));
    uit::screenshot(*d, "create-pdf");
}

TEST_F(PdialogTest, AJobNoLongerQueuedKeepsThePrintersResolution) {
    // Job 4711 was never submitted, so there is no job to read. The dpi stays at the printer's 300
    // and the document information stays default.
    auto d = prepared(4711, "C:\\out\\a.pdf");
    EXPECT_EQ(d->engine()->dpi, 300);
    EXPECT_EQ(d->engine()->documentinformation(), folvane::DocuInfo{});
}

TEST_F(PdialogTest, PerPrinterFontsAndCompression) {
    struct Case {
        const char* fonts;       // nullptr: absent
        const char* compressed;  // nullptr: absent
        std::string shown_font;
        std::string stored_fonts;
        std::string stored_compressed;
        bool engine_compressed;
        int engine_font;
    };
    // Each row traces the stored settings into the combo box text, the values written back and the
    // engine's flags. For example, fonts "2" with compressed "1" shows "Only special characters",
    // keeps "2" and "1", and gives whichfont 2 with compression on. Fonts "" shows "All fonts" and
    // is written back as "0", while compressed "abc" stays stored as "abc" and leaves compression
    // off.
    const std::vector<Case> cases = {
        {nullptr, nullptr, "All fonts", "0", "", false, 0},
        {"2", "1", "Only special characters", "2", "1", true, 2},
        {"3", "0", "Nothing", "3", "0", false, 3},
        {"", "abc", "All fonts", "0", "abc", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fonts ? c.fonts : "-") + "/" + (c.compressed ? c.compressed : "-"));
        // Before each case the fonts value is written as empty, and registry handles are closed
        // before the case's own values are written.
        regi::reg_write_string(kSettings + "fonts", "");
        platform::registry::close_all();
        if (c.fonts) printer_setting(kSuitePrinter, "fonts", c.fonts);
        if (c.compressed) printer_setting(kSuitePrinter, "compressed", c.compressed);
        auto d = prepared(4711, "C:\\out\\a.pdf");
        QWidget* fonts = control(*d, "fonts");
        EXPECT_EQ(fonts->property("currentText").toString().toStdString(), c.shown_font);
        EXPECT_EQ(regi::reg_read(kSettings + "fonts"), c.stored_fonts);
        EXPECT_EQ(regi::reg_read(kSettings + "compressed"), c.stored_compressed);
        EXPECT_EQ(d->engine()->compressed, c.engine_compressed);
        EXPECT_EQ(d->engine()->whichfont, c.engine_font);
        // The dialog is destroyed before the key tree is deleted, so the next case starts from a
        // removed key.
        d.reset();
        platform::registry::delete_tree(platform::registry::Hive::LocalMachine,
                                        "SOFTWARE\\Nuvexa\\pdf\\printer\\" + kSuitePrinter);
    }
}

TEST_F(PdialogTest, ConvertMakesThePdfReplacesTheOldFileAndRemovesTheJob) {
    const uint32_t job = submit_job();
    // A file with known text sits at the target, so the test can see that the conversion replaced
    // it.
    write_file("C:\\out\\a.pdf", std::string("old file"));
    auto d = prepared(job, "C:\\out\\a.pdf");
    d->Show();
    // The recorder collects any message box shown from here on. An empty record list means the
    // conversion ran without prompting.
    uit::ScriptedAnswers answers;
    uit::click(control(*d, "c2pdf"));
    EXPECT_FALSE(d->Visible());
    EXPECT_FALSE(job_queued(job));
    int status = 0;
    // qpdf --check exits with status 0 only for a structurally valid PDF. Its output is printed
    // when the check fails.
    const std::string check = run_tool("qpdf --check " + quoted(host_path("C:\\out\\a.pdf")), &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_TRUE(answers.records().empty());
    // The first entry of the output folder must be a.pdf.
    EXPECT_EQ(std::filesystem::directory_iterator(host("C:\\out"))->path().filename(), "a.pdf");
}

TEST_F(PdialogTest, WhatLeavesTheJobInTheQueue) {
    struct Case {
        const char* what;
        std::string output;
        std::string datatype;  // RAW: the engine refuses the job
        const char* button;
    };
    // The three rows cover the ways of leaving the job in the queue. RAW data makes the engine
    // refuse the job, an empty output path gives it nowhere to write, and OKButton closes the
    // dialog without converting.
    const std::vector<Case> cases = {
        {"failing conversion", "C:\\out\\a.pdf", "RAW", "c2pdf"},
        {"empty output path", "", "emf", "c2pdf"},
        {"CANCEL", "C:\\out\\a.pdf", "emf", "OKButton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case submits a fresh job, so a job removed by one case cannot hide a failure in the
        // next.
        const uint32_t job = submit_job();
        write_file("C:\\out\\a.pdf", std::string("old file"));
        auto d = prepared(job, c.output, c.datatype);
        d->Show();
        uit::ScriptedAnswers answers;
        uit::click(control(*d, c.button));
        EXPECT_FALSE(d->Visible());  // the window closes all the same
        EXPECT_TRUE(job_queued(job));
        EXPECT_EQ(file_text("C:\\out\\a.pdf"), "old file");
        // Exactly one entry remains in the folder, so no partial or temporary output was left
        // beside the old file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host("C:\\out")), {}), 1);
        EXPECT_TRUE(answers.records().empty());  // nothing is shown
    }
}

TEST_F(PdialogTest, ThroughCOMTheDialogOwnsTheJobUntilKilled) {
    const uint32_t job = submit_job();
    com::ObjectRef pdf = engine();
    // The user converts once the dialog is up.
    bool shown = false;
    // The click is queued before the COM call, which returns only after the dialog has closed. The
    // lambda therefore runs inside that call, once the dialog is up, and records whether the form
    // was visible.
    ui::post([&] {
        QWidget* w = uit::find_form("pdialog");
        shown = w && w->isVisible();
        uit::click(uit::find_control(w, "c2pdf"));
    });
    com::Variant p(kSuitePrinter), type("emf"), id(std::to_string(job)), out("C:\\out\\com.pdf");
    com::Result r = pdf.call("show_job2pdf_dialog",
                             {com::Variant::ref(p), com::Variant::ref(type), com::Variant::ref(id), com::Variant::ref(out)});
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(shown);
    // The engine's druckername takes the printer passed to the dialog.
    EXPECT_EQ(pdf.get("druckername").value.str(), kSuitePrinter);
    EXPECT_TRUE(exists("C:\\out\\com.pdf"));
    EXPECT_FALSE(job_queued(job));
    // The dialog is kept (hidden, loaded) until kill_pdialog.
    EXPECT_TRUE(uit::find_form("pdialog"));
    EXPECT_TRUE(pdf.call("kill_pdialog").ok());
    EXPECT_FALSE(uit::find_form("pdialog"));
}

}  // namespace
