/*
 * Stores the spooler's printers, jobs and per-job bookkeeping in one SQLite database kept in the
 * machine folder. It is shared by threads through one recursive mutex and by processes through WAL
 * mode and write transactions. Lock opens the connection, or reopens it when the folder changes,
 * and holds the mutex while a caller works. Stmt borrows cached prepared statements of that
 * connection. WriteTx brackets writes, and spool files of removed jobs are deleted only once its
 * commit succeeds. The rest maps rows to structs and info records, finishes runnable jobs in
 * process_queue, mirrors printers into the win.ini profile, and reports errors through a
 * thread-local code.
 */
#include "platform/spooler/store.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"

namespace platform::spooler::detail {

namespace fs = std::filesystem;

// ------------------------------------------------------------ statements

// Prepared statements are kept per connection and reused, since preparing
// is most of the cost of a small query. A statement is reset when its use
// ends, so no read outlives the query and every query sees what other
// processes have written. Guarded by the connection's mutex.
struct CachedStmt {
    // Owned by the cache and finalized only by finalize_cached_statements, never by a Stmt that
    // borrowed it.
    sqlite3_stmt* s = nullptr;
    // True while a Stmt holds the statement; a second Stmt of the same text made meanwhile
    // prepares its own one-off statement instead.
    bool busy = false;
};

namespace {

// Recursive because a thread holding it through Lock then constructs and destroys Stmt objects,
// which lock it again on the same thread.
std::recursive_mutex g_mutex;
// The single shared connection, replaced by open_store when the machine folder's store file
// changes; null when closed or when opening failed.
sqlite3* g_db = nullptr;
std::unordered_map<std::string, CachedStmt> g_stmts;  // statements of g_db, by their text

// Must run before g_db is closed, since every cached statement belongs to that connection;
// clearing the map keeps dead pointers from being handed out later.
void finalize_cached_statements() {
    for (auto& [sql, c] : g_stmts) sqlite3_finalize(c.s);
    g_stmts.clear();
}

}  // namespace

// With a null db, s_ stays null: every bind is then a no-op and step returns SQLITE_ERROR. Only
// statements of g_db are cached; a statement for any other connection is prepared for this use and
// finalized by the destructor.
Stmt::Stmt(sqlite3* db, const char* sql) {
    if (!db) return;
    std::lock_guard<std::recursive_mutex> l(g_mutex);
    if (db == g_db) {
        // A statement of the same text still in use (a query nested in the
        // loop of another) is prepared afresh for this use.
        CachedStmt& c = g_stmts[sql];
        if (!c.busy) {
            // Prepared once and kept; after a failed prepare the entry stays empty, so the next
            // use tries again and this one falls through to the one-off prepare below.
            if (!c.s && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &c.s, nullptr) != SQLITE_OK) {
                sqlite3_finalize(c.s);
                c.s = nullptr;
            }
            if (c.s) {
                c.busy = true;
                cached_ = &c;
                s_ = c.s;
                return;
            }
        }
    }
    // One-off statement owned by this Stmt alone; a failed prepare leaves s_ null with the same
    // no-op behaviour as a null db.
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s_);
        s_ = nullptr;
    }
}
// One-off statements are finalized; a cached one is reset under the mutex and given back to the
// cache.
Stmt::~Stmt() {
    if (!cached_) {
        if (s_) sqlite3_finalize(s_);
        return;
    }
    std::lock_guard<std::recursive_mutex> l(g_mutex);
    sqlite3_reset(s_);
    // Bindings survive a reset in SQLite, so they are cleared to keep a later use that binds fewer
    // parameters from inheriting this use's values.
    sqlite3_clear_bindings(s_);
    cached_->busy = false;
}
Stmt& Stmt::bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed string may end before step runs.
    if (s_) sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind(int i, int64_t v) {
    if (s_) sqlite3_bind_int64(s_, i, v);
    return *this;
}
// Copied as well, which lets callers pass temporaries such as the vector returned by
// to_ansi_bytes.
Stmt& Stmt::bind_blob(int i, const std::vector<uint8_t>& v) {
    if (s_) sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind_null(int i) {
    if (s_) sqlite3_bind_null(s_, i);
    return *this;
}
// A statement that failed to prepare reports SQLITE_ERROR, so every caller testing for SQLITE_ROW
// simply sees no row.
int Stmt::step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
// Reads the current row (after step returned SQLITE_ROW); the byte count keeps embedded NUL bytes,
// and a NULL column gives an empty string.
std::string Stmt::text(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}
int64_t Stmt::i64(int col) const { return sqlite3_column_int64(s_, col); }
// A NULL or zero-length blob gives an empty vector, since SQLite returns a null pointer for both.
std::vector<uint8_t> Stmt::blob(int col) const {
    auto p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, col));
    auto n = static_cast<size_t>(sqlite3_column_bytes(s_, col));
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}
bool Stmt::is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// ------------------------------------------------------------ connection

namespace {

// The file g_db was opened on, compared on every Lock to notice that the machine folder now points
// elsewhere.
fs::path g_db_file;

// Spool files of the jobs removed in the open write transaction. They are
// deleted only once it has committed: a process that ends before (killed,
// or rolled back) must leave every job still in the store with its spool
// file, or the job could never be read again. A commit followed by a kill
// leaves a file without a job, which a later job of the same id replaces.
std::mutex g_doomed_mutex;
std::vector<std::string> g_doomed_spool_files;

// Called on rollback: the jobs were not removed after all, so their files must stay.
void forget_doomed_spool_files() {
    std::lock_guard<std::mutex> l(g_doomed_mutex);
    g_doomed_spool_files.clear();
}

// The list is swapped out under its mutex so the file removals run without holding it; removal
// errors, such as a file already gone, are ignored.
void delete_doomed_spool_files() {
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> l(g_doomed_mutex);
        files.swap(g_doomed_spool_files);
    }
    for (const auto& f : files) {
        std::error_code ec;
        fs::remove(platform::core::to_host_path(f), ec);
    }
}

// Every statement is idempotent (IF NOT EXISTS, OR IGNORE, cleanup deletes), so the whole script
// runs on each open inside the opening transaction. The triggers raise change_number on every
// insert, update or delete of a printer or job, so any change to either table shows as a new value
// of that counter.
const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS ports(name TEXT PRIMARY KEY COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS processors(name TEXT PRIMARY KEY COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS datatypes(processor TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,
                                     PRIMARY KEY(processor, name));
CREATE TABLE IF NOT EXISTS drivers(name TEXT PRIMARY KEY COLLATE NOCASE, environment TEXT, inf_path TEXT,
                                   default_datatype TEXT, description TEXT);
CREATE TABLE IF NOT EXISTS printers(
  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, server TEXT, share TEXT, port TEXT,
  driver TEXT, comment TEXT, location TEXT, sepfile TEXT, processor TEXT, datatype TEXT, parameters TEXT,
  attributes INTEGER, priority INTEGER, default_priority INTEGER, start_time INTEGER, until_time INTEGER,
  status INTEGER, devmode BLOB, connection INTEGER);
CREATE TABLE IF NOT EXISTS jobs(
  id INTEGER PRIMARY KEY, printer_id INTEGER NOT NULL, position INTEGER NOT NULL, document TEXT, owner TEXT,
  machine TEXT, notify TEXT, datatype TEXT, processor TEXT, parameters TEXT, driver TEXT, devmode BLOB,
  status INTEGER, status_text TEXT, priority INTEGER, start_time INTEGER, until_time INTEGER,
  total_pages INTEGER, pages_printed INTEGER, size INTEGER, submitted_ms INTEGER, spool_file TEXT,
  output_file TEXT);
CREATE INDEX IF NOT EXISTS jobs_queue ON jobs(printer_id, position);
CREATE TABLE IF NOT EXISTS job_pages(job_id INTEGER NOT NULL, page INTEGER NOT NULL, offset INTEGER NOT NULL,
                                     size INTEGER NOT NULL, PRIMARY KEY(job_id, page));
CREATE TABLE IF NOT EXISTS job_writers(job_id INTEGER PRIMARY KEY, pid INTEGER NOT NULL, started INTEGER NOT NULL);
-- `step`: what the holder is doing with the job (JobStep).
CREATE TABLE IF NOT EXISTS job_claims(job_id INTEGER PRIMARY KEY, pid INTEGER NOT NULL, started INTEGER NOT NULL,
                                      note TEXT, step INTEGER NOT NULL DEFAULT 0);
-- What was learned about a job (see GetJobMark); `spool_file` is the spool
-- file as it was then (its identity), `forgiven_*` an ended holder whose
-- claim was there when the marks were cleared, `room_*` a result that did
-- not fit its folder (room_needed 0: none).
CREATE TABLE IF NOT EXISTS job_marks(job_id INTEGER PRIMARY KEY, ended_runs INTEGER NOT NULL DEFAULT 0,
                                     damage TEXT NOT NULL DEFAULT '', spool_file TEXT NOT NULL DEFAULT '',
                                     forgiven_pid INTEGER NOT NULL DEFAULT 0,
                                     forgiven_started INTEGER NOT NULL DEFAULT 0,
                                     room_device INTEGER NOT NULL DEFAULT 0, room_free INTEGER NOT NULL DEFAULT 0,
                                     room_needed INTEGER NOT NULL DEFAULT 0);
-- What was told about a job, once by whichever process met it first (see
-- NoteJobTold); it goes with the job's marks when the job changes.
CREATE TABLE IF NOT EXISTS job_told(job_id INTEGER NOT NULL, cause TEXT NOT NULL, PRIMARY KEY(job_id, cause));
-- `path` '': no file recorded; `mailed`, `printed`: the job's mail, its
-- paper copy went out (see RecordJobMailed, RecordJobPrinted).
CREATE TABLE IF NOT EXISTS job_filings(job_id INTEGER PRIMARY KEY, program TEXT NOT NULL, account TEXT NOT NULL,
                                       path TEXT NOT NULL, size INTEGER NOT NULL, device INTEGER NOT NULL,
                                       inode INTEGER NOT NULL, mailed INTEGER NOT NULL DEFAULT 0,
                                       printed INTEGER NOT NULL DEFAULT 0);
-- Writers are kept only for jobs still being written (status bit 8).
DELETE FROM job_writers WHERE job_id NOT IN (SELECT id FROM jobs WHERE (status & 8) != 0);
-- A job's claim goes with the job; a claim whose job is gone anyway is dropped on opening.
DELETE FROM job_claims WHERE job_id NOT IN (SELECT id FROM jobs);
DELETE FROM job_marks WHERE job_id NOT IN (SELECT id FROM jobs);
DELETE FROM job_told WHERE job_id NOT IN (SELECT id FROM jobs);
DELETE FROM job_filings WHERE job_id NOT IN (SELECT id FROM jobs);
INSERT OR IGNORE INTO meta(key, value) VALUES('next_job_id', 1);
INSERT OR IGNORE INTO ports(name) VALUES('LPT1:'),('LPT2:'),('LPT3:'),('COM1:'),('COM2:'),('COM3:'),('COM4:'),('FILE:');
INSERT OR IGNORE INTO processors(name) VALUES('WinPrint');
INSERT OR IGNORE INTO datatypes(processor, name) VALUES('WinPrint','RAW'),('WinPrint','NT EMF 1.003'),('WinPrint','NT EMF');
INSERT OR IGNORE INTO meta(key, value) VALUES('change_number', 0);
CREATE TRIGGER IF NOT EXISTS printers_added AFTER INSERT ON printers
  BEGIN UPDATE meta SET value = value + 1 WHERE key = 'change_number'; END;
CREATE TRIGGER IF NOT EXISTS printers_changed AFTER UPDATE ON printers
  BEGIN UPDATE meta SET value = value + 1 WHERE key = 'change_number'; END;
CREATE TRIGGER IF NOT EXISTS printers_removed AFTER DELETE ON printers
  BEGIN UPDATE meta SET value = value + 1 WHERE key = 'change_number'; END;
CREATE TRIGGER IF NOT EXISTS jobs_added AFTER INSERT ON jobs
  BEGIN UPDATE meta SET value = value + 1 WHERE key = 'change_number'; END;
CREATE TRIGGER IF NOT EXISTS jobs_changed AFTER UPDATE ON jobs
  BEGIN UPDATE meta SET value = value + 1 WHERE key = 'change_number'; END;
CREATE TRIGGER IF NOT EXISTS jobs_removed AFTER DELETE ON jobs
  BEGIN UPDATE meta SET value = value + 1 WHERE key = 'change_number'; END;
)SQL";

// Columns added to a table after stores were first made with it: a store
// made before gets them when it is opened.
bool add_later_columns(sqlite3* db) {
    // One column that an older store may lack, with the declaration used to add it.
    struct Column {
        const char* table;
        const char* name;
        const char* declaration;
    };
    static const Column kLater[] = {{"job_claims", "step", "step INTEGER NOT NULL DEFAULT 0"},
                                    {"job_filings", "mailed", "mailed INTEGER NOT NULL DEFAULT 0"},
                                    {"job_filings", "printed", "printed INTEGER NOT NULL DEFAULT 0"},
                                    {"job_marks", "room_device", "room_device INTEGER NOT NULL DEFAULT 0"},
                                    {"job_marks", "room_free", "room_free INTEGER NOT NULL DEFAULT 0"},
                                    {"job_marks", "room_needed", "room_needed INTEGER NOT NULL DEFAULT 0"}};
    // Each column is probed by preparing a query that names it; LIMIT 0 returns no rows, so only a
    // missing column makes the probe fail.
    for (const Column& c : kLater) {
        const std::string probe = std::string("SELECT ") + c.name + " FROM " + c.table + " LIMIT 0";
        if (sqlite3_exec(db, probe.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) continue;
        // ALTER TABLE ... ADD COLUMN fills existing rows with the declared default; if it fails,
        // the whole open fails and the transaction is not committed.
        const std::string add = std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.declaration;
        if (sqlite3_exec(db, add.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    return true;
}

// Runs with g_mutex held by Lock. It reuses the open connection while the path is unchanged;
// otherwise it drops the cached statements and old connection before opening the new file. g_db is
// set only after the schema and added columns commit together, so a failed open leaves no
// connection.
bool open_store() {
    fs::path file = platform::core::machine_folder() / "spooler.db";
    if (g_db && file == g_db_file) return true;
    if (g_db) {
        finalize_cached_statements();
        sqlite3_close_v2(g_db);
        g_db = nullptr;
    }
    sqlite3* db = nullptr;
    // FULLMUTEX makes SQLite serialize use of the connection itself, on top of g_mutex.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        if (db) sqlite3_close(db);
        return false;
    }
    // Waits up to 30 seconds for another process's lock before a call reports busy.
    sqlite3_busy_timeout(db, 30000);
    // WAL lets readers in other processes go on while one process writes; NORMAL sync is the usual
    // pairing with WAL.
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=NORMAL");
    {
        WriteTx tx(db);
        if (!tx.begun() || sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
            !add_later_columns(db) || !tx.commit()) {
            sqlite3_close(db);
            return false;
        }
    }
    g_db = db;
    g_db_file = file;
    return true;
}

}  // namespace

// The mutex is held for the Lock's whole life, so the connection and statement cache cannot change
// under the caller; db_ stays null when the store cannot be opened, and callers must check it.
Lock::Lock() : guard_(g_mutex) {
    if (open_store()) db_ = g_db;
}
Lock::~Lock() = default;

// Clearing g_db_file makes the next Lock open the store afresh.
void close_connection() {
    std::lock_guard<std::recursive_mutex> l(g_mutex);
    finalize_cached_statements();
    if (g_db) sqlite3_close_v2(g_db);
    g_db = nullptr;
    g_db_file.clear();
}

// BEGIN IMMEDIATE takes the write lock at the start, so a transaction that reads and then writes
// never fails midway on upgrading its lock. The loop allows 200 tries 5 ms apart, about a second
// beyond the busy timeout; any other error gives up at once with begun() false.
WriteTx::WriteTx(sqlite3* db) : db_(db) {
    if (!db_) return;
    // The busy timeout covers a lock held by another process; a busy answer
    // that still comes back (a deadlock-avoidance refusal) is retried.
    for (int attempt = 0; attempt < 200; ++attempt) {
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            begun_ = true;
            return;
        }
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
// A transaction left neither committed nor rolled back is rolled back here, so an early return or
// exception undoes its writes and keeps the spool files of its removed jobs.
WriteTx::~WriteTx() {
    if (begun_ && !done_) {
        exec(db_, "ROLLBACK");
        forget_doomed_spool_files();
    }
}
// Usable once: a second call, or one on a transaction that never began, returns false. A failed
// COMMIT is rolled back, so the queued spool files stay.
bool WriteTx::commit() {
    if (!begun_ || done_) return false;
    done_ = true;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        delete_doomed_spool_files();
        return true;
    }
    exec(db_, "ROLLBACK");
    forget_doomed_spool_files();
    return false;
}

// ------------------------------------------------------------ helpers

std::string lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}
// Case-insensitive comparison of two lowered copies, matching the NOCASE columns for ASCII names.
bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Admin here means the machine hive may be written.
bool is_admin() {
    // The machine hive is made on first use; before that its missing file
    // would read as not writable.
    platform::registry::open_key(platform::registry::Hive::LocalMachine, "SOFTWARE");
    return !platform::registry::machine_hive_read_only();
}

// Allowed for the job's owner (compared case-insensitively with the current user), for an admin,
// or through a handle opened with administer access.
bool may_control_job(const HandleState& h, const JobRow& j) {
    return iequals(j.owner, platform::core::user_name()) || is_admin() || (h.access & PRINTER_ACCESS_ADMINISTER);
}

// The name part of the Windows device entry, before its first comma: "Laser,winspool,LPT1:" gives
// "Laser"; an unset entry gives an empty name.
std::string default_printer_name() {
    std::string device =
        platform::files::profile_string("Windows", "device", "", platform::files::win_ini_path());
    auto comma = device.find(',');
    return comma == std::string::npos ? device : device.substr(0, comma);
}

std::string printer_key(std::string_view name) { return std::string(kPrintersKey) + "\\" + std::string(name); }

namespace {
// A non-empty string counts its length plus one byte, an empty one nothing: "abc" counts 4, ""
// counts 0.
uint32_t str_size(const std::string& s) { return s.empty() ? 0 : static_cast<uint32_t>(s.size() + 1); }
// A devmode counts its dmSize plus its driver-extra bytes; none counts 0.
uint32_t dm_size(const std::optional<DevMode>& d) {
    return d ? static_cast<uint32_t>(d->dmSize + d->driver_extra.size()) : 0;
}
}  // namespace

// Fixed part plus each string and the devmode: a printer whose only set string is the name "P1"
// and which has no devmode measures 84 + 3 = 87.
uint32_t record_size(const PrinterInfo2& p) {
    return 84 + str_size(p.pServerName) + str_size(p.pPrinterName) + str_size(p.pShareName) +
           str_size(p.pPortName) + str_size(p.pDriverName) + str_size(p.pComment) + str_size(p.pLocation) +
           str_size(p.pSepFile) + str_size(p.pPrintProcessor) + str_size(p.pDatatype) +
           str_size(p.pParameters) + dm_size(p.pDevMode);
}
uint32_t record_size(const JobInfo1& j) {
    return 64 + str_size(j.pPrinterName) + str_size(j.pMachineName) + str_size(j.pUserName) +
           str_size(j.pDocument) + str_size(j.pDatatype) + str_size(j.pStatus);
}
uint32_t record_size(const JobInfo2& j) {
    return 104 + str_size(j.pPrinterName) + str_size(j.pMachineName) + str_size(j.pUserName) +
           str_size(j.pDocument) + str_size(j.pNotifyName) + str_size(j.pDatatype) +
           str_size(j.pPrintProcessor) + str_size(j.pParameters) + str_size(j.pDriverName) +
           str_size(j.pStatus) + dm_size(j.pDevMode);
}

namespace {
// Per thread, so concurrent calls on different threads do not overwrite each other's error.
thread_local uint32_t t_last_error = 0;
}  // namespace

// Records the code and returns false, so a failing path can end with return fail(code).
bool fail(uint32_t code) {
    t_last_error = code;
    return false;
}
// Clears the code to 0 on success so a stale error is not reported afterwards.
bool succeed() {
    t_last_error = 0;
    return true;
}
uint32_t last_error() { return t_last_error; }

// ------------------------------------------------------------ rows

namespace {

// The column order fixes the indices read_printer uses; both must change together.
const char* kPrinterCols =
    "id, name, server, share, port, driver, comment, location, sepfile, processor, datatype, parameters, "
    "attributes, priority, default_priority, start_time, until_time, status, devmode, connection";

// NULL text reads as an empty string and a NULL integer as 0; only a NULL devmode leaves the
// optional empty.
PrinterRow read_printer(const Stmt& s) {
    PrinterRow p;
    p.id = s.i64(0);
    p.name = s.text(1);
    p.server = s.text(2);
    p.share = s.text(3);
    p.port = s.text(4);
    p.driver = s.text(5);
    p.comment = s.text(6);
    p.location = s.text(7);
    p.sepfile = s.text(8);
    p.processor = s.text(9);
    p.datatype = s.text(10);
    p.parameters = s.text(11);
    p.attributes = static_cast<uint32_t>(s.i64(12));
    p.priority = static_cast<uint32_t>(s.i64(13));
    p.default_priority = static_cast<uint32_t>(s.i64(14));
    p.start_time = static_cast<uint32_t>(s.i64(15));
    p.until_time = static_cast<uint32_t>(s.i64(16));
    p.status = static_cast<uint32_t>(s.i64(17));
    if (!s.is_null(18)) p.devmode = DevMode::from_ansi_bytes(s.blob(18));
    p.connection = s.i64(19) != 0;
    return p;
}

// The column order fixes the indices read_job uses; both must change together.
const char* kJobCols =
    "id, printer_id, position, document, owner, machine, notify, datatype, processor, parameters, driver, "
    "devmode, status, status_text, priority, start_time, until_time, total_pages, pages_printed, size, "
    "submitted_ms, spool_file, output_file";

// Leaves place unset: it is the job's rank in its queue, filled in by jobs_of or computed with
// place_of.
JobRow read_job(const Stmt& s) {
    JobRow j;
    j.id = s.i64(0);
    j.printer_id = s.i64(1);
    j.position = static_cast<uint32_t>(s.i64(2));
    j.document = s.text(3);
    j.owner = s.text(4);
    j.machine = s.text(5);
    j.notify = s.text(6);
    j.datatype = s.text(7);
    j.processor = s.text(8);
    j.parameters = s.text(9);
    j.driver = s.text(10);
    if (!s.is_null(11)) j.devmode = DevMode::from_ansi_bytes(s.blob(11));
    j.status = static_cast<uint32_t>(s.i64(12));
    j.status_text = s.text(13);
    j.priority = static_cast<uint32_t>(s.i64(14));
    j.start_time = static_cast<uint32_t>(s.i64(15));
    j.until_time = static_cast<uint32_t>(s.i64(16));
    j.total_pages = static_cast<uint32_t>(s.i64(17));
    j.pages_printed = static_cast<uint32_t>(s.i64(18));
    j.size = static_cast<uint32_t>(s.i64(19));
    j.submitted_ms = s.i64(20);
    j.spool_file = s.text(21);
    j.output_file = s.text(22);
    return j;
}

// Returns the name as stored: the columns are NOCASE, so "lpt1:" finds the row and yields "LPT1:".
// Empty when there is no match or the statement failed.
std::optional<std::string> canonical(sqlite3* db, const char* sql, std::string_view a,
                                     std::optional<std::string_view> b = std::nullopt) {
    Stmt s(db, sql);
    s.bind(1, a);
    if (b) s.bind(2, *b);
    if (s.step() == SQLITE_ROW) return s.text(0);
    return std::nullopt;
}

}  // namespace

// The name matches case-insensitively through the column's collation. The static text is built
// once, so its pointer also keys the statement cache on every call.
std::optional<PrinterRow> printer_by_name(sqlite3* db, std::string_view name) {
    static const std::string sql = std::string("SELECT ") + kPrinterCols + " FROM printers WHERE name = ?";
    Stmt s(db, sql.c_str());
    s.bind(1, name);
    if (s.step() == SQLITE_ROW) return read_printer(s);
    return std::nullopt;
}

std::optional<PrinterRow> printer_by_id(sqlite3* db, int64_t id) {
    static const std::string sql = std::string("SELECT ") + kPrinterCols + " FROM printers WHERE id = ?";
    Stmt s(db, sql.c_str());
    s.bind(1, id);
    if (s.step() == SQLITE_ROW) return read_printer(s);
    return std::nullopt;
}

// Ordered by name under NOCASE, so case does not affect the order.
std::vector<PrinterRow> all_printers(sqlite3* db) {
    static const std::string sql = std::string("SELECT ") + kPrinterCols + " FROM printers ORDER BY name";
    Stmt s(db, sql.c_str());
    std::vector<PrinterRow> out;
    while (s.step() == SQLITE_ROW) out.push_back(read_printer(s));
    return out;
}

// Both ids must match, so a job id asked through another printer finds nothing.
std::optional<JobRow> job_by_id(sqlite3* db, int64_t printer_id, int64_t job_id) {
    static const std::string sql = std::string("SELECT ") + kJobCols + " FROM jobs WHERE id = ? AND printer_id = ?";
    Stmt s(db, sql.c_str());
    s.bind(1, job_id).bind(2, printer_id);
    if (s.step() == SQLITE_ROW) return read_job(s);
    return std::nullopt;
}

// Ordered by position, then id for equal positions; each row's place is its 1-based rank in that
// order.
std::vector<JobRow> jobs_of(sqlite3* db, int64_t printer_id) {
    static const std::string sql = std::string("SELECT ") + kJobCols + " FROM jobs WHERE printer_id = ? ORDER BY position, id";
    Stmt s(db, sql.c_str());
    s.bind(1, printer_id);
    std::vector<JobRow> out;
    while (s.step() == SQLITE_ROW) {
        out.push_back(read_job(s));
        out.back().place = static_cast<uint32_t>(out.size());
    }
    return out;
}

// Counts the same order jobs_of uses: with queue entries (position 1, id 5), (2, 3) and (2, 7),
// the job with id 7 gets 3. Returns 0 if the query fails.
uint32_t place_of(sqlite3* db, const JobRow& j) {
    // The jobs ahead of it and itself, counted in the queue's index.
    Stmt s(db,
           "SELECT COUNT(*) FROM jobs WHERE printer_id = ?1 AND position <= ?2 AND (position < ?2 OR id <= ?3)");
    s.bind(1, j.printer_id).bind(2, int64_t{j.position}).bind(3, j.id);
    return s.step() == SQLITE_ROW ? static_cast<uint32_t>(s.i64(0)) : 0;
}

// One past the largest position, or 1 for an empty queue; positions may have gaps, since removals
// do not renumber.
uint32_t end_position(sqlite3* db, int64_t printer_id) {
    Stmt s(db, "SELECT COALESCE(MAX(position), 0) + 1 FROM jobs WHERE printer_id = ?");
    s.bind(1, printer_id);
    return s.step() == SQLITE_ROW ? static_cast<uint32_t>(s.i64(0)) : 1;
}

uint32_t job_count(sqlite3* db, int64_t printer_id) {
    Stmt s(db, "SELECT COUNT(*) FROM jobs WHERE printer_id = ?");
    s.bind(1, printer_id);
    return s.step() == SQLITE_ROW ? static_cast<uint32_t>(s.i64(0)) : 0;
}

std::optional<std::string> canonical_port(sqlite3* db, std::string_view name) {
    return canonical(db, "SELECT name FROM ports WHERE name = ?", name);
}
std::optional<std::string> canonical_driver(sqlite3* db, std::string_view name) {
    return canonical(db, "SELECT name FROM drivers WHERE name = ?", name);
}
std::optional<std::string> canonical_processor(sqlite3* db, std::string_view name) {
    return canonical(db, "SELECT name FROM processors WHERE name = ?", name);
}
std::optional<std::string> canonical_datatype(sqlite3* db, std::string_view processor, std::string_view name) {
    return canonical(db, "SELECT name FROM datatypes WHERE processor = ? AND name = ?", processor, name);
}

// An id of 0 inserts a new printer and writes its new rowid back into p; any other id updates that
// row. Parameters 1 to 19 are the same in both statements and only the update binds 20. A name
// clashing case-insensitively with another printer breaks the UNIQUE constraint and gives false.
bool save_printer(sqlite3* db, PrinterRow& p) {
    const char* sql =
        p.id == 0
            ? "INSERT INTO printers(name, server, share, port, driver, comment, location, sepfile, processor, "
              "datatype, parameters, attributes, priority, default_priority, start_time, until_time, status, "
              "devmode, connection) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
            : "UPDATE printers SET name=?, server=?, share=?, port=?, driver=?, comment=?, location=?, sepfile=?, "
              "processor=?, datatype=?, parameters=?, attributes=?, priority=?, default_priority=?, start_time=?, "
              "until_time=?, status=?, devmode=?, connection=? WHERE id=?";
    Stmt s(db, sql);
    s.bind(1, p.name).bind(2, p.server).bind(3, p.share).bind(4, p.port).bind(5, p.driver).bind(6, p.comment);
    s.bind(7, p.location).bind(8, p.sepfile).bind(9, p.processor).bind(10, p.datatype).bind(11, p.parameters);
    s.bind(12, int64_t{p.attributes}).bind(13, int64_t{p.priority}).bind(14, int64_t{p.default_priority});
    s.bind(15, int64_t{p.start_time}).bind(16, int64_t{p.until_time}).bind(17, int64_t{p.status});
    if (p.devmode) {
        s.bind_blob(18, p.devmode->to_ansi_bytes());
    } else {
        s.bind_null(18);
    }
    s.bind(19, int64_t{p.connection ? 1 : 0});
    if (p.id != 0) s.bind(20, p.id);
    if (!s.done()) return false;
    // Read right after the insert on the same connection, under the Lock that serializes its use.
    if (p.id == 0) p.id = sqlite3_last_insert_rowid(db);
    return true;
}

// INSERT OR REPLACE keyed on id serves both a new job and a rewrite of an existing one; the caller
// supplies the id, for a new job from next_job_id.
bool save_job(sqlite3* db, JobRow& j) {
    Stmt s(db,
           "INSERT OR REPLACE INTO jobs(id, printer_id, position, document, owner, machine, notify, datatype, "
           "processor, parameters, driver, devmode, status, status_text, priority, start_time, until_time, "
           "total_pages, pages_printed, size, submitted_ms, spool_file, output_file) "
           "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    s.bind(1, j.id).bind(2, j.printer_id).bind(3, int64_t{j.position}).bind(4, j.document).bind(5, j.owner);
    s.bind(6, j.machine).bind(7, j.notify).bind(8, j.datatype).bind(9, j.processor).bind(10, j.parameters);
    s.bind(11, j.driver);
    if (j.devmode) {
        s.bind_blob(12, j.devmode->to_ansi_bytes());
    } else {
        s.bind_null(12);
    }
    s.bind(13, int64_t{j.status}).bind(14, j.status_text).bind(15, int64_t{j.priority});
    s.bind(16, int64_t{j.start_time}).bind(17, int64_t{j.until_time}).bind(18, int64_t{j.total_pages});
    s.bind(19, int64_t{j.pages_printed}).bind(20, int64_t{j.size}).bind(21, j.submitted_ms);
    s.bind(22, j.spool_file).bind(23, j.output_file);
    return s.done();
}

// Deletes the job and its rows in every per-job table, then its spool file, if it has one: inside
// a write transaction the file is queued until commit, otherwise it is removed now.
void remove_job(sqlite3* db, const JobRow& j) {
    // The jobs after it keep their positions: their places follow from the
    // order alone.
    Stmt(db, "DELETE FROM jobs WHERE id = ?").bind(1, j.id).done();
    Stmt(db, "DELETE FROM job_pages WHERE job_id = ?").bind(1, j.id).done();
    forget_writer(db, j.id);
    Stmt(db, "DELETE FROM job_claims WHERE job_id = ?").bind(1, j.id).done();
    Stmt(db, "DELETE FROM job_marks WHERE job_id = ?").bind(1, j.id).done();
    Stmt(db, "DELETE FROM job_told WHERE job_id = ?").bind(1, j.id).done();
    Stmt(db, "DELETE FROM job_filings WHERE job_id = ?").bind(1, j.id).done();
    if (j.spool_file.empty()) return;
    // Autocommit is off only inside an explicit transaction such as WriteTx.
    if (!sqlite3_get_autocommit(db)) {
        // Inside a write transaction: the file goes when it commits.
        std::lock_guard<std::mutex> l(g_doomed_mutex);
        g_doomed_spool_files.push_back(j.spool_file);
        return;
    }
    std::error_code ec;
    fs::remove(platform::core::to_host_path(j.spool_file), ec);
}

// Takes the stored counter, skips ids still in use and stores the one after the id returned. From
// a stored 0x7FFFFFFF that is in use, the loop reaches 0x80000000, wraps to 1 and goes on from
// there.
int64_t next_job_id(sqlite3* db) {
    Stmt s(db, "SELECT value FROM meta WHERE key = 'next_job_id'");
    int64_t id = s.step() == SQLITE_ROW ? s.i64(0) : 1;
    // A job id is a positive 32-bit number; after the largest the count
    // starts again at 1, skipping ids still in use.
    for (;;) {
        if (id <= 0 || id > 0x7FFFFFFF) id = 1;
        Stmt used(db, "SELECT 1 FROM jobs WHERE id = ?");
        used.bind(1, id);
        if (used.step() != SQLITE_ROW) break;
        ++id;
    }
    Stmt(db, "UPDATE meta SET value = ? WHERE key = 'next_job_id'").bind(1, id + 1).done();
    return id;
}

// A printer without a stored devmode gets the default one for its name.
DevMode printer_devmode(const PrinterRow& p) { return p.devmode ? *p.devmode : default_devmode(p.name); }

namespace {

// Minutes after midnight UTC of now.
uint32_t minute_of_day_utc() {
    // Hours and minutes as one count: 13:45 UTC gives 825.
    auto t = platform::core::to_utc(platform::core::now_unix_ms());
    return static_cast<uint32_t>(t.hour * 60 + t.minute);
}

// A window from `start` to `until` (minutes after midnight UTC); equal
// values mean always.
bool within(uint32_t start, uint32_t until, uint32_t now) {
    // start 1320 and until 360 (22:00 to 06:00) cross midnight: now 1400 and now 300 are inside,
    // now 600 is not.
    if (start == until) return true;
    if (start < until) return now >= start && now < until;
    return now >= start || now < until;  // over midnight
}

}  // namespace

// Does nothing when the printer is gone, held by a status bit, set to work offline, a connection,
// or outside its hours. Every other job that is not spooling, paused or being deleted, not already
// printed unless restarted, and inside its own hours is finished by status alone: kept as printed
// with all its pages, or removed.
void process_queue(sqlite3* db, int64_t printer_id) {
    auto p = printer_by_id(db, printer_id);
    if (!p) return;
    constexpr uint32_t held = PRINTER_STATUS_PAUSED | PRINTER_STATUS_ERROR | PRINTER_STATUS_OFFLINE |
                              PRINTER_STATUS_PENDING_DELETION;
    if ((p->status & held) || (p->attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) || p->connection) return;
    uint32_t now = minute_of_day_utc();
    if (!within(p->start_time, p->until_time, now)) return;
    // jobs_of returns a finished copy of the queue, so removing or saving jobs inside the loop
    // does not disturb the iteration.
    for (auto& j : jobs_of(db, printer_id)) {
        if (j.status & (JOB_STATUS_SPOOLING | JOB_STATUS_PAUSED | JOB_STATUS_DELETING)) continue;
        if ((j.status & JOB_STATUS_PRINTED) && !(j.status & JOB_STATUS_RESTART)) continue;
        if (!within(j.start_time, j.until_time, now)) continue;
        if (p->attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS) {
            // Restart, printing and error bits are cleared so the kept job is not picked up again
            // on the next pass.
            j.status = (j.status & ~(JOB_STATUS_RESTART | JOB_STATUS_PRINTING | JOB_STATUS_ERROR)) |
                       JOB_STATUS_PRINTED;
            j.pages_printed = j.total_pages;
            save_job(db, j);
        } else {
            remove_job(db, j);
        }
    }
}

namespace {

// The printer's port, or a fixed entry when it has none, followed by fixed fields.
std::string profile_value(const PrinterRow& p) {
    return "winspool," + (p.port.empty() ? std::string("Ne00:") : p.port) + ",15,45";
}

}  // namespace

// Makes the PrinterPorts section of win.ini match the printers in the store. Keys naming no
// printer, compared case-insensitively, are deleted; each printer's entry is written only when
// missing or different, which avoids rewriting unchanged entries. The Windows device entry then
// follows its printer or is cleared.
void sync_profile(sqlite3* db) {
    namespace files = platform::files;
    const std::string ini = files::win_ini_path();
    auto printers = all_printers(db);

    std::map<std::string, std::string> wanted;  // lower-cased name -> "name", value
    std::map<std::string, const PrinterRow*> by_lc;
    for (auto& p : printers) by_lc[lower(p.name)] = &p;

    std::string keys;
    // The key names come back one after another, each ended by a NUL, up to 1 MiB; an empty name
    // ends the list.
    files::GetPrivateProfileString(std::string_view("PrinterPorts"), std::nullopt, "", keys, 1u << 20, ini);
    std::set<std::string> present;
    for (size_t i = 0; i < keys.size();) {
        auto end = keys.find('\0', i);
        if (end == std::string::npos) end = keys.size();
        std::string key = keys.substr(i, end - i);
        if (key.empty()) break;
        present.insert(lower(key));
        auto it = by_lc.find(lower(key));
        // Writing no value deletes the key.
        if (it == by_lc.end()) files::WritePrivateProfileString("PrinterPorts", key, std::nullopt, ini);
        i = end + 1;
    }
    for (auto& p : printers) {
        std::string value = profile_value(p);
        if (present.count(lower(p.name)) &&
            files::profile_string("PrinterPorts", p.name, "", ini) == value) {
            continue;
        }
        files::WritePrivateProfileString("PrinterPorts", p.name, value, ini);
    }

    // The default printer entry follows its printer (port changes) and goes
    // with it.
    std::string current = default_printer_name();
    if (!current.empty()) {
        auto it = by_lc.find(lower(current));
        if (it == by_lc.end()) {
            // The default names a printer that no longer exists, so the entry is removed.
            files::WritePrivateProfileString("Windows", "device", std::nullopt, ini);
        } else {
            const PrinterRow& d = *it->second;
            // Printer name, fixed driver field and port, so a changed port rewrites the entry.
            std::string value = d.name + ",winspool," + (d.port.empty() ? std::string("Ne00:") : d.port);
            if (files::profile_string("Windows", "device", "", ini) != value) {
                files::WritePrivateProfileString("Windows", "device", value, ini);
            }
        }
    }
}

// ------------------------------------------------------------ records

PrinterInfo2 to_info(sqlite3* db, const PrinterRow& p) {
    // Fills the record from the row plus two live values: the default bit, which comes from
    // win.ini rather than the stored attributes, and cJobs, counted from the jobs table now.
    PrinterInfo2 r;
    r.pServerName = p.server;
    r.pPrinterName = p.name;
    r.pShareName = p.share;
    r.pPortName = p.port;
    r.pDriverName = p.driver;
    r.pComment = p.comment;
    r.pLocation = p.location;
    r.pDevMode = printer_devmode(p);
    r.pSepFile = p.sepfile;
    r.pPrintProcessor = p.processor;
    r.pDatatype = p.datatype;
    r.pParameters = p.parameters;
    r.Attributes = p.attributes & ~PRINTER_ATTRIBUTE_DEFAULT;
    // Case-insensitive, like the printer names in the store.
    if (iequals(p.name, default_printer_name())) r.Attributes |= PRINTER_ATTRIBUTE_DEFAULT;
    r.Priority = p.priority;
    r.DefaultPriority = p.default_priority;
    r.StartTime = p.start_time;
    r.UntilTime = p.until_time;
    r.Status = p.status;
    r.cJobs = job_count(db, p.id);
    r.AveragePPM = 0;
    return r;
}

// JobId fits in 32 bits, since next_job_id hands out ids no larger than 0x7FFFFFFF. Position is
// the row's place, which read_job leaves unset, so the row must come from jobs_of or have place
// set from place_of.
JobInfo1 to_info1(const PrinterRow& p, const JobRow& j) {
    JobInfo1 r;
    r.JobId = static_cast<uint32_t>(j.id);
    r.pPrinterName = p.name;
    r.pMachineName = j.machine;
    r.pUserName = j.owner;
    r.pDocument = j.document;
    r.pDatatype = j.datatype;
    r.pStatus = j.status_text;
    r.Status = j.status;
    r.Priority = j.priority;
    r.Position = j.place;
    r.TotalPages = j.total_pages;
    r.PagesPrinted = j.pages_printed;
    // Submission time converted from milliseconds to a UTC calendar time.
    r.Submitted = platform::core::to_utc(j.submitted_ms);
    return r;
}

// Same id and place rules as to_info1; the devmode is the job's own, empty when the job has none,
// with no fallback to the printer's default.
JobInfo2 to_info2(const PrinterRow& p, const JobRow& j) {
    JobInfo2 r;
    r.JobId = static_cast<uint32_t>(j.id);
    r.pPrinterName = p.name;
    r.pMachineName = j.machine;
    r.pUserName = j.owner;
    r.pDocument = j.document;
    r.pNotifyName = j.notify;
    r.pDatatype = j.datatype;
    r.pPrintProcessor = j.processor;
    r.pParameters = j.parameters;
    r.pDriverName = j.driver;
    r.pDevMode = j.devmode;
    r.pStatus = j.status_text;
    r.Status = j.status;
    r.Priority = j.priority;
    r.Position = j.place;
    r.StartTime = j.start_time;
    r.UntilTime = j.until_time;
    r.TotalPages = j.total_pages;
    r.Size = j.size;
    r.Submitted = platform::core::to_utc(j.submitted_ms);
    // Elapsed time is not tracked and is reported as 0.
    r.Time = 0;
    r.PagesPrinted = j.pages_printed;
    return r;
}

}  // namespace platform::spooler::detail
