// The main window's state and the work of its handlers, apart from the
// window itself: the job list and job record, the polling timer, the
// service-mode switches and the window's load and unload steps.
//
// `tamsorel` (the form) derives from this class and gives it its controls
// through the control accessors below; tests give it plain values instead.
// A control set from code runs its handler only when its value really
// changes (the accessors of a subclass keep that rule), so `intera_Value(1)`
// on a clear box runs `intera_Click`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "creator/filing/job_entry.h"
#include "creator/mainwin/child_windows.h"
#include "folvane/docuinfo.h"
#include "platform/com/com.h"

class CDevMode;
class CPrinterInfo;
class CPrinterJobs;
class CPrinters;
class CPrinterJobInfo;

namespace platform::spooler {
struct JobClaim;
}
namespace platform::files {
class File;
class Folder;
}

namespace creator {

using folvane::DocuInfo;

struct FilingNames;
struct MailRequest;
class HeldClaim;

// The paper box: index = the engine's page-size code, 0 = no forced size.
extern const char* const kPaperList[20];

// What of a job did not fit a full disk: its conversion, in the Temp
// folder; its PDF, in the job's folder.
enum class RoomFor { conversion, pdf };

class MainWindowCore {
public:
    MainWindowCore();
    virtual ~MainWindowCore();
    MainWindowCore(const MainWindowCore&) = delete;
    MainWindowCore& operator=(const MainWindowCore&) = delete;

    // ---- public variables of the window, in interface order
    bool useuser = false;
    std::string username;      // owner of the job last inspected
    bool dontkill = false;     // the timer never calls killme
    std::string jobname;       // document of the job last inspected
    int32_t jobpagesize = 0;   // its paper code
    int32_t oriantation = 0;   // its orientation
    bool forceformat = false;  // a paper other than "auto" is chosen
    int32_t intervall = 0;     // polling interval in ms
    bool showit = false;       // open the filed PDF after "Make PDF"
    std::string printername;   // the printer the window works on
    bool interactive = false;  // jobs go through the preview
    bool service = false;      // service mode: the window polls
    platform::com::ObjectRef calls;  // folvane.calls

    // ---- public methods
    void set_printername(std::string& ppname);
    DocuInfo get_job_infos(std::string& jobprinter, std::string& pfobid);
    void set_intera(int32_t& myvalue);
    void batchmode(std::string& pname);
    void setservice(bool& sStatus);
    void set_killing(bool& killitthen);
    int32_t get_job_status(int32_t& statusjobid);
    void killme();

    // The print quality of a job in decimal ("0" when it is not queued);
    // nullopt when a step failed (the caller's statement then fails too).
    std::optional<std::string> get_job_dpi(const std::string& printer, const std::string& jobid);
    void fill_pcombo();
    void fill_paperlist();
    void get_jobs(std::string printer);
    void reload_all();

    // ---- handlers
    void Form_Load();
    // Close and teardown: unloads the windows the main window opened,
    // releases what it holds.
    void release_all();
    void Timer1_Timer();
    void intera_Click();
    void monitorall_Click();
    virtual void makeit_Click();
    virtual void pviewjob_Click();
    virtual void joblist_Click();
    // Fills the To box from the per-printer or global default recipient.
    virtual void load_recipient();

    // ---- what the window knows (tests read it)
    const std::vector<uint32_t>& job_ids() const { return jobids_; }
    const std::vector<JobEntry>& job_entries() const { return entries_; }
    int32_t job_count() const { return count_; }
    int32_t printer_dpi() const { return printer_dpi_; }
    int32_t page_width() const { return page_width_; }
    int32_t page_height() const { return page_height_; }
    const DocuInfo& last_docuinfo() const { return docuinfo_; }
    const platform::com::ObjectRef& engine() const { return engine_; }
    const std::vector<std::string>& monitor_printers() const { return printerlist_; }

    // ---- the controls (start-up and tests use them too)
    virtual void joblist_Clear() = 0;
    virtual void joblist_AddItem(const std::string& line) = 0;
    virtual int joblist_ListCount() = 0;
    virtual int joblist_ListIndex() = 0;
    virtual void joblist_ListIndex(int index) = 0;  // a change runs joblist_Click
    virtual std::string pcombo_Text() = 0;
    virtual void pcombo_Text(const std::string& text) = 0;  // runs no handler
    virtual void pcombo_Clear() = 0;
    virtual void pcombo_AddItem(const std::string& item) = 0;
    virtual void paper_Clear() = 0;
    virtual void paper_AddItem(const std::string& item) = 0;
    virtual int monitorall_Value() = 0;
    virtual void monitorall_Value(int v) = 0;  // a change runs monitorall_Click
    virtual int intera_Value() = 0;
    virtual void intera_Value(int v) = 0;      // a change runs intera_Click
    virtual bool Timer1_Enabled() = 0;
    virtual void Timer1_Enabled(bool e) = 0;
    virtual int Timer1_Interval() = 0;
    virtual void Timer1_Interval(int ms) = 0;
    // The window: visibility, the task list, focus; messages let through.
    virtual bool Visible() = 0;
    virtual void Visible(bool v) = 0;
    virtual void Show() = 0;
    virtual void ShowInTaskbar(bool show) = 0;
    virtual void SetFocus() = 0;
    virtual void DoEvents() = 0;
    // While the guard it gives lives, nobody watches the process's windows
    // (the automatic road): a window that would wait for an answer, such as
    // the signing's certificate window, is not opened.
    virtual std::shared_ptr<void> nobody_watches() { return nullptr; }
    // Hides the preview window (it is loaded, hidden, when it never was).
    virtual void previewit_Hide() = 0;
    // Unloads the preview's shared windows, the mail composer and the
    // save-as dialog (release_all unloads the preview and the letterhead
    // manager the window holds first).
    virtual void unload_child_windows() {}

    // ---- the settings area: handlers (each stores its setting at once)
    void compressed_Click();
    void paper_Click();
    void fonts_Click();  // change, click and double-click of the font box
    void pcombo_Click();
    void pdfpath_Change();
    void port_Change();
    void server_Change();
    void subject_Change();
    void email_Change();
    void Text1_Change();
    void Check1_Click();
    void save2folder_Click();
    void sortall_Click();
    void makeini_Click();

    // ---- the commands
    void Command1_Click();
    void Command2_Click();
    void tpage_Click();
    void joblist_MouseUp(int16_t Button, int16_t Shift, float X, float Y);
    void makepdf_Click();
    void makeandshowpdf_Click();
    void eletterh_Click();
    void makeletterhead_Click();
    void delprintjob_Click();
    void refrlist_Click();

    // ---- the settings area's controls. Setting a value from code runs the
    // control's handler when the value changes.
    virtual std::string pdfpath_Text() = 0;
    virtual void pdfpath_Text(const std::string& text) = 0;
    virtual int paper_ListIndex() = 0;
    virtual void paper_ListIndex(int index) = 0;
    virtual void fonts_Clear() = 0;
    virtual void fonts_AddItem(const std::string& item) = 0;
    virtual int fonts_ListIndex() = 0;
    virtual void fonts_ListIndex(int index) = 0;
    virtual std::string fonts_Text() = 0;
    virtual int compressed_Value() = 0;
    virtual void compressed_Value(int v) = 0;
    virtual int makeini_Value() = 0;
    virtual void makeini_Value(int v) = 0;
    virtual int sortall_Value() = 0;
    virtual void sortall_Value(int v) = 0;
    virtual int save2folder_Value() = 0;
    virtual void save2folder_Value(int v) = 0;
    virtual int Check1_Value() = 0;
    virtual void Check1_Value(int v) = 0;
    virtual std::string Text1_Text() = 0;
    virtual void Text1_Text(const std::string& text) = 0;
    virtual std::string port_Text() = 0;
    virtual void port_Text(const std::string& text) = 0;
    virtual std::string subject_Text() = 0;
    virtual void subject_Text(const std::string& text) = 0;
    virtual std::string email_Text() = 0;
    virtual void email_Text(const std::string& text) = 0;
    virtual std::string server_Text() = 0;
    virtual void server_Text(const std::string& text) = 0;
    // Other controls the commands use, by control name: enabled state,
    // mouse pointer (0 default, 11 hourglass), captions of `jid` and
    // `infolabel`, and the job list's context menu `jobmenu`.
    virtual void control_Enabled(const std::string& control, bool enabled) = 0;
    virtual void control_MousePointer(const std::string& control, int pointer) = 0;
    virtual std::string jid_Caption() = 0;
    virtual void jid_Caption(const std::string& text) = 0;
    virtual void infolabel_Caption(const std::string& text) = 0;
    virtual void jobmenu_PopupMenu() = 0;
    // A new preview window / letterhead manager for one command.
    virtual std::unique_ptr<PreviewWindow> new_previewit() { return make_logging_preview(); }
    virtual std::unique_ptr<LetterheadWindow> new_letterh() { return make_logging_letterhead(); }

protected:
    // The polling interval: the setting `intervall` clamped to 5000..60000,
    // the previous value when it is absent or not a number.
    int32_t read_intervall();
    // Cancels the job in the queue; false when the spooler refused.
    bool cancel_job(uint32_t jobid, const std::string& printer);
    // The ids of the listed jobs, in list order.
    std::vector<uint32_t> listed_jobs() const {
        const auto n = std::clamp<int32_t>(count_, 0, static_cast<int32_t>(jobids_.size()));
        return {jobids_.begin(), jobids_.begin() + n};
    }
    // The job's spool file where the spooler keeps it; a job it does not
    // know, where the printer's spool folder says it lies.
    std::string spool_path(uint32_t jobid);
    std::vector<std::string> get_printerlist();
    void automatic_printing_folder();
    void preview_loop();

    platform::com::ObjectRef engine_;  // folvane.mypdf

    std::shared_ptr<CPrinterInfo> printer_;  // made by the last listing
    std::vector<uint32_t> jobids_{0};
    std::vector<JobEntry> entries_{JobEntry{}};
    int32_t count_ = 0;
    int32_t printer_dpi_ = 0;
    int32_t page_width_ = 0;
    int32_t page_height_ = 0;
    DocuInfo docuinfo_;

    std::vector<std::string> printerlist_{""};
    int32_t printer_cursor_ = 0;

    bool signing_ = false;  // signing is on for the conversion in progress
    // The window was closed (until it loads again): a command whose modal
    // window returns then leaves the window's controls alone, which would
    // load it again.
    bool unloaded_ = false;
    // Why each job of a printer was left in the queue, as logged: a cause
    // is logged once per job, not at every pass that meets it again.
    std::map<std::pair<std::string, uint32_t>, std::set<std::string>> told_;
    // The windows a command shows, held only while it shows them.
    std::unique_ptr<PreviewWindow> previewit_;
    std::unique_ptr<LetterheadWindow> letterh_;

private:
    // The id of the job on the selected line; nullopt when none is selected.
    std::optional<uint32_t> selected_job_id();
    // Pauses, restarts and pauses the job again (before it reaches a window).
    void hold_job(uint32_t id);
    // The PDF a job was filed as while it stayed in the queue (a creator
    // ended between filing and cancelling it), from the filing record the
    // claim gave, opened through the folder's handle into `pdf`; nullopt
    // when there is none, when the very file recorded is no longer under
    // its name, or when its name is not one the job's filing in `folder`
    // gives.
    std::optional<std::string> filed_before(const platform::spooler::JobClaim& claim,
                                            const platform::files::Folder& folder, bool sorted, const JobEntry& entry,
                                            platform::files::File& pdf);
    // Gives the job the status text that names `pdf` as its filed PDF (""
    // drops it); false when the spooler refused.
    bool mark_filing(uint32_t id, const std::string& pdf);
    // Make PDF for one job: converts it into `temp`, files, mails.
    void file_job(uint32_t id, std::string& temp);
    // Moves the converted file `temp` (kept open as `pdf` from here on) to
    // a free final name in `folder`, recording the filing with the claim
    // before each try; false, with the cause logged, when it stays where
    // it is. `temp` is cleared once its name is free.
    bool move_to_final_name(uint32_t id, const JobEntry& job, const platform::files::Folder& folder, bool sorted,
                            HeldClaim& held, std::string& temp, platform::files::File& pdf, FilingNames& names);
    // The rest of the filing of a job whose PDF lies under its final name
    // in `folder` (kept open as `pdf`; `earlier`: the PDF an earlier run
    // filed): its information file, its mail (noted with the claim's
    // record once the server accepted it; none when an earlier run's was),
    // and its leaving the queue.
    void finish_filing(uint32_t id, const JobEntry& job, const FilingNames& names,
                       const platform::files::Folder& folder, platform::files::File& pdf, HeldClaim& held,
                       bool earlier);
    // What the mail step reads from the window's mail boxes.
    MailRequest mail_request();
    // Logs why a job of the window's printer was left in the queue, once
    // per job and cause in this process; true when it was logged now.
    bool tell_once(uint32_t id, const std::string& text);
    // Logs a cause that keeps the job until it changes, once per job and
    // cause across creator processes (noted with the job's marks in the
    // queue) until the job changes; true when it was logged now.
    bool tell_job(uint32_t id, const std::string& text);
    // True when the job is passed over until it changes: runs in a row
    // ended while converting it (told once, with a warning in the event
    // log), or its data was found damaged (told once).
    bool passed_over(uint32_t id);
    // Marks the job damaged, so that it is passed over until it changes,
    // and tells why.
    void keep_damaged(uint32_t id, const std::string& damage);
    // The job is kept because of a folder it would be converted or filed
    // in (`cause` names the folder and what is wrong with it: a symbolic
    // link, another account's, no free name left): told once per job, in
    // the log and with a warning in the Application event log.
    void keep_for_folder(uint32_t id, const std::string& cause);
    // Tells that the paper copy of the job, asked for, was not printed, and
    // why: once per job, in the log and with a warning in the Application
    // event log.
    void tell_not_printed(uint32_t id, const std::string& cause);
    // The job did not fit `folder` (its file system is full), needing
    // `needed` bytes there: its PDF, or, when the engine converts it in the
    // Temp folder, at least its spool file. Noted with the job's marks,
    // with the bytes free there now, and kept for the folder as above.
    void keep_for_room(uint32_t id, const platform::files::Folder& folder, uint64_t needed,
                       RoomFor what = RoomFor::pdf);
    // True while a job that did not fit is to wait (told once, as
    // keep_for_room tells it): the Temp folder `temps` or the job's
    // `folder` lies on the file system it did not fit, and no more is free
    // there than just after, or less than it needs. Otherwise the note goes
    // and the job is converted again; a job that changed lost it anyway.
    bool waits_for_room(uint32_t id, const platform::files::Folder* temps, const platform::files::Folder& folder);
    // True when the job's spool file holds pages to convert. Otherwise the
    // job is cancelled when its spool file has nothing to lose (missing,
    // empty, or the spooler's records and no page), or kept and passed
    // over when its data is damaged; either is logged.
    bool pages_to_convert(uint32_t id);
    // What the engine's getter `getter` says of its last conversion
    // (get_damaged: why it found the job damaged; get_hardcopy_problem:
    // why its paper copy, asked for, was not printed); "" when nothing.
    std::string engine_says(const char* getter);
    // Forgets the causes told for jobs of `printer` that are no longer in
    // its queue.
    void forget_told(const std::string& printer);
};

// A document record's date as the system's date-time text, and back (so a
// record holds whole seconds).
std::string date_text(double ole_date);

}  // namespace creator
