// Fixture of the printing tests: a machine with the suite's printer
// driver, paused printers to print on, and what their queues hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pdf_test.h"
#include "platform/files/files.h"
#include "platform/spooler/spooler.h"

class PrintTest : public PdfTest {
protected:
    void SetUp() override {
        PdfTest::SetUp();
        platform::spooler::close_store();
        std::string inf = platform::spooler::shipped_inf("nuvexa.inf");
        ASSERT_FALSE(inf.empty());
        ASSERT_TRUE(platform::files::write_all_atomic("C:\\Windows\\inf\\nuvexa.inf", inf));
        ASSERT_EQ(platform::spooler::install_inf("C:\\Windows\\inf\\nuvexa.inf"), platform::spooler::ERROR_SUCCESS);
    }
    void TearDown() override {
        platform::spooler::close_store();
        PdfTest::TearDown();
    }
    // A printer whose queue is paused, so its jobs stay to be looked at.
    void add_printer(const std::string& name, std::optional<platform::spooler::DevMode> devmode = std::nullopt) {
        platform::spooler::PrinterInfo2 r;
        r.pPrinterName = name;
        r.pPortName = "LPT1:";
        r.pDriverName = "Nuvexa Postscript Printer";
        r.pPrintProcessor = "WinPrint";
        r.pDatatype = "RAW";
        r.pDevMode = devmode;
        r.Priority = 1;
        platform::spooler::PrinterHandle h = platform::spooler::AddPrinter("", 2, r);
        ASSERT_NE(h, 0u) << platform::spooler::GetLastError();
        ASSERT_TRUE(platform::spooler::SetPrinter(h, 0, nullptr, platform::spooler::PRINTER_CONTROL_PAUSE));
        platform::spooler::ClosePrinter(h);
    }
    // Prints the whole of a PDF on the paused printer "Paper" (which the
    // caller added): "" when a job came of it, else why not, when no job
    // came of it either.
    std::string print_pdf(const std::string& pdf) {
        const size_t before = platform::spooler::printer_jobs("Paper").size();
        platform::pdfproc::Document d;
        if (d.load_bytes(std::vector<uint8_t>(pdf.begin(), pdf.end())) != 1) return "not opened: " + d.load_problem();
        const bool printed = d.print_document("Paper", 1, d.page_count(), d.print_options(1, 1, "t")) == 1;
        const size_t after = platform::spooler::printer_jobs("Paper").size();
        if (printed != (after == before + 1)) return "the queue does not hold what the print said";
        if (printed != d.print_problem().empty()) return "the cause does not tell what the print did";
        return d.print_problem();
    }
    // The data of the printer's only job, read as a PDF.
    std::string job_data(const std::string& printer) {
        auto jobs = platform::spooler::printer_jobs(printer);
        if (jobs.size() != 1) return "";
        auto bytes = platform::files::read_all(platform::spooler::job_spool_file(printer, jobs[0].JobId));
        return bytes ? std::string(bytes->begin(), bytes->end()) : "";
    }
};

