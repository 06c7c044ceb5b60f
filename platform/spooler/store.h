// The spooler's store: one SQLite database in the machine folder, shared by
// every process of the machine. Reads run as plain statements; every change
// runs inside a write transaction taken with BEGIN IMMEDIATE, so two
// processes never interleave their changes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler/spooler.h"

namespace platform::spooler::detail {

struct CachedStmt;

// A prepared statement with positional binding (1-based) and column reads.
// Statements of the process's connection are prepared once and kept, by
// their text; each use ends with the statement reset.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return s_ != nullptr; }
    Stmt& bind(int i, std::string_view v);
    Stmt& bind(int i, int64_t v);
    Stmt& bind_blob(int i, const std::vector<uint8_t>& v);
    Stmt& bind_null(int i);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    bool done() { return step() == SQLITE_DONE; }

    std::string text(int col) const;
    int64_t i64(int col) const;
    std::vector<uint8_t> blob(int col) const;
    bool is_null(int col) const;

private:
    sqlite3_stmt* s_ = nullptr;
    CachedStmt* cached_ = nullptr;  // the kept statement in use, or none
};

// The process's connection to the store of the current machine folder,
// opened (and created with its schema and standard contents) on first use.
// Holding a Lock keeps the connection to this thread. nullptr when the store
// cannot be opened.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    sqlite3* db() const { return db_; }

private:
    std::unique_lock<std::recursive_mutex> guard_;
    sqlite3* db_ = nullptr;
};

// A write transaction (BEGIN IMMEDIATE, retried while another process holds
// the write lock). Rolled back unless commit() is called.
class WriteTx {
public:
    explicit WriteTx(sqlite3* db);
    ~WriteTx();
    WriteTx(const WriteTx&) = delete;
    WriteTx& operator=(const WriteTx&) = delete;
    bool begun() const { return begun_; }
    bool commit();

private:
    sqlite3* db_;
    bool begun_ = false;
    bool done_ = false;
};

void exec(sqlite3* db, const char* sql);

// ------------------------------------------------------------ rows

struct PrinterRow {
    int64_t id = 0;
    std::string name, server, share, port, driver, comment, location, sepfile, processor, datatype,
        parameters;
    uint32_t attributes = 0, priority = 0, default_priority = 0, start_time = 0, until_time = 0,
             status = 0;
    std::optional<DevMode> devmode;
    bool connection = false;
};

struct JobRow {
    int64_t id = 0;
    int64_t printer_id = 0;
    // The queue's order: by `position`, then by id. Positions need not be
    // consecutive (a job leaving the queue moves no other job); `place` is
    // the job's place in the queue counted from 1, as the records give it,
    // set by jobs_of and place_of.
    uint32_t position = 0;
    uint32_t place = 0;
    std::string document, owner, machine, notify, datatype, processor, parameters, driver, status_text;
    std::optional<DevMode> devmode;
    uint32_t status = 0, priority = 0, start_time = 0, until_time = 0, total_pages = 0,
             pages_printed = 0, size = 0;
    int64_t submitted_ms = 0;
    std::string spool_file;  // Windows path
    std::string output_file;
};

std::optional<PrinterRow> printer_by_name(sqlite3* db, std::string_view name);
std::optional<PrinterRow> printer_by_id(sqlite3* db, int64_t id);
std::vector<PrinterRow> all_printers(sqlite3* db);
std::optional<JobRow> job_by_id(sqlite3* db, int64_t printer_id, int64_t job_id);
std::vector<JobRow> jobs_of(sqlite3* db, int64_t printer_id);  // queue order
uint32_t job_count(sqlite3* db, int64_t printer_id);
// The job's place in its printer's queue, counted from 1.
uint32_t place_of(sqlite3* db, const JobRow& j);
// The position of a job added at the end of the printer's queue.
uint32_t end_position(sqlite3* db, int64_t printer_id);

// Canonical names from the tables ("lpt1:" -> "LPT1:"); nullopt when unknown.
std::optional<std::string> canonical_port(sqlite3* db, std::string_view name);
std::optional<std::string> canonical_driver(sqlite3* db, std::string_view name);
std::optional<std::string> canonical_processor(sqlite3* db, std::string_view name);
std::optional<std::string> canonical_datatype(sqlite3* db, std::string_view processor, std::string_view name);

// Writes a printer row (insert when id is 0; the new id is stored back).
bool save_printer(sqlite3* db, PrinterRow& p);
bool save_job(sqlite3* db, JobRow& j);

// Removes a job: its row, its page table, its writer, its claim, its filing record and its spool
// file (the jobs after it move up a place, their positions unchanged). Inside a write transaction the spool
// file is deleted when the transaction commits, and kept when it does not.
void remove_job(sqlite3* db, const JobRow& j);

// Prints what can be printed on a printer whose queue is not held: each
// complete job that is not paused leaves the queue (or, with the
// keep-printed-jobs attribute, stays marked printed).
void process_queue(sqlite3* db, int64_t printer_id);

// Rewrites win.ini's "PrinterPorts" section from the printers and keeps the
// "Windows" "device" entry pointing at an existing printer.
void sync_profile(sqlite3* db);

// The next job id (unique and increasing for the machine).
int64_t next_job_id(sqlite3* db);

// The printer's default device mode as stored, or a fresh default.
DevMode printer_devmode(const PrinterRow& p);

// ------------------------------------------------------------ helpers

// UTF-8 to UTF-16 code units (invalid bytes become U+FFFD).
std::u16string utf16(std::string_view s);
// A reader of a spool file takes the first bytes 'E', 'M', 'F' in a row for
// the first page's EMF header, so no text of the leading part may spell
// them: every unit whose little-endian bytes would give the middle 'M' of
// such a run (U+4D45 before a unit ending in 0x46, U+464D after a unit
// starting with 0x45) becomes U+FFFD.
void clear_emf_letters(std::u16string& units);
// True when the bytes hold 'E', 'M', 'F' in a row.
bool holds_emf_letters(const std::vector<uint8_t>& bytes);

std::string lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
// True when this process may change the machine (administer printers).
bool is_admin();
// The name of the default printer from win.ini ("" when none).
std::string default_printer_name();
// The registry key of a printer under HKLM.
std::string printer_key(std::string_view name);
inline constexpr const char* kPrintersKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
// The Win32 (32-bit ANSI) sizes of records, for the two-call reads.
uint32_t record_size(const PrinterInfo2& p);
uint32_t record_size(const JobInfo1& j);
uint32_t record_size(const JobInfo2& j);

PrinterInfo2 to_info(sqlite3* db, const PrinterRow& p);
JobInfo1 to_info1(const PrinterRow& p, const JobRow& j);
JobInfo2 to_info2(const PrinterRow& p, const JobRow& j);

// The per-process state of an open printer handle (the store lock must be
// held while it is used).
struct HandleState {
    int64_t printer_id = 0;
    uint32_t access = 0;
    bool deleted = false;
    std::string datatype;  // PRINTER_DEFAULTS data type ("" = the printer's)
    std::optional<DevMode> devmode;
    // A document started with StartDocPrinter.
    int64_t doc_job = 0;
    int doc_fd = -1;
    uint64_t doc_size = 0;
};
HandleState* find_handle(PrinterHandle h);
// True when the handle's process may control the job (pause, cancel, set
// its record): the job's owner, an administrator of the machine, or a
// handle opened to administer the printer.
bool may_control_job(const HandleState& h, const JobRow& j);

// The open handle and its printer; sets the last error when unusable (a
// handle whose printer is gone is marked deleted).
struct Opened {
    HandleState* h = nullptr;
    std::optional<PrinterRow> printer;
};
Opened opened(sqlite3* db, PrinterHandle hPrinter);

// What a new job is made of.
struct NewJob {
    std::string document, owner, machine, notify, datatype, output_file;
    std::optional<DevMode> devmode;  // nullopt = the printer's
};
// Creates a job in the printer's queue with the spooling status and an
// empty spool file, opened for writing (its descriptor in `fd`). nullopt
// with the reason in `error`.
std::optional<JobRow> create_job(sqlite3* db, const PrinterRow& p, const NewJob& request, int& fd, uint32_t& error);

// Records the calling process as the writer of a new job; forget_writer
// drops that record once the job is written or removed.
void record_writer(sqlite3* db, int64_t job_id);
void forget_writer(sqlite3* db, int64_t job_id);
// Removes the printer's jobs whose writer ended before finishing them, each
// with a warning in the event log. Inside a write transaction the removal
// is part of it; otherwise it takes one of its own, only when a job is to go.
void remove_abandoned_jobs(sqlite3* db, int64_t printer_id);
// Clears the marks of a job restarted by the calling process, unless that
// process holds the job's claim (its own restart while working on it); and
// the marks of every job of a printer that is resumed.
void job_restarted(sqlite3* db, int64_t job_id);
void printer_resumed(sqlite3* db, int64_t printer_id);

// Sets the thread's last error and returns false (for `return fail(x);`).
bool fail(uint32_t code);
bool succeed();
uint32_t last_error();
// Closes this process's connection (the next Lock opens it again).
void close_connection();

}  // namespace platform::spooler::detail
