// The main window's commands: its buttons, the job list and the job
// list's context menu. Every command goes on after a failing step.
#include "creator/mainwin/held_claim.h"
#include "creator/mainwin/mainwin_core.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/printers.h"

namespace creator {

namespace com = platform::com;

namespace {

// Missing or unreadable text gives 0: "300" gives 300, an absent dpi gives 0.
int32_t whole_or_zero(const std::optional<std::string>& text) {
    if (!text) return 0;
    return static_cast<int32_t>(common_text::to_whole(*text, INT32_MIN, INT32_MAX).value_or(0));
}

}  // namespace

void MainWindowCore::Command1_Click() {
    // The button is disabled for the call, and DoEvents lets that show before the blocking
    // restart.
    control_Enabled("Command1", false);
    DoEvents();
    calls.call("restart_service", {com::Variant("spooler")});
    control_Enabled("Command1", true);
}

void MainWindowCore::tpage_Click() {
    control_Enabled("tpage", false);
    com::Variant name(printername);
    // The printer name goes by reference and is taken back only when testpage succeeds; the list
    // is reloaded either way.
    if (calls.call("testpage", {com::Variant::ref(name)}).ok()) printername = name.str();
    get_jobs(printername);
    control_Enabled("tpage", true);
}

void MainWindowCore::Command2_Click() {
    control_MousePointer("Command2", 11);
    control_Enabled("Command2", false);
    // The engine's autoshow is turned off and showit is raised only for this run of makeit_Click,
    // then lowered, so makepdf alone does not show.
    if (engine_) engine_.put("autoshow", false);
    showit = true;
    makeit_Click();
    showit = false;
    control_Enabled("Command2", true);
    control_MousePointer("Command2", 0);
}

void MainWindowCore::makepdf_Click() { makeit_Click(); }

void MainWindowCore::makeandshowpdf_Click() { Command2_Click(); }

void MainWindowCore::joblist_Click() {
    regi::write_log("joblist");
    // With no line selected the frame keeps the job shown before.
    if (auto id = selected_job_id()) jid_Caption(std::to_string(*id));
    std::string printer = printername;
    std::string jobid = jid_Caption();
    docuinfo_ = get_job_infos(printer, jobid);
    const DocuInfo& d = docuinfo_;
    // Eight lines in a fixed order, the user name appearing first and fifth.
    infolabel_Caption(d.username + "\r\n" + date_text(d.submitted) + "\r\n" + d.machinename + "\r\n" + d.document +
                      "\r\n" + d.username + "\r\n" + d.printername + "\r\n" + d.extra1 + "\r\n" + d.extra2);
}

void MainWindowCore::joblist_MouseUp(int16_t Button, int16_t, float, float) {
    // Only the right button, 2, opens the job menu.
    if (Button == 2) jobmenu_PopupMenu();
}

void MainWindowCore::delprintjob_Click() {
    // Cancels only with a selected job and a printer object; the lists reload in every case.
    if (auto id = selected_job_id(); id && printer_) {
        if (auto jobs = printer_->Jobs()) jobs->ControlCancel(*id);
    }
    reload_all();
}

void MainWindowCore::eletterh_Click() {
    // A fresh window for each command, released after its modal show.
    letterh_ = new_letterh();
    if (letterh_) {
        letterh_->printername(printername);
        letterh_->saveenabled(false);
        letterh_->ShowModal();
    }
    // Released before the unloaded_ check, so the child goes even when the main window was closed.
    letterh_.reset();
    if (unloaded_) return;  // the main window was closed meanwhile
    reload_all();
}

void MainWindowCore::makeletterhead_Click() {
    const auto id = selected_job_id();
    // With no selected job nothing happens, not even a reload.
    if (!id) return;
    const std::string jobid = std::to_string(*id);
    letterh_ = new_letterh();
    if (letterh_) letterh_->printername(printername);
    if (letterh_) letterh_->JobId(jobid);
    // The job is held before its dpi and information are read and the window is shown.
    hold_job(*id);
    const int32_t dpi = whole_or_zero(get_job_dpi(printername, jobid));
    if (letterh_) letterh_->dpi(dpi);
    std::string printer = printername;
    std::string jid = jobid;
    docuinfo_ = get_job_infos(printer, jid);
    if (letterh_) {
        letterh_->Orientation(oriantation);
        letterh_->PaperSize(jobpagesize);
        letterh_->saveenabled(true);
        letterh_->ShowModal();
    }
    letterh_.reset();
    if (unloaded_) return;  // the main window was closed meanwhile
    reload_all();
}

void MainWindowCore::pviewjob_Click() {
    if (const auto id = selected_job_id()) {
        const std::string jobid = std::to_string(*id);
        // A job another process works on is left to it.
        HeldClaim held(printername, *id);
        // take fails when another running process holds the claim or the job left the queue; only
        // the first case, with a nonzero holder, is reported, once per job.
        if (!held.take("")) {
            if (held.claim().holder != 0)
                tell_once(*id, "job " + jobid + " is being filed by process " + std::to_string(held.claim().holder) +
                                   ": not previewed");
            // In both cases the list is reloaded with an empty printer argument.
            get_jobs("");
            return;
        }
        previewit_ = new_previewit();
        PreviewWindow* p = previewit_.get();
        hold_job(*id);
        if (p) {
            p->JobId(static_cast<int32_t>(*id));
            p->printername(printername);
        }
        const int32_t dpi = whole_or_zero(get_job_dpi(printername, jobid));
        if (p) p->dpi(dpi);
        std::string printer = printername;
        std::string jid = jobid;
        DocuInfo record = get_job_infos(printer, jid);
        if (p) {
            p->set_documentinformation(record);
            p->oriantation(oriantation);
            p->PaperSize(jobpagesize);
            p->jobname(jobname);
            // Taking the handle loads the preview: after the job values,
            // before the engine objects.
            p->winhandle(p->hWnd());
            p->set_callsobject(calls);
            p->set_pdfobject(engine_);
            p->load_emf();
            // Per-user mode is switched on after the window has loaded and been given its objects.
            if (useuser) {
                p->useuser(true);
                regi::switch_to_per_user_mode();
            }
            p->ShowModal();
            // The handle is cleared once the modal show returns.
            p->winhandle(0);
        }
        // The claim in held is given back when this block ends, after the preview is released,
        // including on the early return.
        previewit_.reset();
        if (unloaded_) return;  // the main window was closed meanwhile
    }
    get_jobs("");
}

void MainWindowCore::refrlist_Click() {
    // The printer name falls back to the combo text, then to the monitored printer.
    if (printername.empty()) printername = pcombo_Text();
    if (printername.empty()) printername = regi::get_monitor_printer_name();
    get_jobs(printername);
    reload_all();
}

}  // namespace creator
