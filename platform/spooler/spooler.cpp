// The spooler calls: printers, jobs, the default printer.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/spooler/changes.h"
#include "platform/spooler/spooler.h"
#include "platform/spooler/store.h"

namespace platform::spooler {

using namespace detail;
namespace reg = platform::registry;

// ------------------------------------------------------------ last error

uint32_t GetLastError() { return detail::last_error(); }
// 0 goes through succeed() and any other code through fail(), so both paths keep the store's
// last-error state in step.
void SetLastError(uint32_t code) {
    if (code == 0) {
        detail::succeed();
    } else {
        detail::fail(code);
    }
}

// ------------------------------------------------------------ handles

namespace {

// A process-wide table from handle to per-handle state. The uses in this file hold a Lock while
// touching it.
std::map<PrinterHandle, HandleState>& handles() {
    static std::map<PrinterHandle, HandleState> h;
    return h;
}
// Grows by one per handle and never reuses a value. Starting above 0 keeps 0 free as the "no
// handle" value that failing calls return.
PrinterHandle g_next_handle = 0x2000;

// Access bits that only an administrator of the machine gets.
constexpr uint32_t kAdminBits = PRINTER_ACCESS_ADMINISTER | 0x10000 /*DELETE*/ | 0x40000 /*WRITE_DAC*/ |
                                0x80000 /*WRITE_OWNER*/;

// "\\THISCOMPUTER\name" names the local printer "name".
std::string local_name(std::string_view name) {
    if (name.size() > 2 && name[0] == '\\' && name[1] == '\\') {
        auto slash = name.find('\\', 2);
        if (slash != std::string_view::npos &&
            iequals(name.substr(2, slash - 2), platform::core::computer_name())) {
            return std::string(name.substr(slash + 1));
        }
    }
    return std::string(name);
}

// Allows 1 to 220 characters with no backslash, comma or quote. A backslash would clash with the
// \\server\share form, and a comma with the device value that write_default writes.
bool valid_printer_name(std::string_view name) {
    if (name.empty() || name.size() > 220) return false;
    return name.find_first_of("\\,\"") == std::string_view::npos;
}

// True for an empty server or for the computer name, with or without a leading "\\", compared
// ignoring case.
bool local_server(std::string_view server) {
    if (server.empty()) return true;
    std::string_view s = server;
    if (s.size() > 2 && s[0] == '\\' && s[1] == '\\') s.remove_prefix(2);
    return iequals(s, platform::core::computer_name());
}

PrinterHandle new_handle(int64_t printer_id, uint32_t access) {
    PrinterHandle h = g_next_handle++;
    HandleState s;
    s.printer_id = printer_id;
    s.access = access;
    handles()[h] = s;
    return h;
}

// Writes "name,winspool,port" to the device key of the [Windows] section, using "Ne00:" when the
// printer has no port.
void write_default(const PrinterRow& p) {
    std::string value = p.name + ",winspool," + (p.port.empty() ? std::string("Ne00:") : p.port);
    platform::files::WritePrivateProfileString("Windows", "device", value, platform::files::win_ini_path());
}

// Copies the values of one registry key to another (a renamed printer keeps
// its settings, its spool folder above all).
void copy_key_values(const std::string& from, const std::string& to) {
    std::vector<std::string> names;
    if (reg::enum_values(reg::Hive::LocalMachine, from, names) != reg::ERROR_SUCCESS) return;
    reg::create_key(reg::Hive::LocalMachine, to);
    for (const auto& n : names) {
        reg::Value v;
        if (reg::query_value(reg::Hive::LocalMachine, from, n, v) == reg::ERROR_SUCCESS) {
            reg::set_value(reg::Hive::LocalMachine, to, n, v);
        }
    }
}

// The window hooks have a lock of their own: a program installs them before
// it touches the store (even while its statics are being made).
std::mutex g_hooks_mutex;

PropertiesHook& properties_hook() {
    static PropertiesHook h;
    return h;
}

AddPrinterWizardHook& wizard_hook() {
    static AddPrinterWizardHook h;
    return h;
}

}  // namespace

namespace detail {
// The pointer stays valid until that entry is erased, because std::map does not move its elements
// on insertion.
HandleState* find_handle(PrinterHandle h) {
    auto it = handles().find(h);
    return it == handles().end() ? nullptr : &it->second;
}

// Callers test only o.printer. It is empty when the store is missing, the handle is unknown, or
// the printer is gone. Once a printer is found gone the handle is marked deleted, so every later
// call on it fails with ERROR_PRINTER_DELETED without a lookup.
Opened opened(sqlite3* db, PrinterHandle hPrinter) {
    Opened o;
    if (!db) {
        fail(RPC_S_SERVER_UNAVAILABLE);
        return o;
    }
    o.h = find_handle(hPrinter);
    if (!o.h) {
        fail(ERROR_INVALID_HANDLE);
        return o;
    }
    if (!o.h->deleted) o.printer = printer_by_id(db, o.h->printer_id);
    if (!o.printer) {
        o.h->deleted = true;
        fail(ERROR_PRINTER_DELETED);
    }
    return o;
}
}  // namespace detail

// ------------------------------------------------------------ open, close

bool OpenPrinter(std::string_view pPrinterName, PrinterHandle* phPrinter, const PrinterDefaults* pDefault) {
    // Zeroed first so that every failure leaves the caller with handle 0.
    if (phPrinter) *phPrinter = 0;
    Lock lock;
    if (!lock.db()) return fail(RPC_S_SERVER_UNAVAILABLE);
    if (!phPrinter) return fail(ERROR_INVALID_PARAMETER);
    std::string name = local_name(pPrinterName);
    if (name.empty()) return fail(ERROR_INVALID_PRINTER_NAME);
    auto p = printer_by_name(lock.db(), name);
    if (!p) return fail(ERROR_INVALID_PRINTER_NAME);
    // No defaults, or a DesiredAccess of 0, means PRINTER_ACCESS_USE.
    uint32_t access = pDefault && pDefault->DesiredAccess ? pDefault->DesiredAccess : PRINTER_ACCESS_USE;
    if ((access & kAdminBits) && !is_admin()) return fail(ERROR_ACCESS_DENIED);
    std::string datatype;
    if (pDefault && !pDefault->pDatatype.empty()) {
        // A requested datatype must belong to the printer's processor. The handle keeps the
        // canonical spelling; an empty string means none was requested.
        auto dt = canonical_datatype(lock.db(), p->processor, pDefault->pDatatype);
        if (!dt) return fail(ERROR_INVALID_DATATYPE);
        datatype = *dt;
    }
    *phPrinter = new_handle(p->id, access);
    // Cannot be null: the entry was inserted by new_handle just above.
    auto* h = find_handle(*phPrinter);
    h->datatype = datatype;
    if (pDefault) h->devmode = pDefault->pDevMode;
    return succeed();
}

bool ClosePrinter(PrinterHandle hPrinter) {
    Lock lock;
    auto* h = find_handle(hPrinter);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    // A document left open is abandoned with its job.
    if (h->doc_job != 0) AbortPrinter(hPrinter);
    // Erasing invalidates any HandleState pointer still held for this handle.
    handles().erase(hPrinter);
    return succeed();
}

// ------------------------------------------------------------ printers

bool GetPrinter(PrinterHandle hPrinter, uint32_t Level, PrinterInfo2* pPrinter, uint32_t cbBuf,
                uint32_t* pcbNeeded) {
    Lock lock;
    auto o = opened(lock.db(), hPrinter);
    if (!o.printer) return false;
    if (Level != 2) return fail(ERROR_INVALID_LEVEL);
    remove_abandoned_jobs(lock.db(), o.printer->id);
    PrinterInfo2 info = to_info(lock.db(), *o.printer);
    uint32_t need = record_size(info);
    if (pcbNeeded) *pcbNeeded = need;
    if (cbBuf < need || !pPrinter) return fail(ERROR_INSUFFICIENT_BUFFER);
    *pPrinter = std::move(info);
    return succeed();
}

namespace {

// A printer command at level 0 (inside a write transaction).
bool printer_command(sqlite3* db, PrinterRow& p, uint32_t command, uint32_t status) {
    switch (command) {
        case PRINTER_CONTROL_PAUSE:
            p.status |= PRINTER_STATUS_PAUSED;
            break;
        case PRINTER_CONTROL_RESUME:
            if (p.status & PRINTER_STATUS_PAUSED) printer_resumed(db, p.id);
            p.status &= ~PRINTER_STATUS_PAUSED;
            break;
        case PRINTER_CONTROL_PURGE:
            for (const auto& j : jobs_of(db, p.id)) remove_job(db, j);
            break;
        case PRINTER_CONTROL_SET_STATUS:
            // The paused state belongs to the queue, not to the device status.
            p.status = status | (p.status & PRINTER_STATUS_PAUSED);
            break;
        default:
            return fail(ERROR_INVALID_PRINTER_COMMAND);
    }
    return save_printer(db, p) || fail(ERROR_WRITE_FAULT);
}

// Applies a level-2 record to the printer (inside a write transaction).
bool apply_level2(sqlite3* db, PrinterRow& p, const PrinterInfo2& r) {
    PrinterRow n = p;
    std::string new_name = local_name(r.pPrinterName.empty() ? p.name : r.pPrinterName);
    if (!p.connection) {
        if (!valid_printer_name(new_name)) return fail(ERROR_INVALID_PRINTER_NAME);
        if (new_name != p.name) {
            auto other = printer_by_name(db, new_name);
            if (other && other->id != p.id) return fail(ERROR_PRINTER_ALREADY_EXISTS);
        }
        n.name = new_name;
        auto port = canonical_port(db, r.pPortName);
        if (!port) return fail(ERROR_UNKNOWN_PORT);
        n.port = *port;
    }
    auto driver = canonical_driver(db, r.pDriverName);
    if (!driver && !(p.connection && r.pDriverName == p.driver)) return fail(ERROR_UNKNOWN_PRINTER_DRIVER);
    n.driver = driver ? *driver : p.driver;
    auto processor = canonical_processor(db, r.pPrintProcessor);
    if (!processor) return fail(ERROR_UNKNOWN_PRINTPROCESSOR);
    n.processor = *processor;
    auto datatype = canonical_datatype(db, n.processor, r.pDatatype.empty() ? kDatatypeRaw : r.pDatatype);
    if (!datatype) return fail(ERROR_INVALID_DATATYPE);
    n.datatype = *datatype;
    // A priority of 0 means DEF_PRIORITY. Start and until times of 1440 or more are refused.
    uint32_t priority = r.Priority == 0 ? DEF_PRIORITY : r.Priority;
    uint32_t default_priority = r.DefaultPriority;
    if (priority > MAX_PRIORITY || default_priority > MAX_PRIORITY) return fail(ERROR_INVALID_PRIORITY);
    if (r.StartTime >= 1440 || r.UntilTime >= 1440) return fail(ERROR_INVALID_PARAMETER);
    n.priority = priority;
    n.default_priority = default_priority;
    n.share = r.pShareName;
    n.comment = r.pComment;
    n.location = r.pLocation;
    n.sepfile = r.pSepFile;
    n.parameters = r.pParameters;
    n.start_time = r.StartTime;
    n.until_time = r.UntilTime;
    // The default, local and network bits from the caller are dropped. The local or network bit is
    // then set by whether the printer is a connection.
    n.attributes = r.Attributes & ~(PRINTER_ATTRIBUTE_DEFAULT | PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_NETWORK);
    n.attributes |= p.connection ? PRINTER_ATTRIBUTE_NETWORK : PRINTER_ATTRIBUTE_LOCAL;
    if (r.pDevMode) n.devmode = r.pDevMode;

    // Read before saving, while the default still names the old printer, so a renamed default
    // printer has its default rewritten with the new name and port.
    bool was_default = iequals(p.name, default_printer_name());
    if (!save_printer(db, n)) return fail(ERROR_WRITE_FAULT);
    if (n.name != p.name && !p.connection) {
        // A rename that changes only letter case leaves the registry key in place. Otherwise the
        // values move to the new key and the old tree is deleted.
        if (!iequals(n.name, p.name)) {
            copy_key_values(printer_key(p.name), printer_key(n.name));
            reg::delete_tree(reg::Hive::LocalMachine, printer_key(p.name));
        }
    }
    if (was_default || (r.Attributes & PRINTER_ATTRIBUTE_DEFAULT)) write_default(n);
    p = n;
    return true;
}

}  // namespace

// Needs PRINTER_ACCESS_ADMINISTER on the handle. Level 2 may also carry a command, applied after
// the record. The printer is re-read inside the transaction, and process_queue and sync_profile
// run before the commit.
bool SetPrinter(PrinterHandle hPrinter, uint32_t Level, const PrinterInfo2* pPrinter, uint32_t Command,
                uint32_t Status) {
    Lock lock;
    auto o = opened(lock.db(), hPrinter);
    if (!o.printer) return false;
    if (!(o.h->access & PRINTER_ACCESS_ADMINISTER)) return fail(ERROR_ACCESS_DENIED);
    if (Level != 0 && Level != 2) return fail(ERROR_INVALID_LEVEL);
    if (Level == 0 && Command == 0) return fail(ERROR_INVALID_PRINTER_COMMAND);
    if (Level == 2 && !pPrinter) return fail(ERROR_INVALID_PARAMETER);
    WriteTx tx(lock.db());
    if (!tx.begun()) return fail(ERROR_BUSY);
    auto p = printer_by_id(lock.db(), o.h->printer_id);
    if (!p) return fail(ERROR_PRINTER_DELETED);
    if (Level == 2 && !apply_level2(lock.db(), *p, *pPrinter)) return false;
    if (Command != 0 && !printer_command(lock.db(), *p, Command, Status)) return false;
    process_queue(lock.db(), p->id);
    sync_profile(lock.db());
    if (!tx.commit()) return fail(ERROR_WRITE_FAULT);
    return succeed();
}

// PRINTER_ENUM_DEFAULT overrides the other flags and returns at most the default printer.
// PRINTER_ENUM_NAME with another server fails; otherwise it implies local printers. With two local
// printers and one connection, PRINTER_ENUM_LOCAL returns 2 records.
bool EnumPrinters(uint32_t Flags, std::string_view Name, uint32_t Level, std::vector<PrinterInfo2>* pPrinterEnum,
                  uint32_t cbBuf, uint32_t* pcbNeeded, uint32_t* pcReturned) {
    if (pcReturned) *pcReturned = 0;
    if (pcbNeeded) *pcbNeeded = 0;
    Lock lock;
    if (!lock.db()) return fail(RPC_S_SERVER_UNAVAILABLE);
    if (Level != 2) return fail(ERROR_INVALID_LEVEL);
    bool local = Flags & PRINTER_ENUM_LOCAL;
    bool connections = Flags & PRINTER_ENUM_CONNECTIONS;
    if (Flags & PRINTER_ENUM_NAME) {
        if (!local_server(Name)) return fail(ERROR_INVALID_NAME);
        local = true;
    }
    std::vector<PrinterInfo2> out;
    if (Flags & PRINTER_ENUM_DEFAULT) {
        auto p = printer_by_name(lock.db(), default_printer_name());
        if (p) out.push_back(to_info(lock.db(), *p));
    } else {
        for (const auto& p : all_printers(lock.db())) {
            if ((p.connection && connections) || (!p.connection && local)) out.push_back(to_info(lock.db(), p));
        }
    }
    uint32_t need = 0;
    for (const auto& r : out) need += record_size(r);
    if (pcbNeeded) *pcbNeeded = need;
    // Finding nothing succeeds even without a buffer, with a size of 0.
    if (cbBuf < need || (!pPrinterEnum && need > 0)) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (pcReturned) *pcReturned = static_cast<uint32_t>(out.size());
    if (pPrinterEnum) *pPrinterEnum = std::move(out);
    return succeed();
}

// ------------------------------------------------------------ jobs

namespace {

// The records an enumeration made only to tell the size it needs, kept for
// the call with a buffer that follows on the same handle: while the
// spooler's change number stays, the queue is the one they were made of,
// and that call takes them instead of reading the queue again.
template <typename Info>
struct KeptRecords {
    PrinterHandle handle = 0;
    uint32_t first = 0, count = 0;
    // -1 never matches, because enum_jobs reuses kept records only when the current change number
    // is 0 or more.
    int64_t change = -1;
    std::vector<Info> records;
};
template <typename Info>
KeptRecords<Info>& kept_records() {
    static KeptRecords<Info> kept;  // guarded by the store's lock
    return kept;
}

// FirstJob is a zero-based index into the queue and NoJobs the most records to return. A size-only
// call with cbBuf 0 keeps its records. A second call with the same handle, FirstJob and NoJobs,
// made while the change number is unchanged, returns exactly those records.
template <typename Info, typename Convert>
bool enum_jobs(PrinterHandle hPrinter, uint32_t FirstJob, uint32_t NoJobs, std::vector<Info>* pJob, uint32_t cbBuf,
               uint32_t* pcbNeeded, uint32_t* pcReturned, Convert convert) {
    if (pcReturned) *pcReturned = 0;
    if (pcbNeeded) *pcbNeeded = 0;
    Lock lock;
    auto o = opened(lock.db(), hPrinter);
    if (!o.printer) return false;
    remove_abandoned_jobs(lock.db(), o.printer->id);
    // Read before the queue: a change made after this shows in the number
    // the next call reads.
    const int64_t change = change_number();
    KeptRecords<Info>& kept = kept_records<Info>();
    std::vector<Info> out;
    if (change >= 0 && kept.change == change && kept.handle == hPrinter && kept.first == FirstJob &&
        kept.count == NoJobs) {
        out = std::move(kept.records);
    } else {
        auto jobs = jobs_of(lock.db(), o.printer->id);
        for (size_t i = FirstJob; i < jobs.size() && out.size() < NoJobs; ++i)
            out.push_back(convert(*o.printer, jobs[i]));
    }
    // Cleared on every path, so kept records serve at most one later call.
    kept = KeptRecords<Info>{};
    uint32_t need = 0;
    for (const auto& r : out) need += record_size(r);
    if (pcbNeeded) *pcbNeeded = need;
    if (cbBuf < need || (!pJob && need > 0)) {
        kept = KeptRecords<Info>{hPrinter, FirstJob, NoJobs, change, std::move(out)};
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (pcReturned) *pcReturned = static_cast<uint32_t>(out.size());
    if (pJob) *pJob = std::move(out);
    return succeed();
}

template <typename Info, typename Convert>
bool get_job(PrinterHandle hPrinter, uint32_t JobId, Info* pJob, uint32_t cbBuf, uint32_t* pcbNeeded,
             Convert convert) {
    Lock lock;
    auto o = opened(lock.db(), hPrinter);
    if (!o.printer) return false;
    // The job must belong to this handle's printer; otherwise the call fails with
    // ERROR_INVALID_PARAMETER. Its place is recomputed on every call.
    auto j = job_by_id(lock.db(), o.printer->id, JobId);
    if (!j) return fail(ERROR_INVALID_PARAMETER);
    j->place = place_of(lock.db(), *j);
    Info info = convert(*o.printer, *j);
    uint32_t need = record_size(info);
    if (pcbNeeded) *pcbNeeded = need;
    if (cbBuf < need || !pJob) return fail(ERROR_INSUFFICIENT_BUFFER);
    *pJob = std::move(info);
    return succeed();
}

}  // namespace

bool EnumJobs(PrinterHandle hPrinter, uint32_t FirstJob, uint32_t NoJobs, uint32_t Level,
              std::vector<JobInfo1>* pJob, uint32_t cbBuf, uint32_t* pcbNeeded, uint32_t* pcReturned) {
    // Each overload accepts only the level that matches its record type.
    if (Level != 1) {
        if (pcReturned) *pcReturned = 0;
        return fail(ERROR_INVALID_LEVEL);
    }
    return enum_jobs(hPrinter, FirstJob, NoJobs, pJob, cbBuf, pcbNeeded, pcReturned, to_info1);
}

bool EnumJobs(PrinterHandle hPrinter, uint32_t FirstJob, uint32_t NoJobs, uint32_t Level,
              std::vector<JobInfo2>* pJob, uint32_t cbBuf, uint32_t* pcbNeeded, uint32_t* pcReturned) {
    if (Level != 2) {
        if (pcReturned) *pcReturned = 0;
        return fail(ERROR_INVALID_LEVEL);
    }
    return enum_jobs(hPrinter, FirstJob, NoJobs, pJob, cbBuf, pcbNeeded, pcReturned, to_info2);
}

bool GetJob(PrinterHandle hPrinter, uint32_t JobId, uint32_t Level, JobInfo1* pJob, uint32_t cbBuf,
            uint32_t* pcbNeeded) {
    if (Level != 1) return fail(ERROR_INVALID_LEVEL);
    return get_job(hPrinter, JobId, pJob, cbBuf, pcbNeeded, to_info1);
}

bool GetJob(PrinterHandle hPrinter, uint32_t JobId, uint32_t Level, JobInfo2* pJob, uint32_t cbBuf,
            uint32_t* pcbNeeded) {
    if (Level != 2) return fail(ERROR_INVALID_LEVEL);
    return get_job(hPrinter, JobId, pJob, cbBuf, pcbNeeded, to_info2);
}

namespace {

// Moves a job to `place` (1-based, already checked); the other jobs keep
// their order. The queue's positions become its places.
void move_job(sqlite3* db, JobRow& j, uint32_t place) {
    if (place == place_of(db, j)) return;
    std::vector<int64_t> order;
    {
        Stmt s(db, "SELECT id FROM jobs WHERE printer_id = ? AND id != ? ORDER BY position, id");
        s.bind(1, j.printer_id).bind(2, j.id);
        while (s.step() == SQLITE_ROW) order.push_back(s.i64(0));
    }
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(place - 1, order.size())), j.id);
    for (size_t i = 0; i < order.size(); ++i) {
        Stmt(db, "UPDATE jobs SET position = ?1 WHERE id = ?2 AND position != ?1")
            .bind(1, static_cast<int64_t>(i + 1))
            .bind(2, order[i])
            .done();
    }
    j.position = place;
}

bool job_command(sqlite3* db, JobRow& j, uint32_t command) {
    switch (command) {
        case JOB_CONTROL_PAUSE:
            j.status |= JOB_STATUS_PAUSED;
            return save_job(db, j) || fail(ERROR_WRITE_FAULT);
        case JOB_CONTROL_RESUME:
            j.status &= ~JOB_STATUS_PAUSED;
            return save_job(db, j) || fail(ERROR_WRITE_FAULT);
        case JOB_CONTROL_RESTART:
            // Restart clears the finished and error states, sets RESTART and resets the printed
            // page count. Cancel and delete both remove the job.
            j.status &= ~(JOB_STATUS_PRINTED | JOB_STATUS_ERROR | JOB_STATUS_PRINTING | JOB_STATUS_DELETED |
                          JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION);
            j.status |= JOB_STATUS_RESTART;
            j.pages_printed = 0;
            job_restarted(db, j.id);
            return save_job(db, j) || fail(ERROR_WRITE_FAULT);
        case JOB_CONTROL_CANCEL:
        case JOB_CONTROL_DELETE:
            remove_job(db, j);
            return true;
        default:
            return fail(ERROR_INVALID_PARAMETER);
    }
}

}  // namespace

// Level 1 checks position, priority and datatype before anything changes. A position must lie
// between 1 and the job count unless unspecified, and a priority of 0 keeps the current one.
// pStatus is always copied, so an empty one clears the status text. A command, if given, runs
// after the field changes.
bool SetJob(PrinterHandle hPrinter, uint32_t JobId, uint32_t Level, const JobInfo1* pJob, uint32_t Command) {
    Lock lock;
    auto o = opened(lock.db(), hPrinter);
    if (!o.printer) return false;
    if (Level != 0 && Level != 1) return fail(ERROR_INVALID_LEVEL);
    if (Level == 1 && !pJob) return fail(ERROR_INVALID_PARAMETER);
    if (Level == 0 && Command == 0) return fail(ERROR_INVALID_PARAMETER);
    WriteTx tx(lock.db());
    if (!tx.begun()) return fail(ERROR_BUSY);
    auto j = job_by_id(lock.db(), o.printer->id, JobId);
    if (!j) return fail(ERROR_INVALID_PARAMETER);
    if (!may_control_job(*o.h, *j)) return fail(ERROR_ACCESS_DENIED);

    if (Level == 1) {
        const JobInfo1& r = *pJob;
        uint32_t count = job_count(lock.db(), o.printer->id);
        if (r.Position != JOB_POSITION_UNSPECIFIED && r.Position > count) return fail(ERROR_INVALID_PARAMETER);
        if (r.Priority != 0 && r.Priority > MAX_PRIORITY) return fail(ERROR_INVALID_PRIORITY);
        std::string datatype = j->datatype;
        if (!r.pDatatype.empty()) {
            auto dt = canonical_datatype(lock.db(), j->processor, r.pDatatype);
            if (!dt) return fail(ERROR_INVALID_DATATYPE);
            datatype = *dt;
        }
        if (r.Position != JOB_POSITION_UNSPECIFIED) move_job(lock.db(), *j, r.Position);
        if (r.Priority != 0) j->priority = r.Priority;
        if (!r.pDocument.empty()) j->document = r.pDocument;
        if (!r.pUserName.empty()) j->owner = r.pUserName;
        j->datatype = datatype;
        j->status_text = r.pStatus;
        if (!save_job(lock.db(), *j)) return fail(ERROR_WRITE_FAULT);
    }
    if (Command != 0 && !job_command(lock.db(), *j, Command)) return false;
    process_queue(lock.db(), o.printer->id);
    if (!tx.commit()) return fail(ERROR_WRITE_FAULT);
    return succeed();
}

// ------------------------------------------------------------ add, delete

PrinterHandle AddPrinter(std::string_view pName, uint32_t Level, const PrinterInfo2& pPrinter) {
    Lock lock;
    if (!lock.db()) return fail(RPC_S_SERVER_UNAVAILABLE), 0;
    if (!local_server(pName)) return fail(RPC_S_SERVER_UNAVAILABLE), 0;
    if (Level != 2) return fail(ERROR_INVALID_LEVEL), 0;
    if (!is_admin()) return fail(ERROR_ACCESS_DENIED), 0;
    const PrinterInfo2& r = pPrinter;
    if (!valid_printer_name(r.pPrinterName)) return fail(ERROR_INVALID_PRINTER_NAME), 0;

    WriteTx tx(lock.db());
    if (!tx.begun()) return fail(ERROR_BUSY), 0;
    sqlite3* db = lock.db();
    if (printer_by_name(db, r.pPrinterName)) return fail(ERROR_PRINTER_ALREADY_EXISTS), 0;
    PrinterRow p;
    p.name = r.pPrinterName;
    auto port = canonical_port(db, r.pPortName);
    if (!port) return fail(ERROR_UNKNOWN_PORT), 0;
    auto driver = canonical_driver(db, r.pDriverName);
    if (!driver) return fail(ERROR_UNKNOWN_PRINTER_DRIVER), 0;
    auto processor = canonical_processor(db, r.pPrintProcessor);
    if (!processor) return fail(ERROR_UNKNOWN_PRINTPROCESSOR), 0;
    auto datatype = canonical_datatype(db, *processor, r.pDatatype.empty() ? kDatatypeRaw : r.pDatatype);
    if (!datatype) return fail(ERROR_INVALID_DATATYPE), 0;
    if (r.Priority > MAX_PRIORITY || r.DefaultPriority > MAX_PRIORITY) return fail(ERROR_INVALID_PRIORITY), 0;
    if (r.StartTime >= 1440 || r.UntilTime >= 1440) return fail(ERROR_INVALID_PARAMETER), 0;
    p.port = *port;
    p.driver = *driver;
    p.processor = *processor;
    p.datatype = *datatype;
    p.share = r.pShareName;
    p.comment = r.pComment;
    p.location = r.pLocation;
    p.sepfile = r.pSepFile;
    p.parameters = r.pParameters;
    p.attributes = (r.Attributes & ~(PRINTER_ATTRIBUTE_DEFAULT | PRINTER_ATTRIBUTE_NETWORK)) | PRINTER_ATTRIBUTE_LOCAL;
    p.priority = r.Priority == 0 ? DEF_PRIORITY : r.Priority;
    p.default_priority = r.DefaultPriority;
    p.start_time = r.StartTime;
    p.until_time = r.UntilTime;
    p.status = 0;
    p.devmode = r.pDevMode ? r.pDevMode : std::optional<DevMode>(default_devmode(p.name));
    if (!save_printer(db, p)) return fail(ERROR_WRITE_FAULT), 0;
    reg::create_key(reg::Hive::LocalMachine, printer_key(p.name));
    if (!printer_by_name(db, default_printer_name()) || (r.Attributes & PRINTER_ATTRIBUTE_DEFAULT)) write_default(p);
    sync_profile(db);
    if (!tx.commit()) return fail(ERROR_WRITE_FAULT), 0;
    PrinterHandle h = new_handle(p.id, PRINTER_ALL_ACCESS);
    succeed();
    return h;
}

// Needs the DELETE access bit. Jobs are removed before the printer row, and the registry tree only
// for local printers. The handle is marked deleted after the commit, so later calls on it fail,
// but it still needs ClosePrinter.
bool DeletePrinter(PrinterHandle hPrinter) {
    Lock lock;
    auto o = opened(lock.db(), hPrinter);
    if (!o.printer) return false;
    if (!(o.h->access & 0x10000 /*DELETE*/)) return fail(ERROR_ACCESS_DENIED);
    WriteTx tx(lock.db());
    if (!tx.begun()) return fail(ERROR_BUSY);
    sqlite3* db = lock.db();
    for (const auto& j : jobs_of(db, o.printer->id)) remove_job(db, j);
    Stmt(db, "DELETE FROM printers WHERE id = ?").bind(1, o.printer->id).done();
    if (!o.printer->connection) reg::delete_tree(reg::Hive::LocalMachine, printer_key(o.printer->name));
    sync_profile(db);
    if (!tx.commit()) return fail(ERROR_WRITE_FAULT);
    o.h->deleted = true;
    return succeed();
}

// "\\SRV\Laser" splits into server "\\SRV" and share "Laser". At least 5 characters fit the
// shortest form "\\a\b". The local machine is refused, and a name already connected succeeds
// without change. A connection gets no port and no driver.
bool AddPrinterConnection(std::string_view pName) {
    Lock lock;
    if (!lock.db()) return fail(RPC_S_SERVER_UNAVAILABLE);
    // "\\SERVER\name" on another machine.
    if (pName.size() < 5 || pName[0] != '\\' || pName[1] != '\\') return fail(ERROR_INVALID_PRINTER_NAME);
    auto slash = pName.find('\\', 2);
    if (slash == std::string_view::npos || slash == 2 || slash + 1 >= pName.size())
        return fail(ERROR_INVALID_PRINTER_NAME);
    std::string_view server = pName.substr(0, slash);
    std::string_view share = pName.substr(slash + 1);
    if (local_server(server) || !valid_printer_name(share) || server.find('"') != std::string_view::npos)
        return fail(ERROR_INVALID_PRINTER_NAME);
    WriteTx tx(lock.db());
    if (!tx.begun()) return fail(ERROR_BUSY);
    if (printer_by_name(lock.db(), pName)) return succeed();  // already connected
    PrinterRow p;
    p.name = std::string(pName);
    p.server = std::string(server);
    p.share = std::string(share);
    p.processor = kPrintProcessor;
    p.datatype = kDatatypeRaw;
    p.attributes = PRINTER_ATTRIBUTE_NETWORK;
    p.priority = DEF_PRIORITY;
    p.connection = true;
    p.devmode = default_devmode(share);
    if (!save_printer(lock.db(), p)) return fail(ERROR_WRITE_FAULT);
    sync_profile(lock.db());
    if (!tx.commit()) return fail(ERROR_WRITE_FAULT);
    return succeed();
}

bool DeletePrinterConnection(std::string_view pName) {
    Lock lock;
    if (!lock.db()) return fail(RPC_S_SERVER_UNAVAILABLE);
    WriteTx tx(lock.db());
    if (!tx.begun()) return fail(ERROR_BUSY);
    // The name is looked up as given, without local_name, and only connection rows qualify.
    auto p = printer_by_name(lock.db(), pName);
    if (!p || !p->connection) return fail(ERROR_INVALID_PRINTER_NAME);
    for (const auto& j : jobs_of(lock.db(), p->id)) remove_job(lock.db(), j);
    Stmt(lock.db(), "DELETE FROM printers WHERE id = ?").bind(1, p->id).done();
    sync_profile(lock.db());
    if (!tx.commit()) return fail(ERROR_WRITE_FAULT);
    return succeed();
}

// ------------------------------------------------------------ default printer

bool GetDefaultPrinter(std::string* pszBuffer, uint32_t* pcchBuffer) {
    Lock lock;
    if (!lock.db()) return fail(RPC_S_SERVER_UNAVAILABLE);
    if (!pcchBuffer) return fail(ERROR_INVALID_PARAMETER);
    auto p = printer_by_name(lock.db(), default_printer_name());
    if (!p) return fail(ERROR_FILE_NOT_FOUND);
    // The count includes a terminator, so "Laser" needs 6. A short buffer or a null one reports
    // that count back. With no default printer the call fails with ERROR_FILE_NOT_FOUND.
    uint32_t need = static_cast<uint32_t>(p->name.size() + 1);
    if (*pcchBuffer < need || !pszBuffer) {
        *pcchBuffer = need;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    *pszBuffer = p->name;
    *pcchBuffer = need;
    return succeed();
}

bool SetDefaultPrinter(std::string_view pszPrinter) {
    Lock lock;
    if (!lock.db()) return fail(RPC_S_SERVER_UNAVAILABLE);
    WriteTx tx(lock.db());
    if (!tx.begun()) return fail(ERROR_BUSY);
    std::optional<PrinterRow> p;
    if (pszPrinter.empty()) {
        // No name: keep a default that exists, else take the first printer.
        p = printer_by_name(lock.db(), default_printer_name());
        if (!p) {
            auto all = all_printers(lock.db());
            // The first printer is taken in all_printers order.
            if (!all.empty()) p = all.front();
        }
    } else {
        p = printer_by_name(lock.db(), local_name(pszPrinter));
    }
    if (!p) return fail(ERROR_INVALID_PRINTER_NAME);
    write_default(*p);
    tx.commit();
    return succeed();
}

// ------------------------------------------------------------ properties

void set_printer_properties_hook(PropertiesHook hook) {
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    properties_hook() = std::move(hook);
}

// The printer record is copied under the store lock and the hook under the hook mutex, so neither
// lock is held while the window runs. With no hook set the call succeeds.
bool PrinterProperties(uint32_t hWnd, PrinterHandle hPrinter) {
    PropertiesHook hook;
    PrinterInfo2 info;
    {
        Lock lock;
        auto o = opened(lock.db(), hPrinter);
        if (!o.printer) return false;
        info = to_info(lock.db(), *o.printer);
    }
    {
        std::lock_guard<std::mutex> lock(g_hooks_mutex);
        hook = properties_hook();
    }
    // The window runs without the store lock held: it may call the spooler.
    if (hook && !hook(hWnd, info)) return fail(ERROR_CANCELLED);
    return succeed();
}

void set_add_printer_wizard_hook(AddPrinterWizardHook hook) {
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    wizard_hook() = std::move(hook);
}

// With no hook installed the call succeeds without doing anything.
uint32_t AddPrinterWizard() {
    AddPrinterWizardHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hooks_mutex);
        hook = wizard_hook();
    }
    // The window runs without the store lock held: it adds printers.
    if (hook && !hook()) return fail(ERROR_CANCELLED), ERROR_CANCELLED;
    succeed();
    return ERROR_SUCCESS;
}

// ------------------------------------------------------------ conveniences

std::optional<PrinterInfo2> printer_info(std::string_view printer) {
    Lock lock;
    if (!lock.db()) return std::nullopt;
    auto p = printer_by_name(lock.db(), local_name(printer));
    if (!p) return std::nullopt;
    return to_info(lock.db(), *p);
}

std::vector<JobInfo2> printer_jobs(std::string_view printer) {
    Lock lock;
    std::vector<JobInfo2> out;
    if (!lock.db()) return out;
    auto p = printer_by_name(lock.db(), local_name(printer));
    if (!p) return out;
    // Abandoned jobs are removed before listing, as in GetPrinter and EnumJobs.
    remove_abandoned_jobs(lock.db(), p->id);
    for (const auto& j : jobs_of(lock.db(), p->id)) out.push_back(to_info2(*p, j));
    return out;
}

std::vector<std::string> printer_names() {
    Lock lock;
    std::vector<std::string> out;
    if (!lock.db()) return out;
    for (const auto& p : all_printers(lock.db())) out.push_back(p.name);
    return out;
}

// Opens the store and runs sync_profile in one write transaction. The result is the commit's
// outcome.
bool ensure_store() {
    Lock lock;
    if (!lock.db()) return false;
    WriteTx tx(lock.db());
    if (!tx.begun()) return false;
    sync_profile(lock.db());
    return tx.commit();
}

void close_store() {
    Lock lock;
    // Closes each open handle's document file before dropping every handle, so any handle held
    // afterwards fails with ERROR_INVALID_HANDLE.
    for (auto& [h, s] : handles()) {
        if (s.doc_fd >= 0) ::close(s.doc_fd);
    }
    handles().clear();
    close_connection();
}

}  // namespace platform::spooler
