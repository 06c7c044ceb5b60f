// The preview on the real engine and PDF libraries: the saved PDF is sound
// and carries the paper; a print puts a job on the hard-copy printer.
#include "creator/tests/preview_fixture.h"

namespace preview_tests {
namespace {

// Runs each preview test on the real engine, with one paper set as the watermark and an output
// folder ready for saved PDFs.
class PreviewRealEngineTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        use_real_engine();
        const std::string ini = kInstall + "pages\\20260101100000.ini";
        // The last argument is the paper's text, which the saved-PDF test later looks for in the
        // extracted text.
        write_paper("20260101100000.ini",
                    {{"ininame", ini}, {"emfname", kInstall + "pages\\20260101100000.nvx"}, {"dpi", "100"},
                     {"papersize", "9"}, {"emfy", "29700"}, {"emfx", "21000"}, {"wm_back", "1"}, {"wm_front", "0"},
                     {"l_back", "0"}, {"l_front", "0"}, {"comment", "Briefkopf"}},
                    "Nuvexa Handels GmbH");
        set("watermark", "Briefkopf");
        // Created beforehand so the save dialog's path has a folder to write into.
        std::filesystem::create_directories(host("C:\\Out"));
    }
};

TEST_F(PreviewRealEngineTest, TheSavedPdfIsSoundAndCarriesThePaper) {
    const uint32_t job = print_job(2);
    auto p = open_preview(job);
    // Queued before the click, this fills the save dialog's path and hides it, so nobody has to
    // answer it; the ".pdf" ending is expected to be added, as the next assert checks.
    ui::post([] {
        auto& d = ui::Form::Default<pathDialog>();
        d.pdfpath.Text("C:\\Out\\Invoice");
        d.Hide();
    });
    uit::click(uit::find_control(p->window(), "speicher"));
    ASSERT_TRUE(exists("C:\\Out\\Invoice.pdf"));
    EXPECT_TRUE(p->jobdone());
    const std::string file = host("C:\\Out\\Invoice.pdf").string();
    int status = -1;
    // qpdf exits with 0 only when the file passes its structural check; its output goes into the
    // failure message.
    const std::string check = run_tool("qpdf --check " + quoted(file), &status);
    EXPECT_EQ(status, 0) << check;
    const std::string text = run_tool("pdftotext " + quoted(file) + " -");
    EXPECT_NE(text.find("Nuvexa Handels GmbH"), std::string::npos) << text;
    // Two pages were printed, so the footer must read 2 of 2.
    EXPECT_NE(text.find("Page 2 of 2"), std::string::npos) << text;
    p->Unload();
    // With the job done, unloading the preview must take it off the queue.
    EXPECT_FALSE(job_in_queue(job));
}

TEST_F(PreviewRealEngineTest, PrintPutsAJobOnTheHardCopyPrinter) {
    sp::PrinterInfo2 r;
    r.pPrinterName = "Office Laser";
    r.pPortName = "LPT1:";
    r.pDriverName = "Nuvexa Postscript Printer";
    r.pPrintProcessor = "WinPrint";
    r.pDatatype = "RAW";
    sp::PrinterHandle h = sp::AddPrinter("", 2, r);
    ASSERT_NE(h, 0u);
    sp::ClosePrinter(h);
    CPrinterInfo laser;
    laser.DeviceName("Office Laser");
    // Pausing the printer keeps the sent job in its queue, where it can be counted.
    ASSERT_TRUE(laser.ControlPause());
    // Naming it as this printer's hard copy makes the print button send there.
    ASSERT_TRUE(regi::reg_write_string(kSettings + "printer\\" + kPrinter + "\\hardcopy", "Office Laser"));

    const uint32_t job = print_job(1);
    auto p = open_preview(job);
    uit::click(uit::find_control(p->window(), "drucke"));
    EXPECT_EQ(queue_length("Office Laser"), 1u);
    // A hard-copy print does not finish the job, so it stays queued after unload.
    EXPECT_FALSE(p->jobdone());
    p->Unload();
    EXPECT_TRUE(job_in_queue(job));
}

}  // namespace
}  // namespace preview_tests
