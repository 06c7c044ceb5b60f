// The automatic road over jobs the spooler's own records describe badly, and
// over jobs that cannot be converted: a page counter of 0 over a spool file
// with pages, a spool file left in the folder it was spooled into after the
// printer's folder moved, a job whose pages are damaged, a job on which the
// converting run dies again and again, and jobs whose runs are killed
// outside their conversion. A job that cannot be converted is passed over,
// its cause told once among all creator processes, until it changes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "creator/filing/tests/filing_fixture.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/registry/registry.h"
#include "platform/system/eventlog.h"
#include "shared/common/fileapi.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"
#include "shared/printers/printers.h"

namespace creator_test {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
namespace sys = platform::system;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class OddJobsTest : public FilingTest {
protected:
    // The pages of a filed PDF, as pdfinfo counts them.
    int pdf_pages(const std::string& pdf) {
        const std::string info =
            platform::testing::run_tool("pdfinfo " + platform::testing::quoted(host(pdf).string()));
        const size_t at = info.find("Pages:");
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
    }
    // The filed PDFs of a job of `owner` in the sorted layout.
    std::vector<std::string> filed_pdfs(uint32_t id, const std::string& owner = "clerk") {
        const std::string in = kOut + owner + "\\P\\";
        std::vector<std::string> out;
        for (const auto& name : files_in(in))
            if (name.starts_with(std::to_string(id) + "_") && name.ends_with(".pdf")) out.push_back(in + name);
        return out;
    }
    static void restart(uint32_t id) {
        CPrinterJobs jobs("P");
        ASSERT_TRUE(jobs.ControlRestart(id));
    }
};

// The spool file decides whether a job has pages, not the spooler's page
// counter: a job written as raw data counts no page, yet holds them.
TEST_F(OddJobsTest, AJobWhosePageCounterIsZeroIsFiledWithThePagesOfItsSpoolFile) {
    const uint32_t model = submit_job("clerk", "Model", {platform::gdi::demo_page(1, 1), platform::gdi::demo_page(2, 1)});
    const auto bytes = files::read_all(sp::job_spool_file("P", model));
    ASSERT_TRUE(bytes);
    sp::PrinterHandle h = 0;
    ASSERT_TRUE(sp::OpenPrinter("P", &h));
    ASSERT_TRUE(sp::SetJob(h, model, 0, nullptr, sp::JOB_CONTROL_DELETE));
    const uint32_t id = sp::StartDocPrinter(h, 1, {.pDocName = "Counted as none", .pDatatype = "NT EMF 1.003"});
    ASSERT_NE(id, 0u);
    uint32_t written = 0;
    ASSERT_TRUE(sp::WritePrinter(h, bytes->data(), static_cast<uint32_t>(bytes->size()), &written));
    ASSERT_TRUE(sp::EndDocPrinter(h));
    sp::ClosePrinter(h);
    const auto jobs = sp::printer_jobs("P");
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].TotalPages, 0u);

    load_window();
    pass();
    EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
    const auto filed = filed_pdfs(id, jobs[0].pUserName);
    ASSERT_EQ(filed.size(), 1u) << debug_log();
    EXPECT_EQ(pdf_pages(filed[0]), 2);
}

// A job spooled before its printer's spool folder moved (the printer set up
// again, or its folder changed in the printer settings) keeps its spool
// file where it was written: the road finds it there and files the job,
// beside a job spooled into the new folder.
TEST_F(OddJobsTest, AJobSpooledBeforeThePrintersFolderMovedIsFiledFromWhereItWasWritten) {
    const uint32_t before = submit_job("clerk", "Before the move");
    std::string moved = "C:\\Spool\\Moved";
    printer::set_spool_directory("P", moved);
    ASSERT_EQ(sp::printer_spool_directory("P"), moved);
    const uint32_t after = submit_job("clerk", "After the move");
    ASSERT_THAT(sp::job_spool_file("P", before), ::testing::StartsWith("C:\\Spool\\P\\"));
    ASSERT_THAT(sp::job_spool_file("P", after), ::testing::StartsWith(moved + "\\"));

    load_window();
    pass();
    EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
    EXPECT_EQ(filed_pdfs(before).size(), 1u);
    EXPECT_EQ(filed_pdfs(after).size(), 1u);
}

// A damaged job between plain ones, over five passes with a new plain job
// each: converted once, its cause logged once, every plain job filed in the
// pass it came in. A restart of the job has it converted again (and its
// cause told again); its spool file written whole again has it filed.
TEST_F(OddJobsTest, ADamagedJobIsConvertedOnceAndPassedOverUntilItChanges) {
    const std::vector<std::vector<uint8_t>> pages = {platform::gdi::demo_page(1, 1), platform::gdi::demo_page(2, 1),
                                                     platform::gdi::demo_page(3, 1)};
    submit_job("clerk", "Plain first");
    const uint32_t damaged = submit_job("clerk", "Damaged", pages);
    const std::string spl = sp::job_spool_file("P", damaged);
    const auto whole = files::read_all(spl);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(files::write_all_atomic(spl, whole->data(), whole->size() / 2));
    // Creator's line, beside the engine's own that names the page.
    auto causes_told = [&] {
        return count_lines(debug_log(), "job " + std::to_string(damaged) + " not converted: page 2 is damaged: ",
                           "; passed over until it is restarted or its spool file is written anew");
    };
    load_window();
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE("pass " + std::to_string(n));
        const uint32_t plain = submit_job("clerk", "Plain " + std::to_string(n));
        load_window();
        pass();
        EXPECT_THAT(queued("P"), ElementsAre(damaged));
        EXPECT_EQ(filed_pdfs(plain).size(), 1u);
    }
    EXPECT_EQ(conversions_of(damaged), 1u) << debug_log();
    EXPECT_EQ(count_lines(debug_log(), "convert_job2pdf: job " + std::to_string(damaged), "page 2 is damaged"), 1u);
    EXPECT_EQ(causes_told(), 1u);
    EXPECT_TRUE(filed_pdfs(damaged).empty());

    restart(damaged);
    pass();
    pass();
    EXPECT_EQ(conversions_of(damaged), 2u);
    EXPECT_EQ(causes_told(), 2u);
    EXPECT_THAT(queued("P"), ElementsAre(damaged));

    ASSERT_TRUE(files::write_all_atomic(spl, whole->data(), whole->size()));
    pass();
    EXPECT_THAT(queued("P"), IsEmpty());
    ASSERT_EQ(filed_pdfs(damaged).size(), 1u);
    EXPECT_EQ(pdf_pages(filed_pdfs(damaged)[0]), 3);
}

// A job on which the converting run dies twice in a row (killed while the
// engine writes its PDF; the job is first in the queue), and a job whose
// spool file holds damaged data: three creator processes, one after the
// other, pass over both and file the job behind; each cause is told once
// among them, the first also with one warning in the event log. Restarted,
// the job is tried again and (the run surviving now) filed.
TEST_F(OddJobsTest, AJobThatKillsItsConverterTwiceIsPassedOverAndToldOnceAcrossProcesses) {
    const uint32_t deadly = submit_job("clerk", "Deadly");
    const uint32_t behind = submit_job("clerk", "Behind");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int status = in_own_process([&] {
            kill_when_the_engine_writes(host(regi::get_temp_folder()));
            load_window();
            pass();
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        EXPECT_THAT(queued("P"), ElementsAre(deadly, behind));
    }
    // The job's leading part, then another data type.
    const uint32_t damaged = submit_job("clerk", "Damaged");
    const std::string spl = sp::job_spool_file("P", damaged);
    auto bytes = files::read_all(spl).value_or(std::vector<uint8_t>{});
    const auto pages = sp::job_pages("P", damaged);
    ASSERT_EQ(pages.size(), 1u);
    bytes.resize(pages[0].offset - 8);
    const std::string postscript = "%!PS-Adobe-3.0\n%%Pages: 1\n";
    bytes.insert(bytes.end(), postscript.begin(), postscript.end());
    ASSERT_TRUE(files::write_all_atomic(spl, bytes.data(), bytes.size()));

    for (int process = 1; process <= 3; ++process) {
        SCOPED_TRACE("process " + std::to_string(process));
        const int status = in_own_process([&] {
            load_window();
            pass();
        });
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_THAT(queued("P"), ElementsAre(deadly, damaged));
    }
    EXPECT_EQ(filed_pdfs(behind).size(), 1u);
    const std::string why = "job " + std::to_string(deadly) + " passed over: 2 runs in a row ended while converting it";
    EXPECT_EQ(count_of(debug_log(), why), 1u) << debug_log();
    EXPECT_EQ(warnings_for(deadly).size(), 1u);
    EXPECT_EQ(count_of(debug_log(), "job " + std::to_string(damaged) + " not converted: its spool file holds no page"),
              1u);
    EXPECT_EQ(conversions_of(deadly), 2u);  // the two killed runs only

    restart(deadly);
    load_window();
    pass();
    EXPECT_EQ(conversions_of(deadly), 3u);
    EXPECT_THAT(queued("P"), ElementsAre(damaged)) << debug_log();
    EXPECT_EQ(filed_pdfs(deadly).size(), 1u);
}

// Runs killed outside the conversion (a service stopped while a run set the
// job up, or filed it after converting it) do not count against the job:
// after two of them the next pass files it, once.
TEST_F(OddJobsTest, AJobWhoseRunsAreKilledOutsideItsConversionIsFiledOnTheNextPass) {
    struct Case {
        const char* name;
        std::function<std::string(uint32_t)> marker;  // the log line at which a run is killed
    } cases[] = {
        {"before the conversion", [](uint32_t) { return "jobdpi: "; }},
        {"after the conversion", [](uint32_t id) { return "job " + std::to_string(id) + " converted into "; }},
        {"while filing", [](uint32_t id) { return "job " + std::to_string(id) + ": information file "; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = submit_job("clerk", "Stopped");
        g_kill_marker = c.marker(id);
        for (int run = 1; run <= 2; ++run) {
            const int status = in_own_process([&] {
                use_killing_log();
                load_window();
                pass();
            });
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "run " << run << ", status " << status;
        }
        load_window();
        pass();
        EXPECT_THAT(queued("P"), IsEmpty()) << debug_log();
        EXPECT_EQ(filed_pdfs(id).size(), 1u);
        EXPECT_THAT(debug_log(), Not(HasSubstr("job " + std::to_string(id) + " passed over")));
    }
}

}  // namespace
}  // namespace creator_test
