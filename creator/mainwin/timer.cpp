// The polling timer of the main window: which printer to watch, the
// interactive road through the preview, the automatic road in a batch, and
// the automatic-printing folder.
#include <algorithm>

#include "creator/common/job_spool.h"
#include "creator/filing/workfiles.h"
#include "creator/mainwin/mainwin_core.h"
#include "platform/core/clock.h"
#include "platform/files/files.h"
#include "shared/common/fileapi.h"
#include "shared/common/printer.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/printers.h"

namespace creator {

namespace com = platform::com;
using common_text::contains;
using common_text::lower;
using common_text::trim;

namespace {

const std::string kRoot(regi::kSettingsRoot);

// A setting as a whole number; absent or not a number gives 0.
int32_t setting_number(const std::string& name) {
    return static_cast<int32_t>(common_text::to_whole(regi::reg_read(kRoot + name), INT32_MIN, INT32_MAX).value_or(0));
}

// Job status bits that keep a job from the preview: deleting, spooling.
constexpr uint32_t kJobBusy = 0x4 | 0x8;

}  // namespace

void MainWindowCore::Timer1_Timer() {
    regi::write_log("going to check spooler");
    if (!dontkill && service) killme();
    // What runs that ended left of their conversions goes at every look,
    // whatever became of their jobs (passed over, gone from the queue).
    clear_ended_conversions(regi::get_temp_folder());

    // The watched printer.
    std::string all = regi::reg_read(kRoot + "monitorall");
    if (all.empty()) all = "0";
    const auto all_number = common_text::to_number(all);
    bool doall = !all_number || *all_number == 1;
    if (doall) {
        regi::write_log("doall = true");
        if (printerlist_.empty() || printerlist_[0].empty()) printerlist_ = get_printerlist();
        if (printerlist_.empty() || (printerlist_.size() == 1 && printerlist_[0].empty())) doall = false;
    }
    if (doall) {
        if (printer_cursor_ < 0 || static_cast<size_t>(printer_cursor_) >= printerlist_.size()) printer_cursor_ = 0;
        printername = printerlist_[static_cast<size_t>(printer_cursor_)];
        regi::write_log("doall = true");
        if (!printername.empty()) pcombo_Text(printername);
        regi::reg_write_string(kRoot + "printmonitor", printername);
        ++printer_cursor_;
        if (static_cast<size_t>(printer_cursor_) >= printerlist_.size() ||
            printerlist_[static_cast<size_t>(printer_cursor_)].empty())
            printer_cursor_ = 0;
        monitorall_Value(1);
    } else {
        regi::write_log("doall = false");
        printername = regi::reg_read(kRoot + "printmonitor");
        if (printername.empty()) printername = regi::reg_read(kRoot + "pinstalled");
        if (printername.empty()) printername = pcombo_Text();
        if (printername.empty()) printername = regi::get_monitor_printer_name();
        if (!printername.empty()) pcombo_Text(printername);
        monitorall_Value(0);
    }
    regi::write_log("printer: " + printername);

    if (!Visible()) reload_all();

    // `interactive` and `noauto` are kept equal: either one set means the
    // interactive road.
    int32_t intera = setting_number("interactive");
    int32_t noauto = setting_number("noauto");
    if (noauto == 0 && intera == 1) {
        regi::reg_write_dword(kRoot + "noauto", 1);
        regi::reg_write_dword(kRoot + "interactive", 1);
        noauto = 1;
    }
    if (intera == 0 && noauto == 1) {
        regi::reg_write_dword(kRoot + "noauto", 1);
        regi::reg_write_dword(kRoot + "interactive", 1);
        intera = 1;
    }
    interactive = intera != 0;
    intera_Value(interactive ? 1 : 0);

    if (joblist_ListCount() == 0) {
        regi::write_log("no printout found");
        DoEvents();
    } else {
        regi::write_log("found printout");
        if (noauto != 0) {
            preview_loop();
        } else {
            Timer1_Enabled(false);
            platform::core::Sleep(2500);
            Timer1_Interval(read_intervall());
            regi::write_log("call batchmode");
            std::string p = printername;
            batchmode(p);
            regi::write_log("batchmode ready");
            platform::core::Sleep(2500);
            if (service) {
                Timer1_Interval(intervall);
                Timer1_Enabled(true);
            }
        }
    }
    automatic_printing_folder();
}

void MainWindowCore::preview_loop() {
    Timer1_Enabled(false);
    ShowInTaskbar(true);
    while (joblist_ListCount() > 0 && count_ > 0) {
        regi::write_log("entered while");
        joblist_ListIndex(0);
        const uint32_t id = jobids_[0];
        int32_t sid = static_cast<int32_t>(id);
        bool busy = false;
        for (int reading = 0; reading < 3; ++reading) {
            if (static_cast<uint32_t>(get_job_status(sid)) & kJobBusy) busy = true;
        }
        if (!busy) {
            platform::core::Sleep(200);
            if (fileapi::get_file_size(spool_path(id)) > 0) {
                DoEvents();
                pviewjob_Click();
                if (unloaded_) return;
            } else {
                cancel_job(id, printername);
            }
        }
        DoEvents();
        get_jobs(printername);
        reload_all();
        // The loop runs with the timer off: a job left in the queue (busy,
        // or not handled by the preview) waits for the next tick.
        if (count_ > 0 && jobids_[0] == id) break;
    }
    previewit_Hide();
    Visible(false);
    ShowInTaskbar(false);
    Timer1_Interval(read_intervall());
    Timer1_Enabled(true);
}

void MainWindowCore::batchmode(std::string& pname) {
    // The automatic road: nobody answers a window that would wait (the
    // signing's certificate window among them).
    const std::shared_ptr<void> unattended = nobody_watches();
    get_jobs(pname);
    if (service && interactive && joblist_ListCount() > 0) {
        Show();
        Visible(true);
        ShowInTaskbar(true);
        SetFocus();
    } else if (service && !interactive) {
        Visible(false);
        ShowInTaskbar(false);
    } else if (!service) {
        Show();
        Visible(true);
        ShowInTaskbar(true);
        SetFocus();
    }
    service = true;
    Timer1_Enabled(false);
    if (pname.empty()) pname = printername;
    if (pname.empty()) {
        pname = regi::get_monitor_printer_name();
        printername = pname;
    }
    // Each job of the list is tried once, in queue order. One that stays in
    // the queue is passed over and tried again in a later batch, so it
    // never holds up the jobs behind it.
    const std::vector<uint32_t> pass = listed_jobs();
    for (const uint32_t id : pass) {
        const std::vector<uint32_t> listed = listed_jobs();
        const auto at = std::find(listed.begin(), listed.end(), id);
        if (at == listed.end()) continue;  // gone meanwhile
        joblist_ListIndex(static_cast<int>(at - listed.begin()));
        DoEvents();
        makeit_Click();
    }
    forget_told(printername);
    Visible(false);
    ShowInTaskbar(false);
    Timer1_Interval(read_intervall());
    Timer1_Enabled(true);
}

std::vector<std::string> MainWindowCore::get_printerlist() {
    regi::write_log("get printerlist");
    std::vector<std::string> list{""};
    CPrinters printers;
    for (const auto& p : printers) {
        if (!p) continue;
        if (!p->IsLocal() || p->IsToFile() || !p->IsPaused() || !contains(lower(p->datatype()), "emf")) continue;
        if (printer::get_spool_directory(p->DeviceName()).size() < 4) continue;
        if (list.back().empty())
            list.back() = p->DeviceName();
        else
            list.push_back(p->DeviceName());
    }
    return list;
}

int32_t MainWindowCore::get_job_status(int32_t& statusjobid) {
    regi::write_log("should I?");
    // The job is read by its id: the queue is not listed for it.
    const auto job = CPrinterJobs::ReadJob(printername, static_cast<uint32_t>(statusjobid));
    return job ? static_cast<int32_t>(job->Status()) : 0;
}

bool MainWindowCore::cancel_job(uint32_t jobid, const std::string& printer) {
    if (!printer_) return false;
    printer_->DeviceName(printer);
    auto jobs = printer_->Jobs();
    return jobs && jobs->ControlCancel(jobid);
}

std::string MainWindowCore::spool_path(uint32_t jobid) { return job_spool::job_file(printername, jobid); }

void MainWindowCore::automatic_printing_folder() {
    if (!regi::reg_read(kRoot + "dravinkfolder").empty()) return;
    std::string folder = regi::reg_read(kRoot + "path");
    if (folder.size() < 3) return;
    if (!common_text::ends_with(folder, "\\")) folder += "\\";
    folder += "dravink\\";
    fileapi::create_folder_path(folder);
    if (!common_text::ends_with(folder, "\\")) folder += "\\";
    bool found = false;
    if (auto names = platform::files::FolderFiles(folder)) {
        for (const auto& name : *names) {
            const std::string full = lower(trim(folder + name));
            if (full.size() > 4 && common_text::ends_with(full, ".pdf")) {
                found = true;
                break;
            }
        }
    }
    if (!found) return;
    if (com::ObjectRef dravink = com::create_object("dravink.pdf")) dravink.call("printfolder");
}

}  // namespace creator
