// Which process works on a job: the process writing it, and the process
// that claimed it to work on it. Both are kept as a process id with the
// kernel's start time of that process, so an id given again to a later
// process never passes for the one that ended.
#include <sys/stat.h>

#include <optional>
#include <vector>

#include "platform/core/core.h"

#include "platform/spooler/spooler.h"
#include "platform/spooler/store.h"
#include "platform/system/eventlog.h"
#include "platform/system/process.h"

namespace platform::spooler {

using namespace detail;
namespace sys = platform::system;

namespace {

struct Identity {
    int64_t pid = 0;
    int64_t started = 0;
};

// This process; looked up again in a child made by fork, which is another
// process with the same memory.
Identity this_process() {
    static thread_local Identity self;
    const uint32_t pid = sys::current_process_id();
    if (self.pid != pid) self = Identity{pid, static_cast<int64_t>(sys::process_start_time(pid))};
    return self;
}

// The program this process runs (its host path): a filing record is
// given only to a process of the same program as its writer, and of the
// same account (a program's name can be given to any process; an account
// cannot be taken).
const std::string& this_program() {
    static const std::string program = [] {
        const auto info = sys::process_info(sys::current_process_id());
        return info ? info->executable_path : std::string();
    }();
    return program;
}

// A filing record written by this program as this account.
bool own_record(const std::string& program, const std::string& account) {
    return !this_program().empty() && program == this_program() && iequals(account, platform::core::user_name());
}

bool running(const Identity& who) {
    return who.pid > 0 && sys::process_running(static_cast<uint32_t>(who.pid), static_cast<uint64_t>(who.started));
}

struct Abandoned {
    JobRow job;
    std::string printer;
    int64_t writer = 0;
};

void report(const Abandoned& a) {
    const sys::EVENTLOG_HANDLE log = sys::RegisterEventSource("", "Print");
    if (!log) return;
    const std::string text = "Document " + std::to_string(a.job.id) + ", " + a.job.document + " owned by " +
                             a.job.owner + " on " + a.printer + " was deleted: the process " +
                             std::to_string(a.writer) + " that was writing it ended before finishing it.";
    sys::ReportEvent(log, sys::EVENTLOG_WARNING_TYPE, 0, 13, {text});
    sys::DeregisterEventSource(log);
}

// The printer's jobs being written by a process that no longer runs. The
// writers are few (a job's writer is forgotten once it is written), so the
// look starts from them, not from the printer's queue.
std::vector<Abandoned> abandoned_jobs(sqlite3* db, int64_t printer_id) {
    std::vector<Abandoned> out;
    Stmt s(db,
           "SELECT w.job_id, w.pid, w.started FROM job_writers w CROSS JOIN jobs j ON j.id = w.job_id "
           "WHERE j.printer_id = ? AND (j.status & ?) != 0");
    s.bind(1, printer_id).bind(2, int64_t{JOB_STATUS_SPOOLING});
    std::vector<std::pair<int64_t, Identity>> writers;
    while (s.step() == SQLITE_ROW) writers.push_back({s.i64(0), Identity{s.i64(1), s.i64(2)}});
    for (const auto& [job, writer] : writers) {
        if (running(writer)) continue;
        if (auto j = job_by_id(db, printer_id, job)) out.push_back(Abandoned{*j, "", writer.pid});
    }
    return out;
}

// The spool file as it is now: its file id, size and time of last change;
// "" when it is missing. A file written anew differs in one of them.
std::string file_identity(const std::string& spool_file) {
    struct stat st {};
    if (spool_file.empty() || ::stat(platform::core::to_host_path(spool_file).c_str(), &st) != 0) return "";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
}

// A job's marks as stored, before the changes of its spool file are seen.
struct MarkRow {
    bool found = false;
    int64_t ended_runs = 0;
    std::string damage;
    std::string spool_file;
    Identity forgiven;
    JobMark::NoRoom room;  // needed 0: none
};

MarkRow mark_row(sqlite3* db, int64_t job_id) {
    MarkRow r;
    Stmt s(db,
           "SELECT ended_runs, damage, spool_file, forgiven_pid, forgiven_started, room_device, room_free, "
           "room_needed FROM job_marks WHERE job_id = ?");
    s.bind(1, job_id);
    if (s.step() != SQLITE_ROW) return r;
    r.found = true;
    r.ended_runs = s.i64(0);
    r.damage = s.text(1);
    r.spool_file = s.text(2);
    r.forgiven = Identity{s.i64(3), s.i64(4)};
    r.room = JobMark::NoRoom{static_cast<uint64_t>(s.i64(5)), static_cast<uint64_t>(s.i64(6)),
                             static_cast<uint64_t>(s.i64(7))};
    return r;
}

bool save_mark(sqlite3* db, int64_t job_id, const MarkRow& r) {
    return Stmt(db,
                "INSERT OR REPLACE INTO job_marks(job_id, ended_runs, damage, spool_file, forgiven_pid, "
                "forgiven_started, room_device, room_free, room_needed) VALUES(?,?,?,?,?,?,?,?,?)")
        .bind(1, job_id)
        .bind(2, r.ended_runs)
        .bind(3, r.damage)
        .bind(4, r.spool_file)
        .bind(5, r.forgiven.pid)
        .bind(6, r.forgiven.started)
        .bind(7, static_cast<int64_t>(r.room.device))
        .bind(8, static_cast<int64_t>(r.room.free))
        .bind(9, static_cast<int64_t>(r.room.needed))
        .done();
}

// The holder of a job's claim and its step.
struct Holder {
    Identity who;
    JobStep step = JobStep::preparing;
};

JobStep step_of(int64_t stored) {
    return stored == static_cast<int64_t>(JobStep::converting) ? JobStep::converting
           : stored == static_cast<int64_t>(JobStep::filing)  ? JobStep::filing
                                                               : JobStep::preparing;
}

// The holder of the job's claim, when there is one.
std::optional<Holder> claim_holder(sqlite3* db, int64_t job_id) {
    Stmt s(db, "SELECT pid, started, step FROM job_claims WHERE job_id = ?");
    s.bind(1, job_id);
    if (s.step() != SQLITE_ROW) return std::nullopt;
    return Holder{Identity{s.i64(0), s.i64(1)}, step_of(s.i64(2))};
}

bool same(const Identity& a, const Identity& b) { return a.pid == b.pid && a.started == b.started; }

// Clears a job's marks, what was told about it with them. A holder that
// ended and whose claim is still there is not counted against the job
// again.
MarkRow clear_marks(sqlite3* db, int64_t job_id, const std::string& spool_file = "") {
    MarkRow r;
    Stmt(db, "DELETE FROM job_told WHERE job_id = ?").bind(1, job_id).done();
    const auto holder = claim_holder(db, job_id);
    if (!holder || running(holder->who)) {
        Stmt(db, "DELETE FROM job_marks WHERE job_id = ?").bind(1, job_id).done();
        return r;
    }
    r.forgiven = holder->who;
    r.spool_file = spool_file;
    save_mark(db, job_id, r);
    return r;
}

// The job's marks with what its spool file tells: a file written anew since
// they were noted clears them.
MarkRow current_marks(sqlite3* db, const JobRow& job) {
    MarkRow r = mark_row(db, job.id);
    if (!r.found) return r;
    const std::string now = file_identity(job.spool_file);
    return r.spool_file == now ? r : clear_marks(db, job.id, now);
}

// Counts a holder that ended with the claim while converting the job, taken
// over now, in the row of ended holders (not one whose claim was there when
// the marks were cleared).
void note_ended_holder(sqlite3* db, const JobRow& job, const Holder& ended) {
    if (ended.step != JobStep::converting) return;
    MarkRow r = current_marks(db, job);
    if (same(ended.who, r.forgiven)) return;
    ++r.ended_runs;
    r.forgiven = Identity{};
    r.spool_file = file_identity(job.spool_file);
    save_mark(db, job.id, r);
}

}  // namespace

namespace detail {

void record_writer(sqlite3* db, int64_t job_id) {
    const Identity self = this_process();
    Stmt(db, "INSERT OR REPLACE INTO job_writers(job_id, pid, started) VALUES(?,?,?)")
        .bind(1, job_id)
        .bind(2, self.pid)
        .bind(3, self.started)
        .done();
}

void forget_writer(sqlite3* db, int64_t job_id) {
    Stmt(db, "DELETE FROM job_writers WHERE job_id = ?").bind(1, job_id).done();
}

void remove_abandoned_jobs(sqlite3* db, int64_t printer_id) {
    if (!db || abandoned_jobs(db, printer_id).empty()) return;
    const bool own_tx = sqlite3_get_autocommit(db) != 0;
    std::optional<WriteTx> tx;
    if (own_tx) {
        tx.emplace(db);
        if (!tx->begun()) return;
    }
    // Read again inside the transaction: another process may have removed
    // them, or the writer finished meanwhile.
    auto gone = abandoned_jobs(db, printer_id);
    const auto printer = printer_by_id(db, printer_id);
    for (auto& a : gone) {
        remove_job(db, a.job);
        if (printer) a.printer = printer->name;
    }
    if (own_tx && !tx->commit()) return;
    for (const auto& a : gone) report(a);
}

void job_restarted(sqlite3* db, int64_t job_id) {
    const auto holder = claim_holder(db, job_id);
    if (holder && same(holder->who, this_process())) return;
    clear_marks(db, job_id);
}

void printer_resumed(sqlite3* db, int64_t printer_id) {
    std::vector<int64_t> marked;
    {
        Stmt s(db, "SELECT m.job_id FROM job_marks m CROSS JOIN jobs j ON j.id = m.job_id WHERE j.printer_id = ?");
        s.bind(1, printer_id);
        while (s.step() == SQLITE_ROW) marked.push_back(s.i64(0));
    }
    for (const int64_t job : marked) clear_marks(db, job);
}

}  // namespace detail

namespace {

// Ends the job's row of ended holders.
void end_row(sqlite3* db, int64_t job_id) {
    Stmt(db, "UPDATE job_marks SET ended_runs = 0, forgiven_pid = 0, forgiven_started = 0 WHERE job_id = ?")
        .bind(1, job_id)
        .done();
}

}  // namespace

bool ClaimJob(PrinterHandle hPrinter, uint32_t JobId, std::string_view note, JobClaim* claim, JobStep step) {
    JobClaim out;
    auto done = [&](bool ok) {
        if (claim) *claim = out;
        return ok;
    };
    Lock lock;
    sqlite3* db = lock.db();
    const Opened o = opened(db, hPrinter);
    if (!o.printer) return done(false);
    WriteTx tx(db);
    if (!tx.begun()) return done(fail(ERROR_BUSY));
    // Claiming a job takes the rights of controlling it.
    const auto job = job_by_id(db, o.printer->id, JobId);
    if (!job) return done(fail(ERROR_INVALID_PARAMETER));
    if (!may_control_job(*o.h, *job)) return done(fail(ERROR_ACCESS_DENIED));
    const Identity self = this_process();
    std::optional<Holder> ended;  // the holder taken over
    bool conversion_ended = false;
    Stmt held(db, "SELECT pid, started, note, step FROM job_claims WHERE job_id = ?");
    held.bind(1, int64_t{JobId});
    if (held.step() == SQLITE_ROW) {
        const Holder holder{Identity{held.i64(0), held.i64(1)}, step_of(held.i64(3))};
        const bool own = same(holder.who, self);
        if (!own && running(holder.who)) {
            out.holder = static_cast<uint32_t>(holder.who.pid);
            return done(fail(ERROR_BUSY));
        }
        if (!own) {
            ended = holder;
            out.left_by = static_cast<uint32_t>(holder.who.pid);
            out.left_note = held.text(2);
            out.left_step = holder.step;
        }
        // The holder's conversion came to its end: the job let it live.
        conversion_ended = own && holder.step == JobStep::converting && step != JobStep::converting;
    }
    if (ended) note_ended_holder(db, *job, *ended);
    if (conversion_ended) end_row(db, JobId);
    const bool saved =
        Stmt(db, "INSERT OR REPLACE INTO job_claims(job_id, pid, started, note, step) VALUES(?,?,?,?,?)")
            .bind(1, int64_t{JobId})
            .bind(2, self.pid)
            .bind(3, self.started)
            .bind(4, note)
            .bind(5, static_cast<int64_t>(step))
            .done();
    if (!saved || !tx.commit()) {
        out = JobClaim{};
        return done(fail(ERROR_WRITE_FAULT));
    }
    out.claimed = true;
    Stmt filed(db,
               "SELECT path, size, device, inode, program, account, mailed, printed FROM job_filings WHERE job_id = ?");
    filed.bind(1, int64_t{JobId});
    if (filed.step() == SQLITE_ROW && own_record(filed.text(4), filed.text(5)))
        out.filed = JobFiling{filed.text(0), filed.i64(1), static_cast<uint64_t>(filed.i64(2)),
                              static_cast<uint64_t>(filed.i64(3)), filed.i64(6) != 0, filed.i64(7) != 0};
    return done(succeed());
}

namespace {

// Changes the job's filing record in one write transaction, for the
// process that holds the job's claim only: `change` saves what it changes
// (an error code, 0 when done).
template <typename Change>
bool change_filing(PrinterHandle hPrinter, uint32_t JobId, const Change& change) {
    Lock lock;
    sqlite3* db = lock.db();
    if (!opened(db, hPrinter).printer) return false;
    WriteTx tx(db);
    if (!tx.begun()) return fail(ERROR_BUSY);
    const Identity self = this_process();
    Stmt held(db, "SELECT 1 FROM job_claims WHERE job_id = ? AND pid = ? AND started = ?");
    held.bind(1, int64_t{JobId}).bind(2, self.pid).bind(3, self.started);
    if (held.step() != SQLITE_ROW) return fail(ERROR_ACCESS_DENIED);
    if (const uint32_t error = change(db)) return fail(error);
    if (!tx.commit()) return fail(ERROR_WRITE_FAULT);
    return succeed();
}

}  // namespace

namespace {

// What went out for the job as its record notes it: nothing when the
// record is another program's or another account's.
JobFiling sent_before(sqlite3* db, uint32_t JobId) {
    JobFiling sent;
    Stmt s(db, "SELECT program, account, mailed, printed FROM job_filings WHERE job_id = ?");
    s.bind(1, int64_t{JobId});
    if (s.step() == SQLITE_ROW && own_record(s.text(0), s.text(1))) {
        sent.mailed = s.i64(2) != 0;
        sent.printed = s.i64(3) != 0;
    }
    return sent;
}

// Writes the job's record, this program's and this account's, in place of
// what was there; an error code, 0 when done.
uint32_t save_filing(sqlite3* db, uint32_t JobId, const JobFiling& filing) {
    return Stmt(db,
                "INSERT OR REPLACE INTO job_filings(job_id, program, account, path, size, device, inode, mailed, "
                "printed) VALUES(?,?,?,?,?,?,?,?,?)")
                   .bind(1, int64_t{JobId})
                   .bind(2, this_program())
                   .bind(3, platform::core::user_name())
                   .bind(4, filing.path)
                   .bind(5, filing.size)
                   .bind(6, static_cast<int64_t>(filing.device))
                   .bind(7, static_cast<int64_t>(filing.inode))
                   .bind(8, int64_t{filing.mailed ? 1 : 0})
                   .bind(9, int64_t{filing.printed ? 1 : 0})
                   .done()
               ? 0
               : ERROR_WRITE_FAULT;
}

}  // namespace

bool RecordJobFiling(PrinterHandle hPrinter, uint32_t JobId, const JobFiling* filing) {
    return change_filing(hPrinter, JobId, [&](sqlite3* db) -> uint32_t {
        // What went out for the job stays noted, whatever file is recorded.
        JobFiling record = sent_before(db, JobId);
        if (filing) {
            const JobFiling sent = record;
            record = *filing;
            record.mailed = record.mailed || sent.mailed;
            record.printed = record.printed || sent.printed;
        } else if (!record.mailed && !record.printed) {
            return Stmt(db, "DELETE FROM job_filings WHERE job_id = ?").bind(1, int64_t{JobId}).done()
                       ? 0
                       : ERROR_WRITE_FAULT;
        }
        return save_filing(db, JobId, record);
    });
}

bool RecordJobMailed(PrinterHandle hPrinter, uint32_t JobId) {
    return change_filing(hPrinter, JobId, [&](sqlite3* db) -> uint32_t {
        if (!Stmt(db, "UPDATE job_filings SET mailed = 1 WHERE job_id = ?").bind(1, int64_t{JobId}).done())
            return ERROR_WRITE_FAULT;
        return sqlite3_changes(db) > 0 ? 0 : ERROR_INVALID_PARAMETER;
    });
}

bool RecordJobPrinted(PrinterHandle hPrinter, uint32_t JobId) {
    return change_filing(hPrinter, JobId, [&](sqlite3* db) -> uint32_t {
        // The copy goes out while the job is converted, before any file of
        // it is recorded: the note may start the record.
        bool own = false;
        {
            Stmt s(db, "SELECT program, account FROM job_filings WHERE job_id = ?");
            s.bind(1, int64_t{JobId});
            own = s.step() == SQLITE_ROW && own_record(s.text(0), s.text(1));
        }
        if (!own) {
            JobFiling record;
            record.printed = true;
            return save_filing(db, JobId, record);
        }
        return Stmt(db, "UPDATE job_filings SET printed = 1 WHERE job_id = ?").bind(1, int64_t{JobId}).done()
                   ? 0
                   : ERROR_WRITE_FAULT;
    });
}

bool ReleaseJob(PrinterHandle hPrinter, uint32_t JobId) {
    Lock lock;
    sqlite3* db = lock.db();
    if (!opened(db, hPrinter).printer) return false;
    WriteTx tx(db);
    if (!tx.begun()) return fail(ERROR_BUSY);
    const Identity self = this_process();
    Stmt(db, "DELETE FROM job_claims WHERE job_id = ? AND pid = ? AND started = ?")
        .bind(1, int64_t{JobId})
        .bind(2, self.pid)
        .bind(3, self.started)
        .done();
    // A holder that gives its claim up ends the row of ended holders.
    if (sqlite3_changes(db) > 0) end_row(db, JobId);
    if (!tx.commit()) return fail(ERROR_WRITE_FAULT);
    return succeed();
}

bool GetJobMark(PrinterHandle hPrinter, uint32_t JobId, JobMark* mark) {
    JobMark out;
    auto done = [&](bool ok) {
        if (mark) *mark = out;
        return ok;
    };
    Lock lock;
    sqlite3* db = lock.db();
    const auto p = opened(db, hPrinter).printer;
    if (!p) return done(false);
    const auto job = job_by_id(db, p->id, JobId);
    if (!job) return done(fail(ERROR_INVALID_PARAMETER));
    const MarkRow r = current_marks(db, *job);
    out.ended_runs = static_cast<uint32_t>(r.ended_runs);
    out.damage = r.damage;
    if (r.room.needed > 0) out.no_room = r.room;
    // The holder whose claim is still there, ended while converting the job,
    // is the last of the row.
    if (const auto holder = claim_holder(db, JobId); holder && holder->step == JobStep::converting &&
                                                      !same(holder->who, r.forgiven) && !running(holder->who))
        ++out.ended_runs;
    return done(succeed());
}

namespace {

// Changes a queued job's marks in one write transaction: `change` gets the
// job and its marks as they are now and saves what it changes (false when
// that failed). Marking a job takes the rights of controlling it, as
// claiming it does: a job marked damaged is passed over, and a cause noted
// as told is told by nobody else.
template <typename Change>
bool change_marks(PrinterHandle hPrinter, uint32_t JobId, const Change& change) {
    Lock lock;
    sqlite3* db = lock.db();
    const Opened o = opened(db, hPrinter);
    if (!o.printer) return false;
    WriteTx tx(db);
    if (!tx.begun()) return fail(ERROR_BUSY);
    const auto job = job_by_id(db, o.printer->id, JobId);
    if (!job) return fail(ERROR_INVALID_PARAMETER);
    if (!may_control_job(*o.h, *job)) return fail(ERROR_ACCESS_DENIED);
    MarkRow r = current_marks(db, *job);
    if (!change(db, *job, r) || !tx.commit()) return fail(ERROR_WRITE_FAULT);
    return succeed();
}

}  // namespace

bool MarkJobDamaged(PrinterHandle hPrinter, uint32_t JobId, std::string_view cause) {
    return change_marks(hPrinter, JobId, [&](sqlite3* db, const JobRow& job, MarkRow& r) {
        r.damage = std::string(cause);
        r.spool_file = file_identity(job.spool_file);
        return save_mark(db, JobId, r);
    });
}

bool MarkJobNoRoom(PrinterHandle hPrinter, uint32_t JobId, const JobMark::NoRoom* room) {
    return change_marks(hPrinter, JobId, [&](sqlite3* db, const JobRow& job, MarkRow& r) {
        r.room = room ? *room : JobMark::NoRoom{};
        r.spool_file = file_identity(job.spool_file);
        return save_mark(db, JobId, r);
    });
}

bool NoteJobTold(PrinterHandle hPrinter, uint32_t JobId, std::string_view cause, bool* first) {
    if (first) *first = false;
    bool noted = false;
    const bool changed = change_marks(hPrinter, JobId, [&](sqlite3* db, const JobRow& job, MarkRow& r) {
        // What was told goes with the marks when the job changes, so the
        // marks keep the spool file as it is now.
        if (!r.found) {
            r.spool_file = file_identity(job.spool_file);
            if (!save_mark(db, JobId, r)) return false;
        }
        if (!Stmt(db, "INSERT OR IGNORE INTO job_told(job_id, cause) VALUES(?,?)")
                 .bind(1, int64_t{JobId})
                 .bind(2, cause)
                 .done())
            return false;
        noted = sqlite3_changes(db) > 0;
        return true;
    });
    if (changed && first) *first = noted;
    return changed;
}

}  // namespace platform::spooler
