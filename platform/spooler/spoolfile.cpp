// Writing jobs: the spool folder and file of a job, EMF spool files page by
// page, and raw documents through StartDocPrinter / WritePrinter.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/core/clock.h"
#include "platform/core/core.h"
#include "platform/core/fd_io.h"
#include "platform/gdi/emf_extent.h"
#include "platform/registry/registry.h"
#include "platform/spooler/spooler.h"
#include "platform/spooler/store.h"

namespace platform::spooler {

using namespace detail;
namespace fs = std::filesystem;
namespace reg = platform::registry;

// ------------------------------------------------------------ spool folders

std::string spool_file_name(uint32_t job_id) {
    // The buffer fits the id padded to at least five digits plus ".SPL", so job 42 gives
    // "00042.SPL" and job 123456 gives "123456.SPL", because the width is a minimum and not a cap.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%05u.SPL", job_id);
    return buf;
}

namespace {

// Strips trailing '\' and '/' but stops at three characters, so a drive root such as "C:\" keeps
// its separator, while "D:\spool\\" becomes "D:\spool".
std::string without_trailing_separator(std::string s) {
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

// Gives "" both for a missing value and for a value that is not REG_SZ or REG_EXPAND_SZ, so
// callers treat either case as unset and fall back.
std::string registry_text(const std::string& key, const char* name) {
    auto v = reg::get(reg::Hive::LocalMachine, key, name);
    if (!v || (v->type != reg::REG_SZ && v->type != reg::REG_EXPAND_SZ)) return "";
    return v->text;
}

}  // namespace

// The registry value under kPrintersKey wins, and without it the folder is built from the Windows
// directory; either way the result has no trailing separator.
std::string default_spool_directory() {
    std::string folder = registry_text(kPrintersKey, "DefaultSpoolDirectory");
    if (folder.empty()) folder = platform::core::windows_directory() + "\\System32\\spool\\PRINTERS";
    return without_trailing_separator(folder);
}

std::string printer_spool_directory(std::string_view printer) {
    std::string folder;
    // Only a non-empty name without a backslash is looked up under its own printer key; an empty
    // name, or one with '\' in it, goes straight to the default folder.
    if (!printer.empty() && printer.find('\\') == std::string_view::npos) {
        folder = registry_text(printer_key(printer), "SpoolDirectory");
    }
    if (folder.empty()) return default_spool_directory();
    return without_trailing_separator(folder);
}

std::string job_spool_file(std::string_view printer, uint32_t job_id) {
    // The lock is held for the whole lookup; the result is "" when the store is unavailable, the
    // printer is unknown or the job does not belong to that printer.
    Lock lock;
    if (!lock.db()) return "";
    auto p = printer_by_name(lock.db(), printer);
    if (!p) return "";
    auto j = job_by_id(lock.db(), p->id, job_id);
    return j ? j->spool_file : "";
}

std::vector<SpoolPage> job_pages(std::string_view printer, uint32_t job_id) {
    Lock lock;
    std::vector<SpoolPage> out;
    if (!lock.db()) return out;
    auto p = printer_by_name(lock.db(), printer);
    // The query below filters only on job_id, so this check keeps pages of a job that sits on
    // another printer from being returned.
    if (!p || !job_by_id(lock.db(), p->id, job_id)) return out;
    // Rows come in page order; each offset points at the EMF bytes themselves, just past the
    // page's 8-byte data record head written by add_page.
    Stmt s(lock.db(), "SELECT offset, size FROM job_pages WHERE job_id = ? ORDER BY page");
    s.bind(1, int64_t{job_id});
    while (s.step() == SQLITE_ROW) {
        out.push_back(SpoolPage{static_cast<uint64_t>(s.i64(0)), static_cast<uint32_t>(s.i64(1))});
    }
    return out;
}

// ------------------------------------------------------------ new jobs

namespace detail {

// On success the caller owns fd, which is open for writing on a new spool file, and must commit
// its transaction for the row to last; on failure fd is -1 and error holds the code.
std::optional<JobRow> create_job(sqlite3* db, const PrinterRow& p, const NewJob& request, int& fd, uint32_t& error) {
    fd = -1;
    JobRow j;
    j.printer_id = p.id;
    // The id is taken before the file name is built, because spool_file_name derives the name from
    // it.
    j.id = next_job_id(db);
    j.position = end_position(db, p.id);
    j.document = request.document;
    // Empty request fields fall back: owner to the current user, machine to "\\" plus the computer
    // name, and notify to the resolved owner.
    j.owner = request.owner.empty() ? platform::core::user_name() : request.owner;
    j.machine = request.machine.empty() ? "\\\\" + platform::core::computer_name() : request.machine;
    j.notify = request.notify.empty() ? j.owner : request.notify;
    j.processor = p.processor;
    j.driver = p.driver;
    j.parameters = p.parameters;
    j.devmode = request.devmode ? request.devmode : std::optional<DevMode>(printer_devmode(p));
    j.status = JOB_STATUS_SPOOLING;
    // A default_priority of 0 counts as unset and becomes DEF_PRIORITY.
    j.priority = p.default_priority == 0 ? DEF_PRIORITY : p.default_priority;
    j.start_time = p.start_time;
    j.until_time = p.until_time;
    j.submitted_ms = platform::core::now_unix_ms();
    j.output_file = request.output_file;
    std::string datatype = request.datatype.empty() ? p.datatype : request.datatype;
    // The datatype, taken from the request or else the printer, is checked against the printer's
    // processor before any file is touched, so a bad datatype leaves no file behind.
    auto dt = canonical_datatype(db, p.processor, datatype);
    if (!dt) {
        error = ERROR_INVALID_DATATYPE;
        return std::nullopt;
    }
    j.datatype = *dt;

    // Printers that are connections get the default folder, because an empty name makes
    // printer_spool_directory fall back.
    std::string folder = printer_spool_directory(p.connection ? std::string_view() : std::string_view(p.name));
    fs::path host_folder = platform::core::to_host_path(folder);
    std::error_code ec;
    // A failure here is ignored and surfaces at open below.
    fs::create_directories(host_folder, ec);
    j.spool_file = folder + "\\" + spool_file_name(static_cast<uint32_t>(j.id));
    fs::path host_file = platform::core::to_host_path(j.spool_file);
    // A file left behind by a job of an earlier store is not ours to keep.
    fs::remove(host_file, ec);
    // O_EXCL makes open fail rather than share a file that appeared after the remove; O_CLOEXEC
    // keeps the descriptor out of child processes.
    fd = ::open(host_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // EACCES maps to ERROR_ACCESS_DENIED and every other errno to ERROR_WRITE_FAULT.
        error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
        return std::nullopt;
    }
    // If the row cannot be saved, the new file is closed and removed so no file exists without a
    // job.
    if (!save_job(db, j)) {
        ::close(fd);
        fd = -1;
        fs::remove(host_file, ec);
        error = ERROR_WRITE_FAULT;
        return std::nullopt;
    }
    // Marks the job as being written; finish and EndDocPrinter undo this with forget_writer.
    record_writer(db, j.id);
    return j;
}

}  // namespace detail

namespace {

// Little-endian, so put32(b, 0x0C) appends 0C 00 00 00.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t get32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A text as UTF-16LE with its final zero, spelling no "EMF" (see
// clear_emf_letters).
void put_utf16z(std::vector<uint8_t>& b, std::string_view s) {
    std::u16string units = utf16(s);
    clear_emf_letters(units);
    for (char16_t u : units) {
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    b.push_back(0);
    b.push_back(0);
}

// Pads to a multiple of four; for example, a size of 18 becomes 20.
void pad4(std::vector<uint8_t>& b) {
    while (b.size() % 4) b.push_back(0);
}

// The leading part of an EMF spool file: the header record and, when the
// job carries one, its device mode.
std::vector<uint8_t> leading_part(const JobRow& j) {
    // The names follow a 16-byte head of four 32-bit fields, so the document text always starts at
    // offset 16.
    std::vector<uint8_t> names;
    put_utf16z(names, j.document);
    pad4(names);
    uint32_t doc_offset = 16;
    uint32_t out_offset = 0;
    if (!j.output_file.empty()) {
        // For example, the document "Doc" takes 8 bytes (three units plus the terminator, already
        // aligned), so the output file text starts at 24; an out_offset of 0 means there is no
        // output file.
        out_offset = 16 + static_cast<uint32_t>(names.size());
        put_utf16z(names, j.output_file);
        pad4(names);
    }
    std::vector<uint8_t> b;
    put32(b, 0x00010000);
    // The second field is the head's full length, names included.
    put32(b, 16 + static_cast<uint32_t>(names.size()));
    put32(b, doc_offset);
    put32(b, out_offset);
    b.insert(b.end(), names.begin(), names.end());
    if (j.devmode) {
        // The driver's bytes, or failing that the whole record, stay out
        // when they would spell "EMF" (the texts never do).
        auto dm = j.devmode->to_wide_bytes();
        // The retry clears the driver bytes and sets dmDriverExtra to 0 so that the record's own
        // size field matches; if the bytes still match, the file carries no device mode record at
        // all.
        if (holds_emf_letters(dm)) {
            DevMode bare = *j.devmode;
            bare.driver_extra.clear();
            bare.dmDriverExtra = 0;
            dm = bare.to_wide_bytes();
        }
        if (!holds_emf_letters(dm)) {
            put32(b, 3);  // device mode record
            put32(b, static_cast<uint32_t>(dm.size()));
            b.insert(b.end(), dm.begin(), dm.end());
            pad4(b);
        }
    }
    return b;
}

// Checks an EMF page and gives its length (nBytes); 0 when it is no EMF.
uint32_t emf_length(std::span<const uint8_t> emf) {
    // The 88-byte minimum makes the reads at offsets 0, 4 and 40 stay inside the span.
    if (emf.size() < 88) return 0;
    if (get32(emf, 0) != 1) return 0;                  // EMR_HEADER
    uint32_t header_size = get32(emf, 4);
    if (header_size < 88 || header_size > 0xFFFF) return 0;
    if (get32(emf, 40) != 0x464D4520) return 0;        // " EMF"
    // The page's metafile spans what its header counts, padding after its
    // end-of-file record included; the spooler's records follow right after.
    const uint64_t n = platform::gdi::metafile_extent(emf);
    // A span longer than the extent is accepted, and add_page then writes only the first n bytes
    // of it.
    if (n == 0 || n > emf.size()) return 0;
    return static_cast<uint32_t>(n);
}

}  // namespace

// ------------------------------------------------------------ EMF jobs

struct EmfJobWriter::State {
    int64_t printer_id = 0;
    uint32_t job_id = 0;
    std::string spool_file;
    int fd = -1;
    // Bytes written to the spool file so far, which is also where the next record starts.
    uint64_t size = 0;
    uint32_t pages = 0;
    // Set once the job is finished or dropped, after which every call except the accessors fails
    // or does nothing.
    bool closed = false;
    uint32_t error = 0;

    // Drops the job (after a failure or an abort).
    void drop() {
        // closed is set before touching the store, so the destructor or abort will not drop the
        // job a second time.
        if (fd >= 0) ::close(fd);
        fd = -1;
        closed = true;
        Lock lock;
        // Without a store, the row and file are left as they are.
        if (!lock.db()) return;
        WriteTx tx(lock.db());
        if (auto j = job_by_id(lock.db(), printer_id, job_id)) {
            remove_job(lock.db(), *j);
        } else {
            // With the row already gone, only the spool file is removed.
            std::error_code ec;
            fs::remove(platform::core::to_host_path(spool_file), ec);
        }
        tx.commit();
    }
};

EmfJobWriter::EmfJobWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}

EmfJobWriter::~EmfJobWriter() {
    // A writer destroyed without finish discards its job.
    if (s_ && !s_->closed) s_->drop();
}

std::unique_ptr<EmfJobWriter> EmfJobWriter::start(const JobSubmission& job, uint32_t* error) {
    auto failed = [&](uint32_t code) -> std::unique_ptr<EmfJobWriter> {
        if (error) *error = code;
        fail(code);
        return nullptr;
    };
    // Printer lookup, job creation, the leading part and the size are done under one lock and one
    // transaction; the writer with its fd is returned only after that transaction commits.
    Lock lock;
    if (!lock.db()) return failed(RPC_S_SERVER_UNAVAILABLE);
    WriteTx tx(lock.db());
    if (!tx.begun()) return failed(ERROR_BUSY);
    std::string name = job.printer;
    auto p = printer_by_name(lock.db(), name);
    if (!p) {
        // "\\THISCOMPUTER\name" names a local printer.
        PrinterHandle h = 0;
        if (OpenPrinter(name, &h)) {
            auto* hs = find_handle(h);
            p = printer_by_id(lock.db(), hs->printer_id);
            ClosePrinter(h);
        }
    }
    if (!p) return failed(ERROR_INVALID_PRINTER_NAME);
    NewJob request;
    request.document = job.document;
    request.owner = job.user;
    request.machine = job.machine;
    request.notify = job.notify_name;
    // EMF is the datatype when the submission names none.
    request.datatype = job.datatype.empty() ? kDatatypeEmf : job.datatype;
    request.output_file = job.output_file;
    request.devmode = job.devmode;
    int fd = -1;
    uint32_t code = 0;
    auto j = create_job(lock.db(), *p, request, fd, code);
    if (!j) return failed(code);

    auto lead = leading_part(*j);
    // On a failed write the file is removed and the transaction is left uncommitted, so the job is
    // not kept.
    if (!core::write_fully(fd, lead.data(), lead.size())) {
        ::close(fd);
        std::error_code ec;
        fs::remove(platform::core::to_host_path(j->spool_file), ec);
        return failed(ERROR_WRITE_FAULT);
    }
    j->size = static_cast<uint32_t>(lead.size());
    save_job(lock.db(), *j);
    if (!tx.commit()) {
        ::close(fd);
        std::error_code ec;
        fs::remove(platform::core::to_host_path(j->spool_file), ec);
        return failed(ERROR_WRITE_FAULT);
    }
    auto s = std::make_unique<State>();
    s->printer_id = p->id;
    s->job_id = static_cast<uint32_t>(j->id);
    s->spool_file = j->spool_file;
    s->fd = fd;
    // The first page's data record therefore starts right after the leading part.
    s->size = lead.size();
    if (error) *error = 0;
    succeed();
    return std::unique_ptr<EmfJobWriter>(new EmfJobWriter(std::move(s)));
}

uint32_t EmfJobWriter::job_id() const { return s_->job_id; }
std::string EmfJobWriter::spool_file() const { return s_->spool_file; }
uint32_t EmfJobWriter::last_error() const { return s_->error; }

bool EmfJobWriter::add_page(std::span<const uint8_t> emf) {
    auto failed = [&](uint32_t code) {
        s_->error = code;
        return fail(code);
    };
    if (s_->closed) return failed(ERROR_INVALID_HANDLE);
    uint32_t n = emf_length(emf);
    if (n == 0) return failed(ERROR_INVALID_DATA);

    // For example, with size 40 and n 1000, the data record is at 40, the EMF at 48 and the
    // end-of-page record at 1048 with a distance of 1008; the 16-byte tail makes the new size
    // 1064.
    uint64_t data_record = s_->size;
    std::vector<uint8_t> head;
    put32(head, 0x0C);  // page data record, followed by the EMF
    put32(head, n);
    std::vector<uint8_t> tail;
    uint64_t ext_record = data_record + 8 + n;
    put32(tail, 0x0D);  // end-of-page record: distance back to the page
    put32(tail, 8);
    put64(tail, ext_record - data_record);
    if (!core::write_fully(s_->fd, head.data(), head.size()) || !core::write_fully(s_->fd, emf.data(), n) ||
        !core::write_fully(s_->fd, tail.data(), tail.size())) {
        // A failed write drops the whole job, so no partial page stays in the store.
        s_->drop();
        return failed(ERROR_WRITE_FAULT);
    }
    uint64_t emf_offset = data_record + 8;
    s_->size = ext_record + tail.size();
    // The file state advances before the store is updated, so later failures below leave these
    // bytes counted.
    ++s_->pages;

    Lock lock;
    WriteTx tx(lock.db());
    // A busy store returns without dropping, so the writer stays open.
    if (!tx.begun()) return failed(ERROR_BUSY);
    auto j = job_by_id(lock.db(), s_->printer_id, s_->job_id);
    if (!j) {
        // Deleted while it was being written.
        tx.commit();
        s_->drop();
        return failed(ERROR_PRINT_CANCELLED);
    }
    j->total_pages = s_->pages;
    // Clamped to 32 bits, so a 5 GiB file is stored as 0xFFFFFFFF.
    j->size = static_cast<uint32_t>(std::min<uint64_t>(s_->size, 0xFFFFFFFFu));
    save_job(lock.db(), *j);
    // Page numbers are the 1-based page count, matching the ORDER BY page read in job_pages.
    Stmt(lock.db(), "INSERT OR REPLACE INTO job_pages(job_id, page, offset, size) VALUES(?,?,?,?)")
        .bind(1, int64_t{s_->job_id})
        .bind(2, int64_t{s_->pages})
        .bind(3, static_cast<int64_t>(emf_offset))
        .bind(4, int64_t{n})
        .done();
    if (!tx.commit()) return failed(ERROR_WRITE_FAULT);
    s_->error = 0;
    return succeed();
}

bool EmfJobWriter::finish() {
    auto failed = [&](uint32_t code) {
        s_->error = code;
        return fail(code);
    };
    if (s_->closed) return failed(ERROR_INVALID_HANDLE);
    // EINVAL, which fsync returns for descriptors that cannot sync, is tolerated; any other error
    // drops the job.
    if (::fsync(s_->fd) != 0 && errno != EINVAL) {
        s_->drop();
        return failed(ERROR_WRITE_FAULT);
    }
    ::close(s_->fd);
    s_->fd = -1;
    Lock lock;
    WriteTx tx(lock.db());
    // Once fd is closed the writer cannot continue, so every failure from here on drops the job.
    if (!tx.begun()) {
        s_->drop();
        return failed(ERROR_BUSY);
    }
    auto j = job_by_id(lock.db(), s_->printer_id, s_->job_id);
    if (!j) {
        tx.commit();
        s_->drop();
        return failed(ERROR_PRINT_CANCELLED);
    }
    // Clearing JOB_STATUS_SPOOLING and forgetting the writer happen before process_queue, inside
    // the same transaction.
    j->status &= ~JOB_STATUS_SPOOLING;
    forget_writer(lock.db(), j->id);
    save_job(lock.db(), *j);
    process_queue(lock.db(), s_->printer_id);
    if (!tx.commit()) {
        s_->drop();
        return failed(ERROR_WRITE_FAULT);
    }
    // closed is set only after the commit, so the destructor never drops a finished job.
    s_->closed = true;
    s_->error = 0;
    return succeed();
}

void EmfJobWriter::abort() {
    if (!s_->closed) s_->drop();
}

// Returns the job id, or 0 with *error set; an empty page list still yields a finished job holding
// only the leading part.
uint32_t submit_emf_job(const JobSubmission& job, const std::vector<std::vector<uint8_t>>& pages, uint32_t* error) {
    uint32_t code = 0;
    auto w = EmfJobWriter::start(job, &code);
    if (!w) {
        if (error) *error = code;
        return 0;
    }
    for (const auto& page : pages) {
        if (!w->add_page(page)) {
            // The code is read before abort, so the caller gets the page's own failure.
            code = w->last_error();
            w->abort();
            if (error) *error = code;
            fail(code);
            return 0;
        }
    }
    if (!w->finish()) {
        if (error) *error = w->last_error();
        fail(w->last_error());
        return 0;
    }
    if (error) *error = 0;
    return w->job_id();
}

// ------------------------------------------------------------ raw documents

uint32_t StartDocPrinter(PrinterHandle hPrinter, uint32_t Level, const DocInfo1& pDocInfo) {
    // Only level 1 is accepted, and only one open document per handle; a second StartDocPrinter
    // before EndDocPrinter or AbortPrinter fails.
    Lock lock;
    if (!lock.db()) return fail(RPC_S_SERVER_UNAVAILABLE), 0;
    auto* h = find_handle(hPrinter);
    if (!h) return fail(ERROR_INVALID_HANDLE), 0;
    if (Level != 1) return fail(ERROR_INVALID_LEVEL), 0;
    if (h->doc_job != 0) return fail(ERROR_INVALID_PRINTER_STATE), 0;
    WriteTx tx(lock.db());
    if (!tx.begun()) return fail(ERROR_BUSY), 0;
    auto p = h->deleted ? std::nullopt : printer_by_id(lock.db(), h->printer_id);
    if (!p) return fail(ERROR_PRINTER_DELETED), 0;
    NewJob request;
    request.document = pDocInfo.pDocName;
    request.output_file = pDocInfo.pOutputFile;
    // The DocInfo datatype wins over the handle's; owner, machine and notify stay empty so
    // create_job fills in its defaults.
    request.datatype = !pDocInfo.pDatatype.empty() ? pDocInfo.pDatatype : h->datatype;
    request.devmode = h->devmode;
    int fd = -1;
    uint32_t code = 0;
    auto j = create_job(lock.db(), *p, request, fd, code);
    if (!j || !tx.commit()) {
        if (fd >= 0) ::close(fd);
        // When create_job succeeded but the commit failed, code is 0 and the caller gets
        // ERROR_WRITE_FAULT.
        return fail(code ? code : ERROR_WRITE_FAULT), 0;
    }
    h->doc_job = j->id;
    h->doc_fd = fd;
    // Raw jobs have no leading part, so doc_size counts only the bytes passed to WritePrinter.
    h->doc_size = 0;
    succeed();
    return static_cast<uint32_t>(j->id);
}

bool StartPagePrinter(PrinterHandle hPrinter) {
    Lock lock;
    auto* h = find_handle(hPrinter);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    // Only checks for an open document; nothing is written to the file.
    if (h->doc_job == 0) return fail(ERROR_INVALID_PRINTER_STATE);
    return succeed();
}

bool WritePrinter(PrinterHandle hPrinter, const void* pBuf, uint32_t cbBuf, uint32_t* pcWritten) {
    // The count is zeroed first, so every failure reports 0 bytes written.
    if (pcWritten) *pcWritten = 0;
    Lock lock;
    auto* h = find_handle(hPrinter);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    if (h->doc_job == 0 || h->doc_fd < 0) return fail(ERROR_INVALID_PRINTER_STATE);
    // A zero-length write with a null buffer is allowed.
    if (cbBuf > 0 && !pBuf) return fail(ERROR_INVALID_PARAMETER);
    // A job deleted while open reports ERROR_PRINT_CANCELLED before any byte is written.
    if (!job_by_id(lock.db(), h->printer_id, h->doc_job)) return fail(ERROR_PRINT_CANCELLED);
    if (!core::write_fully(h->doc_fd, pBuf, cbBuf)) return fail(ERROR_WRITE_FAULT);
    h->doc_size += cbBuf;
    if (pcWritten) *pcWritten = cbBuf;
    return succeed();
}

bool EndPagePrinter(PrinterHandle hPrinter) {
    Lock lock;
    auto* h = find_handle(hPrinter);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    if (h->doc_job == 0) return fail(ERROR_INVALID_PRINTER_STATE);
    WriteTx tx(lock.db());
    auto j = job_by_id(lock.db(), h->printer_id, h->doc_job);
    if (!j) return fail(ERROR_PRINT_CANCELLED);
    // Each EndPagePrinter counts one page and refreshes the stored size from doc_size.
    ++j->total_pages;
    j->size = static_cast<uint32_t>(std::min<uint64_t>(h->doc_size, 0xFFFFFFFFu));
    save_job(lock.db(), *j);
    tx.commit();
    return succeed();
}

namespace {
// Ends the handle's open document: closes its spool file and returns its job.
template <typename Handle>
int64_t close_document(Handle& h) {
    // doc_size is left as is, and EndDocPrinter reads it after this call.
    int64_t job = h.doc_job;
    if (h.doc_fd >= 0) ::close(h.doc_fd);
    h.doc_fd = -1;
    h.doc_job = 0;
    return job;
}
}  // namespace

bool EndDocPrinter(PrinterHandle hPrinter) {
    Lock lock;
    auto* h = find_handle(hPrinter);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    if (h->doc_job == 0) return fail(ERROR_INVALID_PRINTER_STATE);
    // The document is released from the handle before the store is touched, so even on a busy
    // store or a cancelled job the handle can start a new document.
    int64_t job = close_document(*h);
    WriteTx tx(lock.db());
    if (!tx.begun()) return fail(ERROR_BUSY);
    auto j = job_by_id(lock.db(), h->printer_id, job);
    if (!j) return fail(ERROR_PRINT_CANCELLED);
    j->status &= ~JOB_STATUS_SPOOLING;
    forget_writer(lock.db(), j->id);
    j->size = static_cast<uint32_t>(std::min<uint64_t>(h->doc_size, 0xFFFFFFFFu));
    save_job(lock.db(), *j);
    process_queue(lock.db(), h->printer_id);
    if (!tx.commit()) return fail(ERROR_WRITE_FAULT);
    return succeed();
}

bool AbortPrinter(PrinterHandle hPrinter) {
    Lock lock;
    auto* h = find_handle(hPrinter);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    if (h->doc_job == 0) return fail(ERROR_INVALID_PRINTER_STATE);
    // Once a document was open, this succeeds whether or not its job row still exists.
    int64_t job = close_document(*h);
    WriteTx tx(lock.db());
    if (auto j = job_by_id(lock.db(), h->printer_id, job)) remove_job(lock.db(), *j);
    tx.commit();
    return succeed();
}

}  // namespace platform::spooler
