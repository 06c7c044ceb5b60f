// Who works on a job: claims held by running and by ended processes, and
// jobs whose writing process ended before finishing them. The other
// processes are real ones (`winhost claim`, `winhost print --unfinished`).
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include "platform/spooler/tests/emf_fixture.h"
#include "platform/spooler/tests/fixture.h"
#include "platform/system/eventlog.h"
#include "platform/system/process.h"

namespace spooler_test {
namespace {

namespace fs = std::filesystem;
namespace sys = platform::system;
using platform::testing::eventually;

class WorkersTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        winhost_ = platform::testing::built_binary("winhost");
        ASSERT_TRUE(fs::exists(winhost_)) << winhost_;
        add_paused_printer("P");
        const auto page = emf_page(3);
        std::ofstream(machine_folder() / "page.emf", std::ios::binary)
            .write(reinterpret_cast<const char*>(page.data()), static_cast<long>(page.size()));
    }
    void TearDown() override {
        others_.clear();
        SpoolerTest::TearDown();
    }
    // Another process working on the machine: winhost with these
    // arguments, running until it is ended (end(p), or the test's end).
    platform::testing::BackgroundProgram& start(const std::vector<std::string>& args) {
        return others_.emplace_back(winhost_, args);
    }
    static void end(platform::testing::BackgroundProgram& p) { ASSERT_TRUE(p.kill()); }
    // Claims the job for this process; `ok` and `error` get the result and
    // the last error of the call.
    sp::JobClaim claim(uint32_t id, const std::string& note, bool* ok = nullptr,
                       sp::JobStep step = sp::JobStep::preparing) {
        Handle h("P");
        sp::JobClaim c;
        const bool claimed = sp::ClaimJob(h, id, note, &c, step);
        error = sp::GetLastError();
        if (ok) *ok = claimed;
        return c;
    }
    uint32_t error = 0;
    std::vector<uint32_t> queued() {
        std::vector<uint32_t> ids;
        for (const auto& j : sp::printer_jobs("P")) ids.push_back(j.JobId);
        return ids;
    }

    // The filing records the store holds, read from its database.
    int filing_records() {
        sp::close_store();
        sqlite3* db = nullptr;
        int rows = -1;
        if (sqlite3_open((machine_folder() / "spooler.db").c_str(), &db) == SQLITE_OK)
            sqlite3_exec(
                db, "SELECT COUNT(*) FROM job_filings",
                [](void* n, int, char** v, char**) {
                    *static_cast<int*>(n) = std::atoi(v[0]);
                    return 0;
                },
                &rows, nullptr);
        sqlite3_close(db);
        return rows;
    }

    fs::path winhost_;
    std::deque<platform::testing::BackgroundProgram> others_;
};

TEST_F(WorkersTest, AClaimIsHeldByOneRunningProcessAndFreedWhenItEnds) {
    const uint32_t id = sp::submit_emf_job({.printer = "P", .document = "Claimed"}, {emf_page(1)});
    ASSERT_NE(id, 0u);
    auto& other = start({"claim", "P", std::to_string(id), "C:\\out\\20260101120000_7.tmp"});

    // Held by the other process while it runs: the job is left to it.
    bool ok = true;
    ASSERT_TRUE(eventually([&] { return other.output() == "claimed\n"; })) << other.output();
    const sp::JobClaim refused = claim(id, "mine", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(refused.holder, other.pid());
    EXPECT_EQ(error, sp::ERROR_BUSY);
    EXPECT_FALSE(refused.claimed);

    // Ended (killed): the claim is free, and its taker learns what was left.
    const uint32_t ended = other.pid();
    end(other);
    const sp::JobClaim taken = claim(id, "mine", &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(taken.claimed);
    EXPECT_EQ(taken.left_by, ended);
    EXPECT_EQ(taken.left_note, "C:\\out\\20260101120000_7.tmp");

    // Renewed by its holder; refused to another process meanwhile.
    const sp::JobClaim renewed = claim(id, "again", &ok);
    EXPECT_TRUE(ok && renewed.claimed);
    EXPECT_EQ(renewed.left_by, 0u);
    const auto refused_other = platform::testing::run_program(winhost_, {"claim", "P", std::to_string(id)});
    EXPECT_EQ(refused_other.exit_code, 1);
    EXPECT_NE(refused_other.out.find("claimed by process " + std::to_string(sys::current_process_id())),
              std::string::npos)
        << refused_other.out;

    // Released: free for anyone, with nothing left over.
    {
        Handle h("P");
        EXPECT_TRUE(sp::ReleaseJob(h, id));
    }
    auto& next = start({"claim", "P", std::to_string(id)});
    ASSERT_TRUE(eventually([&] { return next.output() == "claimed\n"; })) << next.output();
    end(next);

    // No claim on a job that is not queued.
    {
        Handle h("P");
        ASSERT_TRUE(sp::SetJob(h, id, 0, nullptr, sp::JOB_CONTROL_DELETE));
    }
    const sp::JobClaim none = claim(id, "", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, sp::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(none.claimed);
    EXPECT_EQ(none.holder, 0u);
}

// Claiming a job takes the rights of controlling it: its owner, or an
// administrator of the machine; anyone else is refused and the job stays
// free for those who may.
TEST_F(WorkersTest, ClaimingOrMarkingAJobTakesTheRightsOfJobControl) {
    struct Case {
        const char* user;
        bool admin;
        bool claimed;
    } cases[] = {
        {"clerk", false, true},    // the job's owner
        {"CLERK", false, true},    // names compare as Windows compares them
        {"mallory", true, true},   // an administrator
        {"mallory", false, false}, // neither
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + (c.admin ? " (admin)" : ""));
        const uint32_t id = sp::submit_emf_job({.printer = "P", .document = "Owned", .user = "clerk"}, {emf_page(1)});
        ASSERT_NE(id, 0u);
        ::setenv("NUVEXA_USER", c.user, 1);
        if (!c.admin) platform::core::set_machine_setting("hklm_readonly", "1");
        bool ok = false;
        const sp::JobClaim got = claim(id, "", &ok);
        // Marking it damaged (which has it passed over), and noting a cause
        // told about it (which keeps others from telling it), take the same
        // rights.
        bool marked = false, noted = false, first = false;
        {
            Handle h("P");
            marked = sp::MarkJobDamaged(h, id, "page 1 is damaged");
            noted = sp::NoteJobTold(h, id, "passed over", &first);
        }
        platform::core::set_machine_setting("hklm_readonly", "");
        ::unsetenv("NUVEXA_USER");
        EXPECT_EQ(ok, c.claimed);
        EXPECT_EQ(got.claimed, c.claimed);
        EXPECT_EQ(marked, c.claimed);
        EXPECT_EQ(noted, c.claimed);
        EXPECT_EQ(first, c.claimed);
        if (!c.claimed) {
            EXPECT_EQ(error, sp::ERROR_ACCESS_DENIED);
        }
        // Refused: the job is free for its owner.
        const sp::JobClaim owner = claim(id, "", &ok);
        EXPECT_TRUE(ok);
        Handle h("P");
        ASSERT_TRUE(sp::SetJob(h, id, 0, nullptr, sp::JOB_CONTROL_DELETE));
    }
}

// A claim's holder is one process: its id with its start time. A claim
// left under this process's id by an earlier process (another start time),
// or under this start time by another process, is not this process's: it
// is taken over as one left by a holder that ended, and its note handed on.
TEST_F(WorkersTest, AClaimsHolderIsItsProcessIdTogetherWithItsStartTime) {
    const uint32_t self = sys::current_process_id();
    const int64_t started = static_cast<int64_t>(sys::process_start_time(self));
    // A process that runs meanwhile, holding a claim of its own.
    const uint32_t its = sp::submit_emf_job({.printer = "P", .document = "Its own"}, {emf_page(1)});
    auto& other = start({"claim", "P", std::to_string(its)});
    ASSERT_TRUE(eventually([&] { return other.output() == "claimed\n"; })) << other.output();
    struct Case {
        const char* name;
        int64_t pid, started;
    } cases[] = {
        {"this id, an earlier start", self, started - 1},
        {"another running id, this start", other.pid(), started},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = sp::submit_emf_job({.printer = "P", .document = "Left"}, {emf_page(1)});
        bool ok = false;
        claim(id, "left note", &ok);
        ASSERT_TRUE(ok);
        sp::close_store();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((machine_folder() / "spooler.db").c_str(), &db), SQLITE_OK);
        const std::string sql = "UPDATE job_claims SET pid = " + std::to_string(c.pid) +
                                ", started = " + std::to_string(c.started) + " WHERE job_id = " + std::to_string(id);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const sp::JobClaim taken = claim(id, "mine", &ok);
        EXPECT_TRUE(ok && taken.claimed);
        EXPECT_EQ(taken.left_by, static_cast<uint32_t>(c.pid));
        EXPECT_EQ(taken.left_note, "left note");
    }
}

// The filing record: written only by the claim's holder, given with the
// claim to a later holder running the same program as the same account
// (never to another program's or another account's), and gone with the job.
TEST_F(WorkersTest, AFilingRecordIsTheHoldersOwnAndGoesWithTheJob) {
    const uint32_t id = sp::submit_emf_job({.printer = "P", .document = "Filed", .user = "clerk"}, {emf_page(1)});
    const sp::JobFiling record{"C:\\out\\Filed.pdf", 1234, 7, 42};
    {
        Handle h("P");
        EXPECT_FALSE(sp::RecordJobFiling(h, id, &record));  // no claim held
        EXPECT_EQ(sp::GetLastError(), sp::ERROR_ACCESS_DENIED);
    }
    bool ok = false;
    EXPECT_FALSE(claim(id, "", &ok).filed);
    {
        Handle h("P");
        ASSERT_TRUE(sp::RecordJobFiling(h, id, &record));
        ASSERT_TRUE(sp::ReleaseJob(h, id));
    }
    // Another process holds it now: it may not record.
    auto& other = start({"claim", "P", std::to_string(id)});
    ASSERT_TRUE(eventually([&] { return other.output() == "claimed\n"; })) << other.output();
    {
        Handle h("P");
        EXPECT_FALSE(sp::RecordJobFiling(h, id, nullptr));
    }
    end(other);
    const sp::JobClaim next = claim(id, "", &ok);
    ASSERT_TRUE(ok && next.filed);
    EXPECT_EQ(next.filed->path, record.path);
    EXPECT_EQ(next.filed->size, 1234);
    EXPECT_EQ(next.filed->device, 7u);
    EXPECT_EQ(next.filed->inode, 42u);

    // The same program run by another account (the job's owner, who may
    // claim it) is not given the record.
    ::setenv("NUVEXA_USER", "clerk", 1);
    const sp::JobClaim owners = claim(id, "", &ok);
    ::unsetenv("NUVEXA_USER");
    EXPECT_TRUE(ok && owners.claimed);
    EXPECT_FALSE(owners.filed);

    // A record another program wrote is not given.
    sp::close_store();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((machine_folder() / "spooler.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE job_filings SET program = '/usr/bin/other'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(claim(id, "", &ok).filed);
    EXPECT_TRUE(ok);

    // Dropped by its holder, and gone with the job.
    {
        Handle h("P");
        ASSERT_TRUE(sp::RecordJobFiling(h, id, &record));
        ASSERT_TRUE(sp::RecordJobFiling(h, id, nullptr));
    }
    EXPECT_FALSE(claim(id, "", &ok).filed);
    {
        Handle h("P");
        ASSERT_TRUE(sp::RecordJobFiling(h, id, &record));
        ASSERT_TRUE(sp::SetJob(h, id, 0, nullptr, sp::JOB_CONTROL_DELETE));
    }
    EXPECT_EQ(filing_records(), 0);
}

// The note that a job's mail was sent goes with its filing record: only
// the claim's holder makes it, only on a record that is there; a later
// holder is given it, and a record made anew keeps it. A store made before
// records carried the note gets it when it is opened, its records without
// it.
TEST_F(WorkersTest, AJobsMailIsNotedWithItsFilingRecord) {
    const uint32_t id = sp::submit_emf_job({.printer = "P", .document = "Mailed", .user = "clerk"}, {emf_page(1)});
    const sp::JobFiling record{"C:\\out\\Mailed.pdf", 1234, 7, 42};
    {
        Handle h("P");
        EXPECT_FALSE(sp::RecordJobMailed(h, id));  // no claim held
        EXPECT_EQ(sp::GetLastError(), sp::ERROR_ACCESS_DENIED);
    }
    bool ok = false;
    // The record as the claim gives it: none, without the note, with it.
    const auto filed = [&] {
        const sp::JobClaim c = claim(id, "", &ok);
        return !c.filed ? "none" : c.filed->mailed ? "mailed" : "filed";
    };
    EXPECT_STREQ(filed(), "none");
    ASSERT_TRUE(ok);
    {
        Handle h("P");
        EXPECT_FALSE(sp::RecordJobMailed(h, id));  // no record
        EXPECT_EQ(sp::GetLastError(), sp::ERROR_INVALID_PARAMETER);
        ASSERT_TRUE(sp::RecordJobFiling(h, id, &record));
        EXPECT_STREQ(filed(), "filed");
        ASSERT_TRUE(sp::RecordJobMailed(h, id));
        ASSERT_TRUE(sp::ReleaseJob(h, id));
    }
    const sp::JobClaim taken = claim(id, "", &ok);
    ASSERT_TRUE(ok && taken.filed);
    EXPECT_TRUE(taken.filed->mailed);
    EXPECT_EQ(taken.filed->path, record.path);
    {
        Handle h("P");
        ASSERT_TRUE(sp::RecordJobFiling(h, id, &record));
    }
    EXPECT_STREQ(filed(), "mailed");

    // A store of before: its records come without the note, which can be
    // made on them.
    sp::close_store();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((machine_folder() / "spooler.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE job_filings DROP COLUMN mailed", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE job_filings DROP COLUMN printed", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_STREQ(filed(), "filed");
    EXPECT_TRUE(ok);
    {
        Handle h("P");
        ASSERT_TRUE(sp::RecordJobMailed(h, id));
    }
    EXPECT_STREQ(filed(), "mailed");
}

// The note that a job's paper copy was printed: only the claim's holder
// makes it, also before any file of the job is recorded (the copy goes out
// while the job is converted). What went out for the job stays noted when
// the holder records a file or drops the file it recorded (a move that
// failed), until the job leaves the queue; a record another program wrote
// gives way to the note.
TEST_F(WorkersTest, AJobsPaperCopyIsNotedWithItsFilingRecordAndWhatWentOutStays) {
    const uint32_t id = sp::submit_emf_job({.printer = "P", .document = "Printed", .user = "clerk"}, {emf_page(1)});
    const sp::JobFiling record{"C:\\out\\Printed.pdf", 1234, 7, 42};
    {
        Handle h("P");
        EXPECT_FALSE(sp::RecordJobPrinted(h, id));  // no claim held
        EXPECT_EQ(sp::GetLastError(), sp::ERROR_ACCESS_DENIED);
    }
    bool ok = false;
    // The record as the claim gives it: its file, then what went out.
    const auto filed = [&] {
        const sp::JobClaim c = claim(id, "", &ok);
        return !c.filed ? std::string("none")
                        : "'" + c.filed->path + "'" + (c.filed->printed ? " printed" : "") +
                              (c.filed->mailed ? " mailed" : "");
    };
    EXPECT_EQ(filed(), "none");
    ASSERT_TRUE(ok);
    const std::string path = "'" + record.path + "'";
    {
        Handle h("P");
        ASSERT_TRUE(sp::RecordJobPrinted(h, id));
        EXPECT_EQ(filed(), "'' printed");
        ASSERT_TRUE(sp::RecordJobFiling(h, id, &record));
        EXPECT_EQ(filed(), path + " printed");
        ASSERT_TRUE(sp::RecordJobMailed(h, id));
        ASSERT_TRUE(sp::RecordJobFiling(h, id, nullptr));
        EXPECT_EQ(filed(), "'' printed mailed");
        ASSERT_TRUE(sp::RecordJobFiling(h, id, &record));
        ASSERT_TRUE(sp::ReleaseJob(h, id));
    }
    EXPECT_EQ(filed(), path + " printed mailed");

    // Another program's record is not this one's: the note replaces it.
    sp::close_store();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((machine_folder() / "spooler.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE job_filings SET program = '/usr/bin/other'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(filed(), "none");
    {
        Handle h("P");
        ASSERT_TRUE(sp::RecordJobPrinted(h, id));
        EXPECT_EQ(filed(), "'' printed");
        ASSERT_TRUE(sp::SetJob(h, id, 0, nullptr, sp::JOB_CONTROL_DELETE));
    }
    EXPECT_EQ(filing_records(), 0);
}

TEST_F(WorkersTest, AJobWhoseWriterEndedIsRemovedWithAWarningAndALiveWritersJobStays) {
    auto& writer = start({"print", "--printer", "P", "--document", "Half done", "--unfinished",
                          (machine_folder() / "page.emf").string()});
    uint32_t abandoned = 0;
    ASSERT_TRUE(eventually([&] {
        const auto jobs = sp::printer_jobs("P");
        if (jobs.size() != 1 || jobs[0].TotalPages != 1) return false;
        abandoned = jobs[0].JobId;
        return true;
    }));
    const std::string spool_file = sp::job_spool_file("P", abandoned);
    ASSERT_TRUE(platform::files::FileExists(spool_file));
    // A job this process is writing, beside it.
    auto own = sp::EmfJobWriter::start({.printer = "P", .document = "Still writing"});
    ASSERT_TRUE(own);
    ASSERT_TRUE(own->add_page(emf_page(2)));

    // Both writers run: both jobs stay, spooling.
    EXPECT_EQ(queued(), (std::vector<uint32_t>{abandoned, own->job_id()}));
    const uint32_t writer_id = writer.pid();
    end(writer);

    // The next look at the queue (here the printer record) removes the job
    // whose writer ended.
    {
        Handle h("P");
        sp::PrinterInfo2 info;
        uint32_t needed = 0;
        sp::GetPrinter(h, 2, nullptr, 0, &needed);
        ASSERT_TRUE(sp::GetPrinter(h, 2, &info, needed, &needed));
        EXPECT_EQ(info.cJobs, 1u);
    }
    EXPECT_EQ(queued(), std::vector<uint32_t>{own->job_id()});
    EXPECT_FALSE(platform::files::FileExists(spool_file));
    int warnings = 0;
    for (const auto& e : sys::read_event_log("Application")) {
        if (e.source != "Print" || e.strings.empty()) continue;
        ++warnings;
        EXPECT_EQ(e.event_type, sys::EVENTLOG_WARNING_TYPE);
        EXPECT_NE(e.strings[0].find("Document " + std::to_string(abandoned) + ", Half done"), std::string::npos)
            << e.strings[0];
        EXPECT_NE(e.strings[0].find("process " + std::to_string(writer_id) + " that was writing it ended"),
                  std::string::npos)
            << e.strings[0];
    }
    EXPECT_EQ(warnings, 1);

    // The live writer goes on and finishes its job.
    ASSERT_TRUE(own->finish());
    EXPECT_EQ(queued(), std::vector<uint32_t>{own->job_id()});
}


// What is learned about a job stays beside its claim: the holders in a row
// that ended while converting it, a note that its data is damaged, and what
// was told about it. All go when the job changes (restarted by a process
// that does not hold it, its printer resumed, its spool file written anew,
// also in place at the same size), and nothing else clears them.
TEST_F(WorkersTest, AJobsMarksStayUntilTheJobChanges) {
    // A process that claims the job to convert it and is killed holding it.
    auto ended_run = [&](uint32_t id) {
        auto& other = start({"claim", "--step", "converting", "P", std::to_string(id)});
        ASSERT_TRUE(eventually([&] { return other.output() == "claimed\n"; })) << other.output();
        end(other);
    };
    auto mark_of = [&](uint32_t id) {
        Handle h("P");
        sp::JobMark m;
        EXPECT_TRUE(sp::GetJobMark(h, id, &m));
        return m;
    };
    // True when this call is the first to tell `cause` since the job changed.
    auto tell = [&](uint32_t id, const std::string& cause) {
        Handle h("P");
        bool first = false;
        EXPECT_TRUE(sp::NoteJobTold(h, id, cause, &first));
        return first;
    };
    auto control = [&](uint32_t id, uint32_t command) {
        Handle h("P");
        ASSERT_TRUE(sp::SetJob(h, id, 0, nullptr, command));
    };
    auto printer_control = [&](uint32_t command) {
        Handle h("P", sp::PRINTER_ACCESS_ADMINISTER);
        ASSERT_TRUE(sp::SetPrinter(h, 0, nullptr, command));
    };
    struct Case {
        const char* name;
        std::function<void(uint32_t)> act;
        bool changes;
    } cases[] = {
        {"restarted", [&](uint32_t id) { control(id, sp::JOB_CONTROL_RESTART); }, true},
        {"printer resumed",
         [&](uint32_t id) {
             control(id, sp::JOB_CONTROL_PAUSE);  // kept from printing
             printer_control(sp::PRINTER_CONTROL_RESUME);
         },
         true},
        {"spool file written anew",
         [&](uint32_t id) {
             const std::string file = sp::job_spool_file("P", id);
             const auto bytes = platform::files::read_all(file);
             ASSERT_TRUE(bytes);
             ASSERT_TRUE(platform::files::write_all_atomic(file, std::string(bytes->begin(), bytes->end())));
         },
         true},
        // The same file and size: only its time of last change tells.
        {"spool file rewritten in place at the same size",
         [&](uint32_t id) {
             const fs::path file = platform::core::to_host_path(sp::job_spool_file("P", id));
             const auto size = fs::file_size(file);
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(static_cast<std::streamoff>(size / 2));
             f.put('\x5A');
             f.close();
             ASSERT_EQ(fs::file_size(file), size);
         },
         true},
        {"paused and resumed",
         [&](uint32_t id) {
             control(id, sp::JOB_CONTROL_PAUSE);
             control(id, sp::JOB_CONTROL_RESUME);
         },
         false},
        {"printer paused again", [&](uint32_t) { printer_control(sp::PRINTER_CONTROL_PAUSE); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = sp::submit_emf_job({.printer = "P", .document = "Trouble"}, {emf_page(1)});
        ASSERT_NE(id, 0u);
        // Written a while ago: a change now is another time of last change.
        const fs::path file = platform::core::to_host_path(sp::job_spool_file("P", id));
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::seconds(10));
        EXPECT_EQ(mark_of(id).ended_runs, 0u);
        ended_run(id);
        EXPECT_EQ(mark_of(id).ended_runs, 1u);
        ended_run(id);
        {
            Handle h("P");
            ASSERT_TRUE(sp::MarkJobDamaged(h, id, "page 1 is damaged"));
        }
        EXPECT_EQ(mark_of(id).ended_runs, 2u);
        EXPECT_EQ(mark_of(id).damage, "page 1 is damaged");
        EXPECT_TRUE(tell(id, "passed over"));
        EXPECT_FALSE(tell(id, "passed over"));
        EXPECT_TRUE(tell(id, "another cause"));

        c.act(id);
        const sp::JobMark after = mark_of(id);
        EXPECT_EQ(after.ended_runs, c.changes ? 0u : 2u);
        EXPECT_EQ(after.damage, c.changes ? "" : "page 1 is damaged");
        EXPECT_EQ(tell(id, "passed over"), c.changes);
        // The next holder that ends starts a new row after a change.
        ended_run(id);
        EXPECT_EQ(mark_of(id).ended_runs, c.changes ? 1u : 3u);
        printer_control(sp::PRINTER_CONTROL_PAUSE);
    }

    // The holder's own restart, while it works on the job, is no change;
    // giving the claim up ends the row of ended holders.
    const uint32_t id = sp::submit_emf_job({.printer = "P", .document = "Mine"}, {emf_page(1)});
    ended_run(id);
    ended_run(id);
    bool ok = false;
    claim(id, "", &ok);
    ASSERT_TRUE(ok);
    control(id, sp::JOB_CONTROL_RESTART);
    EXPECT_EQ(mark_of(id).ended_runs, 2u);
    {
        Handle h("P");
        ASSERT_TRUE(sp::ReleaseJob(h, id));
    }
    EXPECT_EQ(mark_of(id).ended_runs, 0u);
}

// Only holders that ended while converting the job count against it: one
// ended before or after its conversion (a service stopped while it filed or
// mailed the job) does not, and a holder whose conversion came to its end
// ends the row, as one that gives its claim up does.
TEST_F(WorkersTest, OnlyHoldersThatEndedWhileConvertingTheJobCountAgainstIt) {
    auto runs_of = [&](uint32_t id) {
        Handle h("P");
        sp::JobMark m;
        EXPECT_TRUE(sp::GetJobMark(h, id, &m));
        return m.ended_runs;
    };
    struct Case {
        const char* step;
        sp::JobStep left_step;
        uint32_t counted;
    } cases[] = {
        {"preparing", sp::JobStep::preparing, 0},
        {"converting", sp::JobStep::converting, 1},
        {"filing", sp::JobStep::filing, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const uint32_t id = sp::submit_emf_job({.printer = "P", .document = "Stopped"}, {emf_page(1)});
        auto& other = start({"claim", "--step", c.step, "P", std::to_string(id)});
        ASSERT_TRUE(eventually([&] { return other.output() == "claimed\n"; })) << other.output();
        end(other);
        EXPECT_EQ(runs_of(id), c.counted);  // its claim still there
        bool ok = false;
        const sp::JobClaim taken = claim(id, "", &ok, sp::JobStep::converting);
        ASSERT_TRUE(ok);
        EXPECT_EQ(taken.left_step, c.left_step);
        EXPECT_EQ(runs_of(id), c.counted);  // taken over

        // This holder's conversion ends: the job let it live.
        claim(id, "", &ok, sp::JobStep::filing);
        ASSERT_TRUE(ok);
        EXPECT_EQ(runs_of(id), 0u);
    }
}

// A store made before claims kept their step gets the column when it is
// opened: its jobs are claimed as before.
TEST_F(WorkersTest, AStoreMadeBeforeClaimsKeptTheirStepIsUsedAsItIs) {
    const uint32_t id = sp::submit_emf_job({.printer = "P", .document = "Older"}, {emf_page(1)});
    ASSERT_NE(id, 0u);
    sp::close_store();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((machine_folder() / "spooler.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP TABLE job_claims; CREATE TABLE job_claims(job_id INTEGER PRIMARY KEY, "
                           "pid INTEGER NOT NULL, started INTEGER NOT NULL, note TEXT)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    bool ok = false;
    claim(id, "", &ok, sp::JobStep::converting);
    EXPECT_TRUE(ok) << error;
}

}  // namespace
}  // namespace spooler_test
