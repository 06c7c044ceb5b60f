/*
 * Wraps the spooler calls that add a printer, delete one and count a queue's jobs. add_printer and
 * remove_printer run their bodies through guarded, which empties the module's single error text
 * and then replaces it with the description of any exception that escapes.
 * install_printer_defaults fills empty inputs and then hands over to add_printer, so it shares
 * that error handling. count_jobs swallows its exceptions and never touches the error text. The
 * error text is one namespace-scope string shared by all calls, with no locking.
 */
#include "folvane/calls/printer_module.h"

#include <exception>
#include <vector>

#include "platform/spooler/spooler.h"
#include "shared/common/regi.h"

namespace folvane::printer_module {

namespace sp = platform::spooler;

namespace {

// Only guarded writes this, so it describes the latest add_printer or remove_printer; a count_jobs
// call in between leaves it unchanged.
std::string g_error;

// The most jobs one look at a queue counts.
constexpr uint32_t kMaxJobs = 127;

// Runs `fn`, keeping the description of an exception that ends it as the
// module's error text (empty when it ran to its end).
template <class Fn>
bool guarded(Fn fn) {
    // Cleared before the body runs, so a body that returns normally, even with false, leaves "".
    g_error.clear();
    // Stays false when `fn` throws, so a caught exception always yields false.
    bool result = false;
    try {
        result = fn();
    } catch (const std::exception& e) {
        g_error = e.what();
    } catch (...) {
        g_error = "Unexpected error";
    }
    return result;
}

}  // namespace

bool add_printer(std::string_view name, std::string_view driver, std::string_view port,
                 std::string_view server, std::string_view comment) {
    // A spooler failure only returns false here; it throws nothing, so the error text stays "".
    return guarded([&] {
        sp::PrinterInfo2 record;
        record.pServerName = std::string(server);
        record.pPrinterName = std::string(name);
        record.pPortName = std::string(port);
        record.pDriverName = std::string(driver);
        record.pComment = std::string(comment);
        // Processor, data type and both priorities are fixed whatever the caller passes; the tests
        // expect "WinPrint", "RAW" and 1.
        record.pPrintProcessor = sp::kPrintProcessor;
        record.pDatatype = sp::kDatatypeRaw;
        record.Priority = 1;
        record.DefaultPriority = 1;
        record.Attributes = 0;
        // Level 2 matches the PrinterInfo2 record filled above; a zero handle means the spooler
        // refused the printer, for example because the name already exists.
        const sp::PrinterHandle h = sp::AddPrinter(server, 2, record);
        if (h == 0) return false;
        // The handle only proves the printer was added, so it is closed at once.
        sp::ClosePrinter(h);
        return true;
    });
}

bool install_printer_defaults(std::string& name, std::string& driver, std::string& port,
                              std::string& server, std::string& comment) {
    // The defaults are written into the caller's strings in place, so the caller sees the values
    // used; an empty server is passed through and means this machine.
    if (name.empty()) name = regi::get_monitor_printer_name();
    if (driver.empty()) driver = kDefaultDriver;
    if (port.empty()) port = kDefaultPort;
    if (comment.empty()) comment = kDefaultComment;
    return add_printer(name, driver, port, server, comment);
}

bool remove_printer(std::string& name) {
    return guarded([&] {
        // Inside guarded, so an exception from the registry lookup becomes the error text instead
        // of escaping.
        if (name.empty()) name = regi::get_monitor_printer_name();
        sp::PrinterDefaults defaults;
        defaults.pDatatype = sp::kDatatypeRaw;
        // Full access is requested because DeletePrinter needs it on the handle.
        defaults.DesiredAccess = sp::PRINTER_ALL_ACCESS;
        sp::PrinterHandle h = 0;
        if (!sp::OpenPrinter(name, &h, &defaults)) return false;
        // A reported success with a zero handle still counts as failure and nothing is closed.
        if (h == 0) return false;
        const bool deleted = sp::DeletePrinter(h);
        // Closed whether or not the deletion succeeded.
        sp::ClosePrinter(h);
        return deleted;
    });
}

int32_t count_jobs(std::string_view name) {
    int32_t count = 0;
    sp::PrinterHandle h = 0;
    try {
        // Null defaults are enough to enumerate; an unknown printer gives 0 without touching the
        // error text.
        if (!sp::OpenPrinter(name, &h, nullptr)) return 0;
        uint32_t needed = 0, returned = 0;
        // First without a buffer, to learn the size the jobs take.
        sp::EnumJobs(h, 0, kMaxJobs, 1, static_cast<std::vector<sp::JobInfo1>*>(nullptr), 0, &needed, &returned);
        // A needed size of 0 means an empty queue, so the second call is skipped and the count
        // stays 0.
        if (needed > 0) {
            std::vector<sp::JobInfo1> jobs;
            // `returned` is capped at kMaxJobs: a queue of 130 jobs reports 127.
            if (sp::EnumJobs(h, 0, kMaxJobs, 1, &jobs, needed, &needed, &returned))
                count = static_cast<int32_t>(returned);
        }
    } catch (...) {
        // The count found so far stands.
    }
    // Reached after success, failure or a caught exception, so an opened handle is never left
    // open.
    if (h != 0) sp::ClosePrinter(h);
    return count;
}

// A reference to the shared string, so its contents change with the next add_printer or
// remove_printer.
const std::string& error_text() { return g_error; }

}  // namespace folvane::printer_module
