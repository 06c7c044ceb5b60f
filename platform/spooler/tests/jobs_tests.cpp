// Jobs: submitting, listing, the spool file, the spooling status, held and
// printed queues, job commands, moves, and two processes at once.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/spooler/store.h"
#include "platform/spooler/tests/emf_fixture.h"
#include "platform/spooler/tests/fixture.h"

namespace spooler_test {
namespace {

namespace fs = std::filesystem;

// Adds helpers over the suite fixture. They list a queue through the two-call EnumJobs pattern,
// reduce a listing to its ids in queue order, and submit small multi-page EMF jobs.
class JobsTest : public SpoolerTest {
protected:
    // Each call opens a fresh handle with access 0, so the listing reflects the queue at the
    // moment of the call.
    std::vector<sp::JobInfo2> jobs(const std::string& printer) {
        Handle h(printer);
        std::vector<sp::JobInfo2> out;
        uint32_t needed = 0, returned = 0;
        // The first call passes a zero-size buffer. On an empty queue it succeeds with nothing to
        // return and `out` stays empty; otherwise it fails and reports the needed size.
        if (!sp::EnumJobs(h, 0, 1000, 2, &out, 0, &needed, &returned) &&
            sp::GetLastError() == sp::ERROR_INSUFFICIENT_BUFFER) {
            // The second call uses exactly the size reported by the first. The upper count of 1000
            // jobs covers every queue these tests build.
            EXPECT_TRUE(sp::EnumJobs(h, 0, 1000, 2, &out, needed, &needed, &returned));
        }
        return out;
    }
    std::vector<uint32_t> ids(const std::string& printer) {
        std::vector<uint32_t> out;
        // The order of the result is the order EnumJobs returns, so tests compare it directly
        // against the expected queue order.
        for (const auto& j : jobs(printer)) out.push_back(j.JobId);
        return out;
    }
    uint32_t submit(const std::string& printer, const std::string& doc, int pages = 1) {
        std::vector<std::vector<uint8_t>> p;
        // Page i is filled with i + 1, so pages = 3 gives pages filled 1, 2 and 3. That lets a
        // page's bytes be matched to its place in the job.
        for (int i = 0; i < pages; ++i) p.push_back(emf_page(static_cast<uint8_t>(i + 1)));
        uint32_t id = sp::submit_emf_job({.printer = printer, .document = doc}, p);
        // A zero id means the spooler refused the job; the streamed last error explains why in the
        // failure message.
        EXPECT_NE(id, 0u) << sp::GetLastError();
        return id;
    }
};

TEST_F(JobsTest, SubmittedJobIsListedWithItsRecord) {
    // The printer is paused so the finished job stays listed instead of printing and leaving the
    // queue.
    add_paused_printer("P");
    fake_clock.set_now(1767225600123);  // 2026-01-01 00:00:00.123 UTC
    auto dm = sp::default_devmode("P");
    // The changed orientation must come back through the listed pDevMode, which shows the job kept
    // the device mode it was submitted with.
    dm.dmOrientation = 2;
    uint32_t id = sp::submit_emf_job(
        {.printer = "P", .document = "Report.doc", .user = "ann", .machine = "\\\\PC7", .devmode = dm},
        {emf_page(1), emf_page(2)});
    ASSERT_NE(id, 0u);

    auto list = jobs("P");
    ASSERT_EQ(list.size(), 1u);
    const auto& j = list[0];
    EXPECT_EQ(j.JobId, id);
    EXPECT_EQ(j.pPrinterName, "P");
    EXPECT_EQ(j.pDocument, "Report.doc");
    EXPECT_EQ(j.pUserName, "ann");
    // No notify name is passed in, so it is expected to equal the submitting user.
    EXPECT_EQ(j.pNotifyName, "ann");
    EXPECT_EQ(j.pMachineName, "\\\\PC7");
    // No datatype, print processor or driver is passed in; these three are expected from the
    // printer that add_printer created.
    EXPECT_EQ(j.pDatatype, "NT EMF 1.003");
    EXPECT_EQ(j.pPrintProcessor, "WinPrint");
    EXPECT_EQ(j.pDriverName, "Nuvexa Postscript Printer");
    // Status 0: the job is complete, so it is no longer spooling, and the pause belongs to the
    // printer rather than the job.
    EXPECT_EQ(j.Status, 0u);
    EXPECT_EQ(j.Position, 1u);
    EXPECT_EQ(j.TotalPages, 2u);
    ASSERT_TRUE(j.pDevMode);
    EXPECT_EQ(j.pDevMode->dmOrientation, 2);
    EXPECT_EQ(j.Submitted.year, 2026);
    EXPECT_EQ(j.Submitted.hour, 0);
    EXPECT_EQ(j.Submitted.milliseconds, 123);

    auto file = sp::job_spool_file("P", id);
    // With no SpoolDirectory value set for the printer, the file goes into the default spool
    // directory under the name derived from the id.
    EXPECT_EQ(file, sp::default_spool_directory() + "\\" + sp::spool_file_name(id));
    // The listed Size is the size of the whole spool file on the host, not the sum of the page
    // sizes.
    EXPECT_EQ(j.Size, fs::file_size(platform::core::to_host_path(file)));
    EXPECT_EQ(sp::printer_info("P")->cJobs, 1u);

    Handle h("P");
    sp::JobInfo1 one;
    uint32_t needed = 0;
    // A zero buffer makes level 1 fail with the insufficient-buffer error while filling `needed`.
    EXPECT_FALSE(sp::GetJob(h, id, 1, &one, 0, &needed));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(sp::GetJob(h, id, 1, &one, needed, &needed));
    EXPECT_EQ(one.Position, 1u);
    EXPECT_EQ(one.pDocument, "Report.doc");
    // An id that is not in the queue fails with invalid parameter even though the buffer is large
    // enough.
    EXPECT_FALSE(sp::GetJob(h, id + 100, 1, &one, needed, &needed));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_PARAMETER);
}

TEST(SpoolFileNameTest, IdIsZeroPaddedToFiveDigitsAndNeverCut) {
    // The id is padded to five digits: 42 becomes 00042.
    EXPECT_EQ(sp::spool_file_name(42), "00042.SPL");
    EXPECT_EQ(sp::spool_file_name(99999), "99999.SPL");
    // A six-digit id keeps every digit rather than being truncated to five.
    EXPECT_EQ(sp::spool_file_name(123456), "123456.SPL");
}

TEST_F(JobsTest, SpoolFileHoldsEachPageAtTheRecordedOffset) {
    add_paused_printer("P");
    namespace reg = platform::registry;
    // A per-printer SpoolDirectory value ending in a backslash overrides the default directory.
    reg::put(reg::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\P", "SpoolDirectory",
             reg::Value::sz("C:\\Program Files\\Nuvexa\\spooler\\"));
    // The second page carries bytes after its metafile that are not part of it.
    std::vector<std::vector<uint8_t>> pages = {emf_page(0x11, 3), emf_page(0x22, 1, 7), emf_page(0x33, 2)};
    uint32_t id = sp::submit_emf_job({.printer = "P", .document = "three pages"}, pages);
    ASSERT_NE(id, 0u);

    std::string file = sp::job_spool_file("P", id);
    // The expected path has a single separator, so the trailing backslash of the registry value is
    // not doubled.
    EXPECT_EQ(file, "C:\\Program Files\\Nuvexa\\spooler\\" + sp::spool_file_name(id));
    auto bytes = file_bytes(platform::core::to_host_path(file));
    auto recorded = sp::job_pages("P", id);
    ASSERT_EQ(recorded.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i) {
        // Offset 48 of each page's header holds nBytes. For the second page this excludes its 7
        // tail bytes, so the recorded size must be the metafile alone.
        size_t emf_size = le32(pages[i], 48);
        const auto& r = recorded[i];
        EXPECT_EQ(r.size, emf_size);
        ASSERT_LE(r.offset + r.size, bytes.size());
        // Only the first emf_size bytes are compared, so the second page's garbage tail is not
        // expected in the spool file.
        EXPECT_TRUE(std::equal(pages[i].begin(), pages[i].begin() + static_cast<long>(emf_size),
                               bytes.begin() + static_cast<long>(r.offset)))
            << "page " << i + 1;
        // The EMF header record as a reader finds it: type 1, " EMF" at 40.
        EXPECT_EQ(le32(bytes, r.offset), 1u);
        // Checks that the page signature sits at offset 40 of the recorded position, so a reader
        // seeking to that offset sees a real EMF header.
        EXPECT_EQ(le32(bytes, r.offset + 40), 0x464D4520u);
        if (i > 0) {
            // The comparison is strict: at least one byte of spooler data lies between consecutive
            // pages.
            EXPECT_GT(r.offset, recorded[i - 1].offset + recorded[i - 1].size) << "spooler records between";
        }
    }
    // Nothing before the first page looks like an EMF signature, so a reader
    // that looks for the first "EMF" finds the first page.
    std::string text(bytes.begin(), bytes.end());
    // The first "EMF" anywhere in the file is page 1's signature, one byte after offset 40 where
    // the leading space sits.
    EXPECT_EQ(text.find("EMF"), recorded[0].offset + 41);
    EXPECT_GT(recorded[0].offset, 16u) << "a leading spooler part comes first";
    // The spool file is expected to start with this fixed 32-bit value.
    EXPECT_EQ(le32(bytes, 0), 0x00010000u);
}

// Texts and device-mode bytes whose UTF-16 or raw bytes would spell "EMF"
// in the leading part do not make a reader take it for the first page.
TEST_F(JobsTest, LeadingPartNeverHoldsTheLettersEMF) {
    add_paused_printer("P");
    // The printer name in the device mode carries the letters in UTF-16; the device mode is passed
    // only in the last case.
    auto dm = sp::default_devmode("P \xe4\x95\x81\xe4\x99\x8d");  // U+4541 U+464D: bytes 41 45 4D 46
    dm.driver_extra = {'x', 'E', 'M', 'F', 'x'};
    // dmDriverExtra must equal the five bytes placed in driver_extra.
    dm.dmDriverExtra = 5;
    struct Case {
        std::string document, output;
        std::optional<sp::DevMode> devmode;
    };
    // Each case carries the letters in a different field: the document name, the output file, or
    // the device mode.
    const Case cases[] = {
        {"\xe4\xb5\x85" "F report", "", std::nullopt},        // U+4D45 'F': bytes 45 4D 46 00
        {"a\xe4\x95\x81\xe4\x99\x8d", "", std::nullopt},  // U+4541 U+464D: bytes 41 45 4D 46
        {"plain", "C:\\out\\\xe4\xb5\x85" "F.prn", std::nullopt},
        {"with device mode", "", dm},
    };
    for (const auto& c : cases) {
        // All cases go to the same paused printer, so the jobs accumulate and back() below is
        // always the job just submitted.
        uint32_t id = sp::submit_emf_job(
            {.printer = "P", .document = c.document, .output_file = c.output, .devmode = c.devmode}, {emf_page(1)});
        ASSERT_NE(id, 0u) << c.document;
        auto bytes = file_bytes(platform::core::to_host_path(sp::job_spool_file("P", id)));
        auto pages = sp::job_pages("P", id);
        ASSERT_EQ(pages.size(), 1u);
        std::string text(bytes.begin(), bytes.end());
        // Whatever field carried the letters, the first match is still page 1's signature.
        EXPECT_EQ(text.find("EMF"), pages[0].offset + 41) << c.document;
        // The document name must still be stored in the job record exactly as given.
        EXPECT_EQ(sp::printer_jobs("P").back().pDocument, c.document) << "the job record keeps the name";
    }
}

TEST_F(JobsTest, JobBeingWrittenCarriesTheSpoolingStatus) {
    add_paused_printer("P");
    // start() creates the job before any page arrives, so it is already listed at this point.
    auto w = sp::EmfJobWriter::start({.printer = "P", .document = "slow"});
    ASSERT_TRUE(w);
    // The lambda re-lists the queue on each call, so each check sees the current status.
    auto status = [&] { return jobs("P").at(0).Status; };
    EXPECT_EQ(status(), sp::JOB_STATUS_SPOOLING);
    EXPECT_EQ(sp::job_status_text(status()), "Spooling...");
    ASSERT_TRUE(w->add_page(emf_page(1)));
    EXPECT_EQ(status(), sp::JOB_STATUS_SPOOLING);
    // TotalPages counts the pages added so far while spooling is still in progress.
    EXPECT_EQ(jobs("P").at(0).TotalPages, 1u);
    {
        Handle h("P");
        // A pause requested while the job is still being written adds the paused bit and keeps the
        // spooling bit.
        ASSERT_TRUE(sp::SetJob(h, w->job_id(), 0, nullptr, sp::JOB_CONTROL_PAUSE));
    }
    EXPECT_EQ(status(), sp::JOB_STATUS_SPOOLING | sp::JOB_STATUS_PAUSED);
    ASSERT_TRUE(w->add_page(emf_page(2)));
    ASSERT_TRUE(w->finish());
    // finish() clears only the spooling bit; the pause stays in force.
    EXPECT_EQ(status(), sp::JOB_STATUS_PAUSED);
    EXPECT_EQ(jobs("P").at(0).TotalPages, 2u);
}

TEST_F(JobsTest, UnfinishedOrRefusedJobsLeaveNothingBehind) {
    add_paused_printer("P");
    std::string file;
    {
        // The writer goes out of scope without finish(), so the job is abandoned.
        auto w = sp::EmfJobWriter::start({.printer = "P", .document = "dropped"});
        ASSERT_TRUE(w);
        file = w->spool_file();
        ASSERT_TRUE(w->add_page(emf_page(1)));
    }
    // The abandoned job is removed from the queue and its spool file is deleted.
    EXPECT_TRUE(jobs("P").empty());
    EXPECT_FALSE(fs::exists(platform::core::to_host_path(file)));

    std::vector<uint8_t> not_emf(200, 0x41);
    auto short_emf = emf_page(1);
    // Cutting the buffer to 100 bytes leaves nBytes claiming more bytes than are present.
    short_emf.resize(100);  // nBytes says more than there is
    auto below_header = emf_page(1);
    // Writes the little-endian value 100 into nBytes at offset 48, a size inside the header
    // itself.
    below_header[48] = 100, below_header[49] = below_header[50] = below_header[51] = 0;  // nBytes within the header
    for (const auto& bad : {not_emf, short_emf, below_header}) {
        uint32_t error = 0;
        // Each bad page follows a valid one, so the whole job is refused even though its first
        // page is fine.
        EXPECT_EQ(sp::submit_emf_job({.printer = "P"}, {emf_page(1), bad}, &error), 0u);
        EXPECT_EQ(error, sp::ERROR_INVALID_DATA);
    }
    EXPECT_TRUE(jobs("P").empty());
    // No partial spool file from the refused jobs remains in the default directory.
    EXPECT_TRUE(fs::is_empty(platform::core::to_host_path(sp::default_spool_directory())));

    uint32_t error = 0;
    EXPECT_EQ(sp::submit_emf_job({.printer = "Missing"}, {emf_page(1)}, &error), 0u);
    // A printer that does not exist gives a different error from bad data.
    EXPECT_EQ(error, sp::ERROR_INVALID_PRINTER_NAME);
}

TEST_F(JobsTest, JobDeletedWhileBeingWrittenStopsTheWriter) {
    add_paused_printer("P");
    auto w = sp::EmfJobWriter::start({.printer = "P"});
    ASSERT_TRUE(w);
    {
        Handle h("P");
        // The delete is issued through a separate handle while the writer is still open.
        ASSERT_TRUE(sp::SetJob(h, w->job_id(), 0, nullptr, sp::JOB_CONTROL_DELETE));
    }
    // The writer notices the deletion on its next page and fails with print cancelled.
    EXPECT_FALSE(w->add_page(emf_page(1)));
    EXPECT_EQ(w->last_error(), sp::ERROR_PRINT_CANCELLED);
    // The spool file is already gone by then, and the job no longer appears in the queue.
    EXPECT_FALSE(fs::exists(platform::core::to_host_path(w->spool_file())));
    EXPECT_TRUE(jobs("P").empty());
}

TEST_F(JobsTest, PausedPrinterHoldsJobsAndAReadyOnePrintsThem) {
    add_paused_printer("P");
    uint32_t a = submit("P", "a");
    uint32_t b = submit("P", "b");
    EXPECT_EQ(ids("P"), (std::vector<uint32_t>{a, b}));
    std::string file_a = sp::job_spool_file("P", a);

    Handle admin("P", sp::PRINTER_ACCESS_ADMINISTER);
    // Pausing job b before resuming the printer means only job a can print.
    ASSERT_TRUE(sp::SetJob(admin, b, 0, nullptr, sp::JOB_CONTROL_PAUSE));
    ASSERT_TRUE(sp::SetPrinter(admin, 0, nullptr, sp::PRINTER_CONTROL_RESUME));
    EXPECT_EQ(ids("P"), std::vector<uint32_t>{b}) << "the ready job printed, the paused one stays";
    EXPECT_FALSE(fs::exists(platform::core::to_host_path(file_a)));
    // Job b moves up to position 1 once job a has left the queue.
    EXPECT_EQ(jobs("P").at(0).Position, 1u);

    // Jobs arriving at a ready printer leave the queue once complete.
    submit("P", "c");
    // Job c prints at once on the ready printer and never appears in the listing; only the paused
    // job b remains.
    EXPECT_EQ(ids("P"), std::vector<uint32_t>{b});

    // Keeping printed jobs leaves them marked printed.
    auto r = *sp::printer_info("P");
    // The attribute is added to the full level-2 record, which is then written back at level 2.
    r.Attributes |= sp::PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;
    ASSERT_TRUE(sp::SetPrinter(admin, 2, &r, 0));
    uint32_t d = submit("P", "d");
    auto list = jobs("P");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].JobId, d);
    // With printed jobs kept, d stays in the queue after printing, with the printed status and one
    // page counted.
    EXPECT_EQ(list[1].Status, sp::JOB_STATUS_PRINTED);
    EXPECT_EQ(list[1].PagesPrinted, 1u);
}

// Jobs leaving the queue one after another (printed, purged) keep the
// places of the jobs that stay consecutive from 1.
TEST_F(JobsTest, JobsLeavingTogetherKeepTheQueuePositionsIntact) {
    add_paused_printer("P");
    uint32_t a = submit("P", "a"), b = submit("P", "b"), c = submit("P", "c"), d = submit("P", "d");
    Handle admin("P", sp::PRINTER_ACCESS_ADMINISTER);
    // Pausing job c makes it the only job left once the printer resumes.
    ASSERT_TRUE(sp::SetJob(admin, c, 0, nullptr, sp::JOB_CONTROL_PAUSE));
    ASSERT_TRUE(sp::SetPrinter(admin, 0, nullptr, sp::PRINTER_CONTROL_RESUME));
    // If this check fails, the ids of the jobs that left are streamed into the message.
    EXPECT_EQ(ids("P"), std::vector<uint32_t>{c}) << a << b << d;
    // The printer is paused again so that job e stays in the queue.
    ASSERT_TRUE(sp::SetPrinter(admin, 0, nullptr, sp::PRINTER_CONTROL_PAUSE));
    uint32_t e = submit("P", "e");
    EXPECT_EQ(ids("P"), (std::vector<uint32_t>{c, e}));
    auto list = jobs("P");
    // Three jobs left at once, and positions are still 1, 2 and so on with no gaps.
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].Position, i + 1) << "job " << list[i].JobId;
    // A job read alone gives its place as the list does.
    auto place = [&](uint32_t id) {
        sp::JobInfo2 one;
        uint32_t size = 0;
        // The first call only obtains the size; its failure is expected and ignored.
        sp::GetJob(admin, id, 2, &one, 0, &size);
        EXPECT_TRUE(sp::GetJob(admin, id, 2, &one, size, &size));
        return one.Position;
    };
    EXPECT_EQ(place(c), 1u);
    EXPECT_EQ(place(e), 2u);
    // A move to the last place is taken, one past it refused.
    sp::JobInfo1 r;
    uint32_t needed = 0;
    sp::GetJob(admin, c, 1, &r, 0, &needed);
    ASSERT_TRUE(sp::GetJob(admin, c, 1, &r, needed, &needed));
    // With two jobs in the queue, position 2 is the last place.
    r.Position = 2;
    EXPECT_TRUE(sp::SetJob(admin, c, 1, &r, 0));
    EXPECT_EQ(ids("P"), (std::vector<uint32_t>{e, c}));
    EXPECT_EQ(place(e), 1u);
    EXPECT_EQ(place(c), 2u);
    // A job added after the moves goes to the end.
    const uint32_t f = submit("P", "f");
    // Job f goes after c, which is now last, not after the place c once had.
    EXPECT_EQ(ids("P"), (std::vector<uint32_t>{e, c, f}));
    EXPECT_EQ(place(f), 3u);
}

TEST_F(JobsTest, JobCommandsPauseResumeRestartCancelAndDelete) {
    add_paused_printer("P");
    uint32_t a = submit("P", "a");
    uint32_t b = submit("P", "b");
    uint32_t c = submit("P", "c");
    Handle h("P");
    auto status = [&](uint32_t id) {
        for (const auto& j : jobs("P")) {
            if (j.JobId == id) return j.Status;
        }
        // This sentinel marks a job that is not listed, which can never be a valid status.
        return 0xFFFFFFFFu;
    };
    ASSERT_TRUE(sp::SetJob(h, a, 0, nullptr, sp::JOB_CONTROL_PAUSE));
    EXPECT_EQ(status(a), sp::JOB_STATUS_PAUSED);
    // Restarting a paused job adds the restart bit and keeps the pause.
    ASSERT_TRUE(sp::SetJob(h, a, 0, nullptr, sp::JOB_CONTROL_RESTART));
    EXPECT_EQ(status(a), sp::JOB_STATUS_PAUSED | sp::JOB_STATUS_RESTART);
    ASSERT_TRUE(sp::SetJob(h, a, 0, nullptr, sp::JOB_CONTROL_RESUME));
    EXPECT_EQ(status(a), sp::JOB_STATUS_RESTART) << "the printer still holds it";

    std::string file_b = sp::job_spool_file("P", b);
    // Cancel and delete both remove their jobs, and the cancelled job's spool file is removed too.
    ASSERT_TRUE(sp::SetJob(h, b, 0, nullptr, sp::JOB_CONTROL_CANCEL));
    ASSERT_TRUE(sp::SetJob(h, c, 0, nullptr, sp::JOB_CONTROL_DELETE));
    EXPECT_EQ(ids("P"), std::vector<uint32_t>{a});
    EXPECT_FALSE(fs::exists(platform::core::to_host_path(file_b)));

    // b no longer exists, so a command aimed at it is an invalid parameter.
    EXPECT_FALSE(sp::SetJob(h, b, 0, nullptr, sp::JOB_CONTROL_PAUSE));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_PARAMETER);
    // 99 is not a known job command, so the call fails.
    EXPECT_FALSE(sp::SetJob(h, a, 0, nullptr, 99));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_PARAMETER);

    // Ids keep increasing after deletions.
    EXPECT_GT(submit("P", "d"), c);

    Handle admin("P", sp::PRINTER_ACCESS_ADMINISTER);
    // Purge empties the queue, including job a, which carries the restart bit, and the later job
    // d.
    ASSERT_TRUE(sp::SetPrinter(admin, 0, nullptr, sp::PRINTER_CONTROL_PURGE));
    EXPECT_TRUE(jobs("P").empty());
}

// A removal whose transaction never commits (rolled back, or the process
// ends inside it, as a killed program does in the middle of a cancel)
// leaves every job in the queue with its spool file whole; a committed one
// takes the files with the jobs.
TEST_F(JobsTest, RemovalThatDoesNotCommitKeepsEverySpoolFile) {
    namespace detail = sp::detail;
    add_paused_printer("P");
    // The first job has two pages, so the check below can confirm its page records survive.
    const std::vector<uint32_t> queued = {submit("P", "a", 2), submit("P", "b")};
    std::vector<std::string> files;
    std::vector<std::vector<uint8_t>> spooled;
    for (uint32_t id : queued) {
        files.push_back(platform::core::to_host_path(sp::job_spool_file("P", id)).string());
        spooled.push_back(file_bytes(files.back()));
    }
    // Removes every job of the queue in one transaction, then ends it.
    enum class End { RollBack, EndProcess, Commit };
    // Removes the jobs directly through the store, under the lock and in one write transaction. It
    // returns false if the transaction cannot begin or the printer is missing.
    auto remove_all = [](End end) {
        detail::Lock lock;
        detail::WriteTx tx(lock.db());
        if (!tx.begun()) return false;
        const auto printer = detail::printer_by_name(lock.db(), "P");
        if (!printer) return false;
        // Removal happens inside the transaction, so spool files must stay on disk until the
        // commit.
        for (const auto& j : detail::jobs_of(lock.db(), printer->id)) detail::remove_job(lock.db(), j);
        // _exit skips destructors, so the transaction is neither committed nor rolled back by this
        // process.
        if (end == End::EndProcess) _exit(0);  // nothing of this process runs after the removal
        // RollBack returns true without committing and relies on tx leaving scope uncommitted.
        return end == End::RollBack || tx.commit();
    };
    auto spool_files_intact = [&](const char* after) {
        EXPECT_EQ(ids("P"), queued) << after;
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(file_bytes(files[i]), spooled[i]) << after << ": job " << queued[i];
        // The first job's two page records must also survive, not only its file.
        EXPECT_EQ(sp::job_pages("P", queued[0]).size(), 2u) << after;
    };

    ASSERT_TRUE(remove_all(End::RollBack));
    spool_files_intact("rolled back");

    // The store and registry are closed before fork so the child opens connections of its own.
    sp::close_store();
    platform::registry::close_all();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child can exit with 0 only through the _exit inside remove_all; 2 or 1 mean it returned
    // early.
    if (child == 0) _exit(remove_all(End::EndProcess) ? 2 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    spool_files_intact("process ended inside the transaction");

    // The parent reopens the store and commits, which removes both the jobs and their files.
    ASSERT_TRUE(remove_all(End::Commit));
    EXPECT_TRUE(ids("P").empty());
    for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(JobsTest, PositionMovesKeepTheQueueInOrder) {
    add_paused_printer("P");
    uint32_t a = submit("P", "a"), b = submit("P", "b"), c = submit("P", "c");
    Handle h("P", sp::PRINTER_ACCESS_ADMINISTER);
    // Read the job at level 1, change its position, write it back.
    auto move = [&](uint32_t id, int step) {
        sp::JobInfo1 r;
        uint32_t needed = 0;
        sp::GetJob(h, id, 1, &r, 0, &needed);
        EXPECT_TRUE(sp::GetJob(h, id, 1, &r, needed, &needed));
        // Uses signed arithmetic so a step of -1 from position 1 gives 0 rather than wrapping.
        r.Position = static_cast<uint32_t>(static_cast<int>(r.Position) + step);
        return sp::SetJob(h, id, 1, &r, 0);
    };
    struct Case {
        uint32_t job;
        int step;
        bool accepted;
        std::vector<uint32_t> order;
    };
    // Traced from a, b, c: c 3→2 gives a,c,b; 2→1 gives c,a,b; 1→0 changes nothing; b 3→4 is
    // refused; c 1→3 gives a,b,c; a 1→2 gives b,a,c.
    const Case cases[] = {
        {c, -1, true, {a, c, b}},
        {c, -1, true, {c, a, b}},
        {c, -1, true, {c, a, b}},   // position 0 means "unchanged"
        {b, +1, false, {c, a, b}},  // past the end
        {c, +2, true, {a, b, c}},
        {a, +1, true, {b, a, c}},
    };
    for (const auto& k : cases) {
        bool ok = move(k.job, k.step);
        EXPECT_EQ(ok, k.accepted) << "job " << k.job << " step " << k.step;
        if (!ok) {
            EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_PARAMETER);
        }
        EXPECT_EQ(ids("P"), k.order);
        auto list = jobs("P");
        // After every move, accepted or not, positions stay consecutive from 1.
        for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].Position, i + 1);
    }
}

TEST_F(JobsTest, EnumJobsWindowAndEmptyQueue) {
    add_paused_printer("P");
    Handle h("P");
    std::vector<sp::JobInfo1> out;
    // Both values start at 7 to show that the call overwrites them with 0.
    uint32_t needed = 7, returned = 7;
    // An empty queue succeeds even with a zero buffer.
    EXPECT_TRUE(sp::EnumJobs(h, 0, 127, 1, &out, 0, &needed, &returned));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);

    std::vector<uint32_t> all;
    for (int i = 0; i < 5; ++i) all.push_back(submit("P", "doc" + std::to_string(i)));
    // The first job index is 1 and the count is 3, so the window holds the jobs at indexes 1 to 3.
    EXPECT_FALSE(sp::EnumJobs(h, 1, 3, 1, &out, 0, &needed, &returned));
    ASSERT_TRUE(sp::EnumJobs(h, 1, 3, 1, &out, needed, &needed, &returned));
    ASSERT_EQ(returned, 3u);
    EXPECT_EQ(out[0].JobId, all[1]);
    EXPECT_EQ(out[2].JobId, all[3]);
    // Level 3 is rejected even with an ample buffer.
    EXPECT_FALSE(sp::EnumJobs(h, 0, 1, 3, &out, 1000, &needed, &returned));
    EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_LEVEL);

    // The call with the buffer gives the queue as it is then, whatever
    // changed after the call that asked for the size.
    EXPECT_FALSE(sp::EnumJobs(h, 0, 127, 1, &out, 0, &needed, &returned));
    // Holds the size needed for all five jobs, taken before the queue changes.
    const uint32_t five = needed;
    ASSERT_TRUE(sp::SetJob(h, all[0], 0, nullptr, sp::JOB_CONTROL_DELETE));
    ASSERT_TRUE(sp::SetJob(h, all[1], 0, nullptr, sp::JOB_CONTROL_PAUSE));
    // A buffer sized for five jobs is enough for the four that remain.
    ASSERT_TRUE(sp::EnumJobs(h, 0, 127, 1, &out, five, &needed, &returned));
    ASSERT_EQ(returned, 4u);
    EXPECT_EQ(out[0].JobId, all[1]);
    EXPECT_EQ(out[0].Position, 1u);
    EXPECT_EQ(out[0].Status & sp::JOB_STATUS_PAUSED, sp::JOB_STATUS_PAUSED);
    // The call reports the smaller size needed for the queue as it now is.
    EXPECT_LT(needed, five);
}

TEST_F(JobsTest, RawDocumentThroughStartDocPrinter) {
    add_paused_printer("P");
    Handle h("P");
    // StartDocPrinter returns the new job's id, and the job is spooling until EndDocPrinter.
    uint32_t id = sp::StartDocPrinter(h, 1, {.pDocName = "raw", .pDatatype = "RAW"});
    ASSERT_NE(id, 0u);
    EXPECT_EQ(jobs("P").at(0).Status, sp::JOB_STATUS_SPOOLING);
    ASSERT_TRUE(sp::StartPagePrinter(h));
    uint32_t written = 0;
    ASSERT_TRUE(sp::WritePrinter(h, "hello", 5, &written));
    EXPECT_EQ(written, 5u);
    ASSERT_TRUE(sp::EndPagePrinter(h));
    ASSERT_TRUE(sp::EndDocPrinter(h));
    auto j = jobs("P").at(0);
    // After EndDocPrinter the job is complete, so its status is 0.
    EXPECT_EQ(j.Status, 0u);
    EXPECT_EQ(j.pDatatype, "RAW");
    EXPECT_EQ(j.TotalPages, 1u);
    auto bytes = file_bytes(platform::core::to_host_path(sp::job_spool_file("P", id)));
    // A RAW job's spool file holds exactly the bytes written, with no leading spooler part.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
}

TEST(JobStatusTextTest, BitsGiveTheSpoolerTexts) {
    // The one table of job status texts (the printer classes show these too).
    const std::pair<uint32_t, const char*> cases[] = {
        {0x0, ""},
        {0x1, "Paused"},
        {0x3, "Error"},
        {0x401, "User Intervention Required"},
        {0x9, "Paused - Spooling..."},
        {0x28, "Offline - Spooling..."},
        {0x8, "Spooling..."},
        {0x10, "Printing..."},
        {0x84, "Deleting... - Printed"},
        {0x801, "Paused - Restarting..."},
        {0x384, "Deleting... - Printed - Deleted - Cannot Print"},
        {0x3C0 | 0x800, "Paper Out - Restarting... - Printed - Deleted - Cannot Print"},
        {0x2 | 0x20 | 0x40, "Error - Offline - Paper Out"},
        {0x1000, ""},  // a bit without a text
    };
    // On failure the bits are printed in hex to identify the case.
    for (const auto& [bits, text] : cases) EXPECT_EQ(sp::job_status_text(bits), text) << std::hex << bits;
}

// Two processes submit at the same time: every job gets its own id and its
// own intact spool file.
TEST_F(JobsTest, KeptStatementsSeeOtherWritersAndNestedUsesOfOneText) {
    add_paused_printer("P");
    const uint32_t a = submit("P", "a");
    const uint32_t b = submit("P", "b");
    ASSERT_EQ(ids("P"), (std::vector<uint32_t>{a, b}));

    // Another connection (as another process has) changes the queue: the
    // statements this process keeps read it as it now stands.
    sqlite3* other = nullptr;
    // Opens the store's database file directly, as a second connection would.
    ASSERT_EQ(sqlite3_open((platform::core::machine_folder() / "spooler.db").c_str(), &other), SQLITE_OK);
    // The 30000 ms busy timeout makes this connection wait for locks instead of failing.
    sqlite3_busy_timeout(other, 30000);
    const std::string sql = "UPDATE jobs SET document = 'renamed' WHERE id = " + std::to_string(a) +
                            "; DELETE FROM jobs WHERE id = " + std::to_string(b) + ";";
    ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // The listing goes through this process's kept statements and must see the rename and the
    // deletion.
    const auto listed = jobs("P");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].pDocument, "renamed");

    // A statement of the same text used inside the loop of another.
    sp::detail::Lock lock;
    const char* text = "SELECT id FROM jobs ORDER BY id";
    // The outer statement has stepped once and is still open when a statement of the same text is
    // prepared.
    sp::detail::Stmt outer(lock.db(), text);
    ASSERT_EQ(outer.step(), SQLITE_ROW);
    {
        sp::detail::Stmt inner(lock.db(), text);
        ASSERT_EQ(inner.step(), SQLITE_ROW);
        // The inner statement starts from the first row, a; job b was deleted above, so a is the
        // only row.
        EXPECT_EQ(inner.i64(0), a);
        EXPECT_EQ(inner.step(), SQLITE_DONE);
    }
    // The outer statement is unaffected by the inner one and still holds row a.
    EXPECT_EQ(outer.i64(0), a);
    EXPECT_EQ(outer.step(), SQLITE_DONE);
}

TEST_F(JobsTest, TwoProcessesSubmittingAtOnceGetDistinctIdsAndIntactFiles) {
    add_paused_printer("P");
    constexpr int kJobs = 15;
    auto run = [&](uint8_t fill) {
        for (int i = 0; i < kJobs; ++i) {
            // Each job carries a 40-record page and a 5-record page.
            std::vector<std::vector<uint8_t>> pages = {emf_page(fill, 40), emf_page(fill, 5)};
            if (sp::submit_emf_job({.printer = "P", .document = "from " + std::to_string(fill)}, pages) == 0)
                return false;
        }
        return true;
    };
    // The child opens connections of its own.
    sp::close_store();
    platform::registry::close_all();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child submits with fill 0xC1 and the parent with 0xA1, so every job's bytes show
        // which process wrote it.
        _exit(run(0xC1) ? 0 : 1);
    }
    bool parent_ok = run(0xA1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(parent_ok);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto list = jobs("P");
    ASSERT_EQ(list.size(), 2u * kJobs);
    std::set<uint32_t> seen;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& j = list[i];
        EXPECT_TRUE(seen.insert(j.JobId).second) << "duplicate id " << j.JobId;
        EXPECT_EQ(j.Position, i + 1);
        // 0xA1 is 161, so documents named "from 161" came from the parent and all others from the
        // child.
        uint8_t fill = j.pDocument == "from 161" ? 0xA1 : 0xC1;
        auto bytes = file_bytes(platform::core::to_host_path(sp::job_spool_file("P", j.JobId)));
        EXPECT_EQ(bytes.size(), j.Size);
        auto pages = sp::job_pages("P", j.JobId);
        ASSERT_EQ(pages.size(), 2u);
        auto expect = emf_page(fill, 40);
        // The first page of each job must match a freshly built 40-record page of its fill, so no
        // interleaved writes corrupted it.
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), bytes.begin() + static_cast<long>(pages[0].offset)))
            << "job " << j.JobId;
    }
    // Ids form an unbroken run: 30 ids from 5 to 34 give 34 − 5 + 1 = 30.
    EXPECT_EQ(*seen.rbegin() - *seen.begin() + 1, seen.size()) << "ids are consecutive";
}

}  // namespace
}  // namespace spooler_test

namespace spooler_test {
namespace {

// `winhost print` run twice at once, then `winhost jobs`.
TEST_F(JobsTest, WinhostPrintAndJobs) {
    auto winhost = platform::testing::built_binary("winhost");
    if (!fs::exists(winhost)) GTEST_SKIP() << "winhost is not built";
    add_paused_printer("PDF Printer");
    // Closes this process's connections before the winhost processes run.
    sp::close_store();
    platform::registry::close_all();
    for (int i = 1; i <= 2; ++i) {
        auto page = emf_page(static_cast<uint8_t>(i));
        // Writes two pages to the machine folder; both print runs submit the same two files.
        std::ofstream(machine_folder() / ("page" + std::to_string(i) + ".emf"), std::ios::binary)
            .write(reinterpret_cast<const char*>(page.data()), static_cast<long>(page.size()));
    }
    auto command = [&](const std::string& args) {
        // The binary path is single-quoted and stderr is merged so failures show their output.
        return "'" + winhost.string() + "' " + args + " 2>&1";
    };
    std::string print = "print --printer 'PDF Printer' --user ann --machine '\\\\PC1' --paper 1 --orientation 2 "
                        "--dpi 300 '" + (machine_folder() / "page1.emf").string() + "' '" +
                        (machine_folder() / "page2.emf").string() + "'";
    // Both print processes are started before either is read, so they run at the same time.
    FILE* a = popen(command(print + " --document first").c_str(), "r");
    FILE* b = popen(command(print + " --document second").c_str(), "r");
    ASSERT_TRUE(a && b);
    auto drain = [](FILE* f) {
        std::string out;
        char buf[256];
        while (fgets(buf, sizeof buf, f)) out += buf;
        // pclose returns the process's exit status, which is paired with its output.
        return std::make_pair(out, pclose(f));
    };
    auto [out_a, rc_a] = drain(a);
    auto [out_b, rc_b] = drain(b);
    EXPECT_EQ(rc_a, 0) << out_a;
    EXPECT_EQ(rc_b, 0) << out_b;
    // Each print run's output starts with a number; the two numbers must differ.
    EXPECT_NE(std::stoul(out_a), std::stoul(out_b));

    auto list = jobs("PDF Printer");
    ASSERT_EQ(list.size(), 2u);
    for (const auto& j : list) {
        EXPECT_EQ(j.pUserName, "ann");
        EXPECT_EQ(j.pMachineName, "\\\\PC1");
        EXPECT_EQ(j.TotalPages, 2u);
        ASSERT_TRUE(j.pDevMode);
        EXPECT_EQ(j.pDevMode->dmPaperSize, 1);
        // No paper width was passed on the command line; the value comes from --paper 1.
        EXPECT_EQ(j.pDevMode->dmPaperWidth, 2159);
        EXPECT_EQ(j.pDevMode->dmOrientation, 2);
        EXPECT_EQ(j.pDevMode->dmPrintQuality, 300);
    }
    {
        Handle h("PDF Printer");
        ASSERT_TRUE(sp::SetJob(h, list[0].JobId, 0, nullptr, sp::JOB_CONTROL_PAUSE));
    }
    auto [listing, rc] = drain(popen(command("jobs 'PDF Printer'").c_str(), "r"));
    EXPECT_EQ(rc, 0);
    // The printer line shows its paused status and both jobs.
    EXPECT_NE(listing.find("PDF Printer\tstatus 0x1 (paused)\t2 job(s)"), std::string::npos) << listing;
    // The job paused above appears with bit 0x1, the text Paused, and its two pages.
    EXPECT_NE(listing.find("\t0x1\tPaused\t2 page(s)"), std::string::npos) << listing;
    auto [missing, rc_missing] = drain(popen(command("jobs 'No Printer'").c_str(), "r"));
    // A missing printer gives a nonzero exit and the spooler's invalid-name text.
    EXPECT_NE(rc_missing, 0);
    EXPECT_NE(missing.find("The printer name is invalid."), std::string::npos) << missing;

    // Names holding control characters stay on their job's line, escaped.
    add_paused_printer("Names");
    const auto page = emf_page(7);
    // The document name embeds a newline, tabs, a carriage return, an escape sequence, DEL and a
    // C1 character, and the user name embeds a tab.
    ASSERT_NE(sp::submit_emf_job({.printer = "Names",
                                  .document = "report\n  99\tposition 1\t0x0\t-\t1 page(s)\r\x1b[2J\x7f\xc2\x85" "end",
                                  .user = "eve\tmallory"},
                                 {page}),
              0u);
    // Closes the store again before running winhost.
    sp::close_store();
    auto [names, rc_names] = drain(popen(command("jobs Names").c_str(), "r"));
    EXPECT_EQ(rc_names, 0);
    // Only the printer line and the one job line end in real newlines; the embedded newline must
    // be escaped.
    EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 2) << names;
    EXPECT_NE(names.find("\teve\\tmallory\treport\\n  99\\tposition 1\\t0x0\\t-\\t1 page(s)\\r\\x1B[2J\\x7F\\u0085end\n"),
              std::string::npos)
        << names;
}

}  // namespace
}  // namespace spooler_test
