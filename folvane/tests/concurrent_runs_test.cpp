// Conversions of other processes running at the same time, and a conversion
// killed part-way: each run keeps its temporary files to itself, and the
// output path only ever holds the encrypted document.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "folvane/tests/real_engine_test.h"
#include "platform/gdi/emf_writer.h"
#include "platform/system/process.h"
#include "platform/testing/machine_test.h"

namespace {

using namespace folvane_tests;
namespace files = platform::files;
namespace system = platform::system;
namespace sp = platform::spooler;
namespace pt = platform::testing;

class ConcurrentRunsTest : public RealEngineTest {
protected:
    // A conversion in a process of its own: the engine created by winhost,
    // the member called with its arguments.
    static std::vector<std::string> convert_args(uint32_t job, const std::string& out) {
        return {"winhost", "com",         "folvane.mypdf", "dpi=600",           "jobpagesize=9",
                "convert_job2pdf", kSuitePrinter, "NT EMF 1.003", "text:" + std::to_string(job), out};
    }
    static std::vector<std::string> spl2pdf_args(const std::string& spl, const std::string& out) {
        return {"winhost", "com", "folvane.mypdf", "dpi=600", "jobpagesize=9", "spl2pdf", spl, out};
    }
    static system::Process start(const std::vector<std::string>& argv) {
        system::StartOptions o;
        o.no_console = true;
        system::Process p =
            system::Process::create_host(platform::testing::built_binary("winhost").string(), argv, o);
        EXPECT_TRUE(p.valid()) << p.error();
        return p;
    }
    // The names starting with "nvx" in the Temp folder, sorted.
    std::vector<std::string> work_files() const {
        std::vector<std::string> r;
        for (const auto& name : files::FolderEntries(regi::get_temp_folder()).value_or(std::vector<std::string>{}))
            if (name.starts_with("nvx")) r.push_back(name);
        return r;
    }
    // The text of a PDF, as pdftotext reads it (opened with no password).
    std::string text_of(const std::string& windows_path) const {
        return run_tool("pdftotext " + quoted(host_path(windows_path)) + " -");
    }
    // A job's pages: each names its job and its number.
    static std::vector<Bytes> pages(const std::string& job, int count) {
        std::vector<Bytes> r;
        for (int i = 1; i <= count; ++i) r.push_back(emf_page(job + " page " + std::to_string(i)));
        return r;
    }
};

TEST_F(ConcurrentRunsTest, SideBySideRunsGiveTheSamePdfsAsLoneRuns) {
    // Two spool files converted with the default temporary names, and six
    // jobs of the queue alike, all at once. Each run has a job of its own:
    // a job's spool file is read by one process at a time.
    write_file("C:\\spool\\a.SPL", spool_file(pages("alpha", 5)));
    write_file("C:\\spool\\b.SPL", spool_file(pages("beta", 5)));
    std::vector<uint32_t> jobs;
    for (int i = 1; i <= 6; ++i) jobs.push_back(submit(pages("gamma", 5)));
    sp::close_store();

    struct Run {
        std::vector<std::string> argv;
        std::string answer;  // what the method answers when it converted
    };
    std::vector<Run> runs = {{spl2pdf_args("C:\\spool\\a.SPL", "C:\\out\\a.pdf"), "spl2pdf = True"},
                             {spl2pdf_args("C:\\spool\\b.SPL", "C:\\out\\b.pdf"), "spl2pdf = True"}};
    for (int i = 1; i <= 6; ++i)
        runs.push_back({convert_args(jobs[i - 1], "C:\\out\\g" + std::to_string(i) + ".pdf"), "convert_job2pdf = True"});
    // Starts the runs at once and waits for them all: each answered True
    // and ended with exit code 0.
    auto run_together = [&](const std::vector<Run>& together) {
        std::vector<std::unique_ptr<pt::BackgroundProgram>> running;
        for (const Run& r : together)
            running.push_back(std::make_unique<pt::BackgroundProgram>(
                pt::built_binary("winhost"), std::vector<std::string>(r.argv.begin() + 1, r.argv.end())));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        for (size_t i = 0; i < together.size(); ++i) {
            EXPECT_EQ(running[i]->wait_until(deadline), 0) << running[i]->output();
            EXPECT_NE(running[i]->output().find(together[i].answer), std::string::npos) << running[i]->output();
        }
    };

    // Lone runs first: the texts every side-by-side run must give.
    for (size_t i : {0u, 1u, 2u}) {
        run_together({runs[i]});
        if (HasFailure()) return;
    }
    const std::string alone_a = text_of("C:\\out\\a.pdf"), alone_b = text_of("C:\\out\\b.pdf"),
                      alone_g = text_of("C:\\out\\g1.pdf");
    for (int k = 1; k <= 5; ++k) {
        EXPECT_NE(alone_a.find("alpha page " + std::to_string(k)), std::string::npos) << alone_a;
        EXPECT_NE(alone_g.find("gamma page " + std::to_string(k)), std::string::npos) << alone_g;
    }
    for (const char* f : {"C:\\out\\a.pdf", "C:\\out\\b.pdf", "C:\\out\\g1.pdf"}) ASSERT_TRUE(files::DeleteFile(f));

    run_together(runs);
    EXPECT_EQ(text_of("C:\\out\\a.pdf"), alone_a);
    EXPECT_EQ(text_of("C:\\out\\b.pdf"), alone_b);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(text_of("C:\\out\\g" + std::to_string(i) + ".pdf"), alone_g) << i;
    // Every run removed its own temporary folder, and nothing else is left.
    EXPECT_TRUE(run_folders().empty());
    EXPECT_FALSE(exists(regi::get_temp_folder() + "header.txt"));
    EXPECT_FALSE(exists(regi::get_temp_folder() + "body.emf"));
}

TEST_F(ConcurrentRunsTest, KilledRunNeverLeavesAnUnencryptedFileUnderTheOutputName) {
    // A longer job, so that the kills land in every phase of the run:
    // splitting, drawing, the finishing step and the final rename.
    std::vector<Bytes> demo;
    for (int i = 1; i <= 12; ++i) demo.push_back(platform::gdi::demo_page(i, 12));
    const uint32_t job = submit(demo);
    sp::close_store();
    const std::string out = "C:\\out\\killed.pdf";

    // Whatever the output path holds, whenever it is looked at, is the
    // encrypted document (or nothing yet).
    auto plain_document_at_output = [&]() {
        const auto bytes = files::read_all(out);
        if (!bytes || bytes->empty()) return false;
        const std::string s(bytes->begin(), bytes->end());
        return s.find("/Encrypt") == std::string::npos;
    };

    int finished = 0;
    for (int delay_ms = 0; delay_ms <= 1100; delay_ms += 50) {
        SCOPED_TRACE(delay_ms);
        files::DeleteFile(out);
        system::Process p = start(convert_args(job, out));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
        while (std::chrono::steady_clock::now() < deadline && p.running())
            ASSERT_FALSE(plain_document_at_output());
        if (p.running()) {
            p.terminate(9);
        } else {
            ++finished;
        }
        // Waited for to its end: the next run tells an ended run's work
        // files from a live one's by its process.
        EXPECT_EQ(p.wait(60000), system::WAIT_OBJECT_0);
        EXPECT_FALSE(plain_document_at_output());
    }
    // The last, unhurried run finishes with the encrypted document.
    files::DeleteFile(out);
    system::Process p = start(convert_args(job, out));
    while (p.running()) ASSERT_FALSE(plain_document_at_output());
    EXPECT_EQ(p.exit_code(), 0u);
    ASSERT_TRUE(exists(out));
    EXPECT_FALSE(plain_document_at_output());
    EXPECT_NE(encryption(out).find("R = 2"), std::string::npos) << encryption(out);
    // The next run removed the work files the killed ones left (their
    // folders of split pages and their unencrypted drawings), and its own.
    EXPECT_EQ(work_files(), std::vector<std::string>{});
}

// What a killed run left in the Temp folder goes with the next run, and only
// what a process that ended left: a run still going keeps its files.
TEST_F(ConcurrentRunsTest, TheNextRunRemovesTheWorkFilesOfEndedRunsOnly) {
    const uint32_t job = submit(pages("delta", 2));
    sp::close_store();
    // A process that ended, and one that runs (this one).
    system::Process ended = start({"winhost", "--help"});
    ASSERT_EQ(ended.wait(60000), system::WAIT_OBJECT_0);
    const std::string dead = std::to_string(ended.id());
    const std::string live = std::to_string(system::current_process_id());
    const std::string temp = regi::get_temp_folder();
    for (const std::string& pid : {dead, live}) {
        ASSERT_TRUE(files::CreateFolder(temp + "nvx.~" + pid + "-1"));
        write_file(temp + "nvx.~" + pid + "-1\\00001.SPL.emf", "page");
        write_file(temp + "nvx.pdf.~" + pid + "-1", "%PDF- plain text of the document");
    }
    write_file(temp + "nvxnotes.txt", "not a run's");
    system::Process p = start(convert_args(job, "C:\\out\\delta.pdf"));
    ASSERT_EQ(p.wait(120000), system::WAIT_OBJECT_0);
    EXPECT_EQ(p.exit_code(), 0u);
    EXPECT_EQ(work_files(), (std::vector<std::string>{"nvx.pdf.~" + live + "-1", "nvx.~" + live + "-1", "nvxnotes.txt"}));
}

}  // namespace
