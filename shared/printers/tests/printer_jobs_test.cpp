/*
 * Exercises CPrinterJobs, which lists one printer's queue as job objects keyed by upper-case
 * hexadecimal id, and the job objects it hands out. Selecting a printer with DeviceName reads the
 * list at once; the named constructor, a refresh of the owning CPrinterInfo and successful
 * commands leave the read to the next look through Item, iteration or Count. Tests replace the
 * EnumJobs and SetJob entries to count listings, shrink or fail them, or change the queue between
 * two spooler calls. They compare the object's list with the queue read straight from the spooler.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/core/core.h"
#include "printer_fixture.h"
#include "shared/printers/CPrinterInfo.h"
#include "shared/printers/CPrinterJobs.h"
#include "shared/printers/spooler_calls.h"

namespace printers_test {
namespace {

using PrinterJobsTest = PrinterTest;

// Job ids in iteration order; iterating counts as a look at the list, so a stale list is read
// first.
std::vector<uint32_t> ids_of(const CPrinterJobs& jobs) {
    std::vector<uint32_t> ids;
    for (const auto& job : jobs) ids.push_back(job->JobId());
    return ids;
}

// The queue as the spooler holds it, read without CPrinterJobs, so the spooler's order can be told
// from the object's snapshot.
std::vector<uint32_t> spooler_queue(const std::string& printer) {
    std::vector<uint32_t> ids;
    for (const auto& j : sp::printer_jobs(printer)) ids.push_back(j.JobId);
    return ids;
}

// Opens with default access and deletes through the spooler function itself, not the replaceable
// SetJob entry, so a replacement never sees this call; false when the open or the delete fails.
bool delete_job(const std::string& printer, uint32_t id) {
    sp::PrinterHandle h = 0;
    if (!sp::OpenPrinter(printer, &h, nullptr)) return false;
    const bool ok = sp::SetJob(h, id, 0, nullptr, sp::JOB_CONTROL_DELETE);
    sp::ClosePrinter(h);
    return ok;
}

TEST_F(PrinterJobsTest, StatusTextsOfQueuedJobs) {
    add_printer("P");
    // A job still being written carries the spooling bit.
    sp::JobSubmission js;
    js.printer = "P";
    js.document = "being written";
    // The writer keeps its job open with one page until finish, so the spooler lists it as still
    // spooling.
    auto writer = sp::EmfJobWriter::start(js);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add_page(tiny_emf()));
    const uint32_t done = submit("P", "done");

    CPrinterJobs jobs;
    jobs.DeviceName("P");
    const std::string writing = CPrinterJobs::KeyOf(writer->job_id());
    ASSERT_TRUE(jobs.Item(writing));
    EXPECT_EQ(jobs.Item(writing)->StatusText(), "Spooling...");
    // No Refresh is needed: the next Item reads the list and shows the paused bit joined to the
    // spooling text.
    EXPECT_TRUE(jobs.ControlPause(writer->job_id()));
    EXPECT_EQ(jobs.Item(writing)->StatusText(), "Paused - Spooling...");
    EXPECT_TRUE(jobs.Item(writing)->IsPaused());
    ASSERT_TRUE(writer->finish());
    jobs.Refresh();
    // Once the job is finished only the pause is left to report.
    EXPECT_EQ(jobs.Item(writing)->StatusText(), "Paused");

    // The spooler's own status text wins over the bits.
    sp::PrinterHandle h = 0;
    ASSERT_TRUE(sp::OpenPrinter("P", &h, nullptr));
    sp::JobInfo1 rec;
    uint32_t needed = 0;
    // The first GetJob only learns the needed size; the second fills the level-1 record, whose
    // status text is replaced and written back before the pause is sent as its own command.
    sp::GetJob(h, done, 1, &rec, 0, &needed);
    ASSERT_TRUE(sp::GetJob(h, done, 1, &rec, needed, &needed));
    rec.pStatus = "Waiting for the form";
    ASSERT_TRUE(sp::SetJob(h, done, 1, &rec, 0));
    ASSERT_TRUE(sp::SetJob(h, done, 0, nullptr, sp::JOB_CONTROL_PAUSE));
    sp::ClosePrinter(h);
    jobs.Refresh();
    // The paused bit is set, yet StatusText gives the spooler's text rather than "Paused".
    EXPECT_EQ(jobs.Item(CPrinterJobs::KeyOf(done))->Status() & sp::JOB_STATUS_PAUSED, sp::JOB_STATUS_PAUSED);
    EXPECT_EQ(jobs.Item(CPrinterJobs::KeyOf(done))->StatusText(), "Waiting for the form");
}

TEST_F(PrinterJobsTest, KeysAreUpperCaseHexAndItemTakesKeysOrPositions) {
    // No padding: 7 gives "7" and 255 gives "FF", so keys vary in length.
    EXPECT_EQ(CPrinterJobs::KeyOf(255), "FF");
    EXPECT_EQ(CPrinterJobs::KeyOf(0x1A2B), "1A2B");
    EXPECT_EQ(CPrinterJobs::KeyOf(7), "7");

    add_printer("P");
    // Jobs 10 and 11 (A and B): submit up to them, delete the ones before.
    uint32_t id = 0;
    // The loop stops at the first id of 11 or more and deletes every id below 10, so with ids
    // rising by one only 10 and 11 stay queued.
    while (id < 11) {
        id = submit("P", "doc");
        ASSERT_NE(id, 0u);
        if (id < 10) {
            ASSERT_TRUE(delete_job("P", id));
        }
    }
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    ASSERT_EQ(ids_of(jobs), (std::vector<uint32_t>{10, 11}));
    // Keys match without regard to case, and a number selects by 1-based position; both return the
    // object held in the list.
    EXPECT_EQ(jobs.Item("A")->JobId(), 10u);
    EXPECT_EQ(jobs.Item("a")->JobId(), 10u);
    EXPECT_EQ(jobs.Item("b")->JobId(), 11u);
    EXPECT_EQ(jobs.Item(1)->JobId(), 10u);
    EXPECT_EQ(jobs.Item(2)->JobId(), 11u);
    EXPECT_EQ(jobs.Item(1), jobs.Item("A"));  // the same object, not a copy
    // Nothing for keys and positions that are not listed.
    EXPECT_EQ(jobs.Item(0), nullptr);
    // Position 0 and positions past the end give null, and so do keys that are not the exact hex
    // text: "0A" has a leading zero, "10" is the decimal form of A, and no job has id 1.
    EXPECT_EQ(jobs.Item(3), nullptr);
    EXPECT_EQ(jobs.Item(-1), nullptr);
    EXPECT_EQ(jobs.Item("0A"), nullptr);
    EXPECT_EQ(jobs.Item("10"), nullptr);
    EXPECT_EQ(jobs.Item(""), nullptr);
    EXPECT_EQ(jobs.Item("1"), nullptr);
}

TEST_F(PrinterJobsTest, CountRefreshesWhenTheSpoolerCountDiffers) {
    add_printer("P");
    const uint32_t first = submit("P", "first");
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    ASSERT_EQ(ids_of(jobs), std::vector<uint32_t>{first});

    const uint32_t second = submit("P", "second");
    // Item works on the existing snapshot, so the new job is missing; Count asks the spooler, gets
    // 2 instead of 1 and reads the list again.
    EXPECT_EQ(jobs.Item(2), nullptr);  // the snapshot
    EXPECT_EQ(jobs.Count(), 2u);
    EXPECT_EQ(ids_of(jobs), (std::vector<uint32_t>{first, second}));

    // A count that matches does not read the list again.
    const auto held = jobs.Item(1);
    // The count agrees, so the list is not read and Item(1) returns the same object as before.
    EXPECT_EQ(jobs.Count(), 2u);
    EXPECT_EQ(jobs.Item(1), held);

    // The spooler's count is the answer, also when the listing that it
    // caused returns fewer jobs.
    submit("P", "third");
    // Every listing now asks for a single job, so after Count sees 3 and reads again the list
    // holds only the first job while Count still answers 3.
    printers_detail::spooler_calls().EnumJobs = [](sp::PrinterHandle h, uint32_t first_job, uint32_t, uint32_t level,
                                                   std::vector<sp::JobInfo2>* out, uint32_t cb, uint32_t* needed,
                                                   uint32_t* returned) {
        return sp::EnumJobs(h, first_job, 1, level, out, cb, needed, returned);
    };
    EXPECT_EQ(jobs.Count(), 3u);
    EXPECT_EQ(ids_of(jobs), std::vector<uint32_t>{first});
}

TEST_F(PrinterJobsTest, RefreshKeepsTheLargestSizeAndPagesAndDropsLeftJobs) {
    add_printer("P");
    const uint32_t a = submit("P", "a", 3);
    const uint32_t b = submit("P", "b", 1);
    const uint32_t c = submit("P", "c", 2);
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    // A new object has not been refreshed yet, so SizeMax and TotalPagesMax equal the current Size
    // and TotalPages.
    const auto old_a = jobs.Item(1);
    const uint32_t size_a = old_a->Size();
    ASSERT_GT(size_a, 1u);
    EXPECT_EQ(old_a->TotalPages(), 3u);
    EXPECT_EQ(old_a->SizeMax(), size_a);
    EXPECT_EQ(old_a->TotalPagesMax(), 3u);
    EXPECT_EQ(old_a->document(), "a");
    EXPECT_EQ(old_a->printername(), "P");
    EXPECT_EQ(old_a->datatype(), sp::kDatatypeEmf);
    EXPECT_EQ(old_a->DevMode()->PaperSize(), 9);

    // The spooler now reports smaller numbers for every job.
    printers_detail::spooler_calls().EnumJobs = [](sp::PrinterHandle h, uint32_t first, uint32_t count, uint32_t level,
                                                   std::vector<sp::JobInfo2>* out, uint32_t cb, uint32_t* needed,
                                                   uint32_t* returned) {
        // Size and TotalPages now read 1 for every job; the new object for job a must still carry
        // the larger values seen before in SizeMax and TotalPagesMax.
        const bool ok = sp::EnumJobs(h, first, count, level, out, cb, needed, returned);
        if (ok && out)
            for (auto& j : *out) j.Size = 1, j.TotalPages = 1;
        return ok;
    };
    ASSERT_TRUE(delete_job("P", b));
    jobs.Refresh();
    EXPECT_EQ(ids_of(jobs), (std::vector<uint32_t>{a, c}));
    const auto new_a = jobs.Item(1);
    EXPECT_NE(new_a, old_a);  // a new object per refresh
    EXPECT_EQ(new_a->Size(), 1u);
    EXPECT_EQ(new_a->SizeMax(), size_a);
    EXPECT_EQ(new_a->TotalPagesMax(), 3u);
    EXPECT_EQ(old_a->Size(), size_a);  // a kept object keeps its snapshot

    // A job that leaves and a listing that fails.
    jobs.Refresh();
    // A second refresh with the same small numbers keeps the earlier maximum.
    EXPECT_EQ(jobs.Item(1)->SizeMax(), size_a);
    // With every listing failing, Refresh leaves an empty list rather than the last snapshot.
    printers_detail::spooler_calls().EnumJobs = [](sp::PrinterHandle, uint32_t, uint32_t, uint32_t,
                                                   std::vector<sp::JobInfo2>*, uint32_t, uint32_t*, uint32_t*) {
        sp::SetLastError(sp::ERROR_NOT_ENOUGH_MEMORY);
        return false;
    };
    jobs.Refresh();
    EXPECT_TRUE(jobs.NewEnum().empty());
}

// The queue grows between the call that sizes the listing and the call
// that fills it (another process gives a job a longer status text, or
// prints a job): the listing is read again, never taken as empty.
TEST_F(PrinterJobsTest, AListingThatGrowsBetweenItsTwoCallsIsReadAgain) {
    struct Case {
        const char* name;
        int changes;  // how many fill calls find the queue grown
        bool listed;
    } cases[] = {{"once", 1, true}, {"three times", 3, true}, {"at every call", 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string printer = std::string("P ") + c.name;
        add_printer(printer);
        const uint32_t a = submit(printer, "a");
        int changes = 0;
        // On each fill call (cb above zero) while changes remain, job a's status text grows by 20
        // more characters, so the size found by the sizing call no longer fits.
        printers_detail::spooler_calls().EnumJobs = [&](sp::PrinterHandle h, uint32_t first, uint32_t count,
                                                        uint32_t level, std::vector<sp::JobInfo2>* out, uint32_t cb,
                                                        uint32_t* needed, uint32_t* returned) {
            if (cb > 0 && changes < c.changes) {
                ++changes;
                // A list made by name reads no queue, so setting the text here does not re-enter
                // this replacement.
                CPrinterJobs(printer).SetStatusText(a, "filed as: C:\\out\\" + std::string(20 * changes, 'x'));
            }
            return sp::EnumJobs(h, first, count, level, out, cb, needed, returned);
        };
        CPrinterJobs jobs(printer);
        EXPECT_EQ(ids_of(jobs), c.listed ? std::vector<uint32_t>{a} : std::vector<uint32_t>{});
        // Reset before the next case, since the replacement holds references to this iteration's
        // locals.
        printers_detail::reset_spooler_calls();
        // At most four fill calls are made: with 3 growths the fourth fill succeeds and job a is
        // listed; with 100 all four fail and the list is empty.
        EXPECT_EQ(changes, std::min(c.changes, 4));
    }
}

TEST_F(PrinterJobsTest, WritingTheSameNameListsTheQueueAgain) {
    add_printer("P");
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    EXPECT_TRUE(jobs.NewEnum().empty());
    const uint32_t id = submit("P", "late");
    // Selecting the same name again is not skipped: it reads the queue, which now holds the late
    // job.
    jobs.DeviceName("P");
    EXPECT_EQ(ids_of(jobs), std::vector<uint32_t>{id});
}

TEST_F(PrinterJobsTest, SubmittedIsLocalTimeToTheSecond) {
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "NVX-3", 1);  // three hours east of UTC, no daylight saving
    // In POSIX TZ syntax a negative offset lies east of UTC, so local time here is UTC plus three
    // hours.
    tzset();
    // 2026-03-04 22:30:15.750 UTC
    fake_clock.set_now(1772663415750LL);
    add_printer("P");
    submit("P", "timed");
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    ASSERT_TRUE(jobs.Item(1));
    // Submitted is local time: three hours after 22:30:15.750 crosses midnight, so day and hour
    // roll over and the milliseconds become zero.
    const platform::core::SystemTime t = jobs.Item(1)->Submitted();
    // TZ is put back right after the read, so the checks and later tests run in the process's own
    // zone.
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 5);
    EXPECT_EQ(t.hour, 1);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.second, 15);
    EXPECT_EQ(t.milliseconds, 0);
}

TEST_F(PrinterJobsTest, JobCommandsActAndRefresh) {
    add_printer("P");
    const uint32_t a = submit("P", "a");
    const uint32_t b = submit("P", "b");
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    const std::string ka = CPrinterJobs::KeyOf(a);

    // Each command returns true, and the next Item already shows its effect.
    EXPECT_TRUE(jobs.ControlPause(a));
    EXPECT_TRUE(jobs.Item(ka)->IsPaused());
    EXPECT_TRUE(jobs.ControlResume(a));
    EXPECT_FALSE(jobs.Item(ka)->IsPaused());
    EXPECT_TRUE(jobs.ControlRestart(a));
    // Cancel removes the job from both the object's list and the spooler's queue.
    EXPECT_TRUE(jobs.ControlCancel(a));
    EXPECT_EQ(ids_of(jobs), std::vector<uint32_t>{b});
    EXPECT_EQ(spooler_queue("P"), std::vector<uint32_t>{b});
    // A command on a job that has left, or was never queued, returns false.
    EXPECT_FALSE(jobs.ControlPause(a));  // gone
    EXPECT_FALSE(jobs.ControlCancel(9999));
}

// Counts the spooler's job enumerations (a read of the list is two calls).
struct EnumerationCount {
    int calls = 0;
    // Replaces EnumJobs with a forwarder that counts calls; the destructor restores the spooler's
    // own functions.
    EnumerationCount() {
        printers_detail::spooler_calls().EnumJobs = [this](sp::PrinterHandle h, uint32_t first, uint32_t count,
                                                           uint32_t level, std::vector<sp::JobInfo2>* out,
                                                           uint32_t cb, uint32_t* needed, uint32_t* returned) {
            ++calls;
            return sp::EnumJobs(h, first, count, level, out, cb, needed, returned);
        };
    }
    ~EnumerationCount() { printers_detail::reset_spooler_calls(); }
    // One read is a sizing call plus a fill call, so 2 calls count as 1; the count starts from
    // zero after each query.
    int reads() {
        const int r = calls / 2;
        calls = 0;
        return r;
    }
};

TEST_F(PrinterJobsTest, CommandsInARowReadTheQueueOnceWhenItIsLookedAt) {
    add_printer("P");
    const uint32_t a = submit("P", "a");
    const uint32_t b = submit("P", "b");
    EnumerationCount enumerations;
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    EXPECT_EQ(enumerations.reads(), 1);

    // Holding a job: three commands, no look at the list in between.
    EXPECT_TRUE(jobs.ControlPause(a));
    EXPECT_TRUE(jobs.ControlRestart(a));
    EXPECT_TRUE(jobs.ControlPause(a));
    // Commands mark the list stale without reading it; the first Item below reads it once and
    // Item(2) reuses that read.
    EXPECT_EQ(enumerations.reads(), 0);
    const auto held = jobs.Item(CPrinterJobs::KeyOf(a));
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->IsPaused());
    EXPECT_NE(held->Status() & sp::JOB_STATUS_RESTART, 0u);
    EXPECT_EQ(jobs.Item(2)->JobId(), b);
    EXPECT_EQ(enumerations.reads(), 1);

    // What the next look shows is the queue at that moment.
    EXPECT_TRUE(jobs.ControlCancel(a));
    // Cancel and a new submit, then five looks: one read in all, and Count finds the spooler
    // agreeing on 2 jobs, so it does not list again.
    const uint32_t c = submit("P", "c");
    EXPECT_EQ(ids_of(jobs), (std::vector<uint32_t>{b, c}));
    EXPECT_EQ(jobs.Item(1)->Position(), 1u);
    EXPECT_EQ(jobs.GetPrinterError(), 0u);
    EXPECT_EQ(jobs.Count(), 2u);
    EXPECT_EQ(enumerations.reads(), 1);

    // A printer's record read again lists its jobs at the next look only.
    CPrinterInfo info;
    // Refreshing the CPrinterInfo does not list its jobs; the first look through info.Jobs() does.
    info.DeviceName("P");
    info.Refresh();
    EXPECT_EQ(enumerations.reads(), 0);
    EXPECT_EQ(ids_of(*info.Jobs()), (std::vector<uint32_t>{b, c}));
    EXPECT_EQ(enumerations.reads(), 1);

    // So does a list made for a printer by its name: a claim and a status
    // text given through it read no list.
    CPrinterJobs named("P");
    // The named constructor reads no list, and neither do the claim, the status text and the
    // release.
    EXPECT_EQ(named.DeviceName(), "P");
    sp::JobClaim claim;
    EXPECT_TRUE(named.ClaimJob(c, "", claim));
    EXPECT_TRUE(named.SetStatusText(c, "filed as: C:\\out\\c.pdf"));
    EXPECT_TRUE(named.ReleaseJob(c));
    EXPECT_EQ(enumerations.reads(), 0);
    EXPECT_EQ(ids_of(named), (std::vector<uint32_t>{b, c}));
    EXPECT_EQ(named.Item(CPrinterJobs::KeyOf(c))->StatusText(), "filed as: C:\\out\\c.pdf");
    EXPECT_EQ(enumerations.reads(), 1);
}

// Another process takes a job ahead out of the queue between the read of
// the job and the write of its status text: the text is set and the job
// keeps its place in the queue as it is now.
TEST_F(PrinterJobsTest, AStatusTextIsSetThoughAJobAheadLeavesMeanwhile) {
    struct Case {
        const char* name;
        size_t marked;  // the job given the text, by its place at the read
    } cases[] = {{"the last job", 2}, {"a job in the middle", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string printer = "P" + std::to_string(c.marked);
        add_printer(printer);
        const std::vector<uint32_t> ids{submit(printer, "a"), submit(printer, "b"), submit(printer, "c")};
        const uint32_t marked = ids[c.marked];
        // Before forwarding, each SetJob call removes the first job through delete_job, which goes
        // to the spooler directly; a second SetJob from SetStatusText would try to delete that job
        // again and fail the expectation.
        printers_detail::spooler_calls().SetJob = [&](sp::PrinterHandle h, uint32_t id, uint32_t level,
                                                      const sp::JobInfo1* job, uint32_t command) {
            EXPECT_TRUE(delete_job(printer, ids[0]));
            return sp::SetJob(h, id, level, job, command);
        };
        CPrinterJobs jobs(printer);
        EXPECT_TRUE(jobs.SetStatusText(marked, "filed as: C:\\out\\b.pdf"));
        printers_detail::reset_spooler_calls();
        // The last job was at place 3 when read, and a two-job queue has no place 3, yet it keeps
        // its order behind the other job.
        EXPECT_EQ(spooler_queue(printer), (std::vector<uint32_t>{ids[1], ids[2]}));
        const auto read = CPrinterJobs::ReadJob(printer, marked);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->StatusText(), "filed as: C:\\out\\b.pdf");
    }
}

TEST_F(PrinterJobsTest, ReadJobReadsOneJobByItsIdAsTheListShowsIt) {
    add_printer("P");
    submit("P", "a", 2);
    const uint32_t b = submit("P", "b", 3);
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    const auto listed = jobs.Item(CPrinterJobs::KeyOf(b));
    ASSERT_TRUE(listed);

    // Created after the list has been read, so only ReadJob's own calls are counted, and none of
    // them may be a listing.
    EnumerationCount enumerations;
    const auto read = CPrinterJobs::ReadJob("P", b);
    ASSERT_TRUE(read);
    EXPECT_EQ(enumerations.reads(), 0);
    EXPECT_NE(read, listed);
    EXPECT_EQ(read->JobId(), b);
    EXPECT_EQ(read->document(), "b");
    EXPECT_EQ(read->printername(), "P");
    EXPECT_EQ(read->username(), listed->username());
    EXPECT_EQ(read->datatype(), listed->datatype());
    EXPECT_EQ(read->Status(), listed->Status());
    EXPECT_EQ(read->StatusText(), listed->StatusText());
    // Place 2 of two jobs; SizeMax equals the listed Size, the only size the spooler has reported
    // for b.
    EXPECT_EQ(read->Position(), 2u);
    EXPECT_EQ(read->Size(), listed->Size());
    EXPECT_EQ(read->TotalPages(), 3u);
    EXPECT_EQ(read->SizeMax(), listed->Size());
    EXPECT_EQ(read->Submitted().second, listed->Submitted().second);
    EXPECT_EQ(read->DevMode()->PaperSize(), listed->DevMode()->PaperSize());

    // An unknown id, id 0 and an unknown printer all give null.
    EXPECT_EQ(CPrinterJobs::ReadJob("P", 9999), nullptr);
    EXPECT_EQ(CPrinterJobs::ReadJob("P", 0), nullptr);
    EXPECT_EQ(CPrinterJobs::ReadJob("Nowhere", b), nullptr);
}

TEST_F(PrinterJobsTest, CancelDeletesFromNt4OnAndCancelsElsewhere) {
    add_printer("P");
    std::vector<uint32_t> commands;
    printers_detail::spooler_calls().SetJob = [&commands](sp::PrinterHandle h, uint32_t id, uint32_t level,
                                                          const sp::JobInfo1* rec, uint32_t command) {
        commands.push_back(command);
        return sp::SetJob(h, id, level, rec, command);
    };
    struct Case {
        uint32_t platform_id;
        int major;
        uint32_t command;
    };
    // Platform 2 with major 4 or above expects command 5, delete; lower majors and platforms 1 and
    // 0 expect 3, cancel. Each cancel sends exactly one command and leaves the queue empty.
    const Case cases[] = {{2, 10, 5}, {2, 5, 5}, {2, 4, 5}, {2, 3, 3}, {1, 4, 3}, {0, 4, 3}};
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    for (const Case& c : cases) {
        act_as_windows(c.platform_id, c.major);
        const uint32_t id = submit("P", "x");
        commands.clear();
        EXPECT_TRUE(jobs.ControlCancel(id));
        EXPECT_EQ(commands, std::vector<uint32_t>{c.command}) << c.platform_id << "." << c.major;
        EXPECT_TRUE(spooler_queue("P").empty());
    }
}

TEST_F(PrinterJobsTest, PrinterThatDoesNotExist) {
    CPrinterJobs jobs;
    jobs.DeviceName("Nowhere");
    // With no printer every count is zero, lists are empty, and each command or move returns
    // false.
    EXPECT_EQ(jobs.Count(), 0u);
    EXPECT_TRUE(jobs.NewEnum().empty());
    EXPECT_EQ(jobs.Item(1), nullptr);
    EXPECT_FALSE(jobs.ControlPause(1));
    EXPECT_FALSE(jobs.ControlResume(1));
    EXPECT_FALSE(jobs.ControlRestart(1));
    EXPECT_FALSE(jobs.ControlCancel(1));
    EXPECT_FALSE(jobs.PositionMoveUp(1));
    EXPECT_FALSE(jobs.PositionMoveDown(1));
}

TEST_F(PrinterJobsTest, CommandsOnAPrinterThatNoLongerOpensDoNotRefresh) {
    add_printer("P");
    const uint32_t id = submit("P", "a");
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    ASSERT_EQ(ids_of(jobs), std::vector<uint32_t>{id});

    sp::PrinterDefaults all;
    all.DesiredAccess = sp::PRINTER_ALL_ACCESS;
    sp::PrinterHandle h = 0;
    // Deleting the printer needs full access; afterwards its name no longer opens.
    ASSERT_TRUE(sp::OpenPrinter("P", &h, &all));
    ASSERT_TRUE(sp::DeletePrinter(h));
    sp::ClosePrinter(h);

    EXPECT_FALSE(jobs.ControlPause(id));
    EXPECT_FALSE(jobs.ControlCancel(id));
    // The failed commands leave the old snapshot listed; Count then gets 0 from the spooler, which
    // differs from the one held job, so it reads again, the listing fails and the list ends empty.
    EXPECT_EQ(ids_of(jobs), std::vector<uint32_t>{id});  // no refresh ran
    EXPECT_EQ(jobs.Count(), 0u);
    EXPECT_TRUE(jobs.NewEnum().empty());
}

TEST_F(PrinterJobsTest, PositionMovesLeaveTheQueueIntact) {
    add_printer("P");
    const uint32_t a = submit("P", "a");
    const uint32_t b = submit("P", "b");
    const uint32_t c = submit("P", "c");
    CPrinterJobs jobs;
    jobs.DeviceName("P");
    const std::vector<uint32_t> start{a, b, c};
    ASSERT_EQ(ids_of(jobs), start);

    // Past either end: the spooler decides (it takes position 0 as "keep
    // the place" and refuses one past the end); nothing moves.
    jobs.PositionMoveUp(a);
    // Moving the first job up asks for position 0; that result depends on the spooler and is not
    // checked, only that the queue is unchanged.
    EXPECT_FALSE(jobs.PositionMoveDown(c));
    EXPECT_EQ(spooler_queue("P"), start);

    // Moves go to the spooler, but the object's snapshot stays as it was until Refresh.
    EXPECT_TRUE(jobs.PositionMoveDown(a));
    EXPECT_EQ(ids_of(jobs), start);  // the moves do not refresh
    EXPECT_EQ(spooler_queue("P"), (std::vector<uint32_t>{b, a, c}));
    EXPECT_TRUE(jobs.PositionMoveUp(c));
    EXPECT_EQ(spooler_queue("P"), (std::vector<uint32_t>{b, c, a}));

    jobs.Refresh();
    EXPECT_EQ(ids_of(jobs), (std::vector<uint32_t>{b, c, a}));
    std::vector<uint32_t> positions;
    for (const auto& job : jobs) positions.push_back(job->Position());
    // After the refresh, positions are numbered 1, 2 and 3 in the new order.
    EXPECT_EQ(positions, (std::vector<uint32_t>{1, 2, 3}));

    EXPECT_FALSE(jobs.PositionMoveUp(9999));  // no such job
    EXPECT_EQ(spooler_queue("P"), (std::vector<uint32_t>{b, c, a}));
}

}  // namespace
}  // namespace printers_test
