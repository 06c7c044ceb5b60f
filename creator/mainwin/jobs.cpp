// The main window's job list, the record of one job, and the printer and
// paper boxes.
#include <charconv>

#include "creator/mainwin/mainwin_core.h"
#include "shared/common/myuser.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/printers.h"

namespace creator {

namespace com = platform::com;
using common_text::contains;
using common_text::lower;

// fill_paperlist adds these in this order, so a paper-box index is the entry's position here; the
// count must match the header's declaration.
const char* const kPaperList[20] = {
    "auto",    "psLetter",  "psA4",        "psA3",    "psLegal",   "psB5",    "psC5",
    "ps8x11",  "psB4",      "psA5",        "psFolio", "psExecutive", "psEnvB4", "psEnvB5",
    "psEnvC6", "psEnvDL",   "psEnvMonarch", "psEnv9", "psEnv10",   "psEnv11",
};

std::string date_text(double ole_date) { return com::Variant::date(ole_date).str(); }

namespace {

// The submission time as the system's date-time text.
std::string submitted_text(const CPrinterJobInfo& job) { return com::Variant::date(job.Submitted()).str(); }

// The queued job whose id, in decimal, is the text; nullptr when there is
// none. The job is read by its id: the queue is not listed for it.
std::shared_ptr<CPrinterJobInfo> job_named(const std::string& printer, std::string_view id_text) {
    // Only the plain decimal form is taken: "42" gives 42, but "042" prints back as "42" and is
    // refused, "4x" stops before the end, and "" or a value past uint32 sets an error; each
    // returns nullptr.
    uint32_t id = 0;
    const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    if (error != std::errc() || end != id_text.data() + id_text.size() || std::to_string(id) != id_text)
        return nullptr;
    return CPrinterJobs::ReadJob(printer, id);
}

}  // namespace

// An empty name becomes the monitor printer's name and is written back into the caller's string;
// the combo text is set without running pcombo_Click.
void MainWindowCore::set_printername(std::string& ppname) {
    if (ppname.empty()) ppname = regi::get_monitor_printer_name();
    printername = ppname;
    pcombo_Text(ppname);
}

// The printer is the argument, else printername, else the monitor printer's name; printername
// always ends equal to it.
void MainWindowCore::get_jobs(std::string printer) {
    regi::write_log("get jobs");
    if (printer.empty()) printer = printername;
    if (printer.empty()) {
        printer = regi::get_monitor_printer_name();
        printername = printer;
    }
    printername = printer;

    // Both vectors keep one slot with no jobs: the first job fills slot 0 and each later one grows
    // them by one.
    joblist_Clear();
    count_ = 0;
    jobids_.assign(1, 0);
    entries_.assign(1, JobEntry{});

    printer_.reset();
    auto info = std::make_shared<CPrinterInfo>();
    info->DeviceName(printer);
    printer_ = info;
    printer_dpi_ = info->DevMode() ? info->DevMode()->PrintQuality() : 0;

    // Jobs stay in the queue as spool files only while it is paused.
    if (!info->IsPaused()) {
        info->ControlPause();
        info->ControlOffline();
    }

    // The orientation and paper code sent are those of the job last inspected, not this printer's.
    if (engine_) {
        engine_.put("dpi", printer_dpi_);
        engine_.put("oriantation", oriantation);
        engine_.put("jobpagesize", jobpagesize);
    }

    auto jobs = info->Jobs();
    if (!jobs) return;
    for (const auto& job : jobs->NewEnum()) {
        if (!job) continue;
        // Only jobs whose print processor is exactly winprint, in any case, and whose data type
        // contains emf are listed.
        if (lower(job->PrintProcessor()) != "winprint" || !contains(lower(job->datatype()), "emf")) continue;
        if (count_ > 0) {
            jobids_.resize(static_cast<size_t>(count_) + 1);
            entries_.resize(static_cast<size_t>(count_) + 1);
        }
        jobids_[count_] = job->JobId();
        entries_[count_] = JobEntry{job->username(), submitted_text(*job), job->document(),
                                    std::to_string(job->JobId()), job->MachineName()};
        ++count_;
        // A line's list index equals its job's index in jobids_ and entries_.
        joblist_AddItem(job->username() + ": " + job->document());
    }
}

// When the id does not parse or no job is read, a default record is returned and no state changes.
DocuInfo MainWindowCore::get_job_infos(std::string& jobprinter, std::string& pfobid) {
    regi::write_log("get job infos");
    DocuInfo record;
    // A job whose id cannot be read never matches: it would describe
    // another job.
    if (auto job = job_named(jobprinter, lower(pfobid)); job && job->JobId() != 0) {
        record.username = job->username();
        std::string owner = job->username();
        myuser::register_user(owner);
        username = job->username();
        record.machinename = job->MachineName();
        record.printername = job->printername();
        record.extra2 = job->document();
        record.extra1 = job->document();
        record.document = job->document();
        // The text round trip drops fractions of a second; text that does not parse gives 0.
        record.submitted = com::Variant(submitted_text(*job)).to_date().value_or(0);
        docuinfo_ = record;
        auto dm = job->DevMode();
        if (dm) {
            oriantation = dm->Orientation();
            jobpagesize = dm->PaperSize();
            // The device mode's size is stored times ten, e.g. 2100 becomes 21000.
            page_width_ = dm->PaperWidth() * 10;
            page_height_ = dm->PaperLength() * 10;
        }
        jobname = job->document();
        if (engine_) {
            engine_.put("oriantation", oriantation);
            engine_.put("jobpagesize", jobpagesize);
        }
    }
    return record;
}

// "0" when no job is read; nullopt only when the job has no device mode, and then no state
// changes.
std::optional<std::string> MainWindowCore::get_job_dpi(const std::string& printer, const std::string& jobid) {
    std::string result = "0";
    auto job = job_named(printer, lower(jobid));
    regi::write_log("get job dpi");
    if (job) {
        auto dm = job->DevMode();
        if (!dm) return std::nullopt;
        result = std::to_string(dm->PrintQuality());
        oriantation = dm->Orientation();
        if (engine_) engine_.put("oriantation", oriantation);
        jobpagesize = dm->PaperSize();
        if (engine_) engine_.put("jobpagesize", jobpagesize);
        jobname = job->document();
        page_width_ = dm->PaperWidth() * 10;
        page_height_ = dm->PaperLength() * 10;
    }
    return result;
}

void MainWindowCore::fill_pcombo() {
    regi::write_log("fill pcombo");
    CPrinters printers;
    pcombo_Clear();
    for (const auto& p : printers) {
        if (!p) continue;
        // Only local printers whose data type contains emf and whose print processor contains
        // winprint are offered.
        if (contains(lower(p->datatype()), "emf") && contains(lower(p->PrintProcessor()), "winprint") && p->IsLocal())
            pcombo_AddItem(p->DeviceName());
    }
    // The stored printer is shown whether or not the list holds it.
    std::string text = regi::reg_read(std::string(regi::kSettingsRoot) + "printmonitor");
    if (text.empty()) text = regi::get_monitor_printer_name();
    pcombo_Text(text);
    // A printer already chosen is kept; the combo only shows the stored one.
    if (printername.empty()) printername = text;
    // load_recipient runs only after the combo text and printername are set, with window messages
    // let through around it.
    DoEvents();
    load_recipient();
    DoEvents();
}

void MainWindowCore::fill_paperlist() {
    paper_Clear();
    for (const char* p : kPaperList) paper_AddItem(p);
}

}  // namespace creator
