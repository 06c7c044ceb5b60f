// "Make PDF": the automatic road of the selected job. The run claims the
// job first, so that no other process works on it meanwhile. The engine
// converts it into a temporary PDF in the account's own temporary folder,
// which is moved to its final name in the job's folder, never over a file
// that is there; the job information file is written beside the PDF and
// both are mailed. The job's folders are opened once, and every file of the
// filing goes through their handles. Only then does the job leave the
// queue, and what saving to a folder does not keep is deleted.
#include <algorithm>

#include "creator/filing/filing.h"
#include "creator/filing/mailjob.h"
#include "creator/filing/workfiles.h"
#include "creator/mainwin/held_claim.h"
#include "creator/mainwin/mainwin_core.h"
#include "platform/files/files.h"
#include "platform/files/folder.h"
#include "platform/system/command.h"
#include "shared/common/fileapi.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"
#include "shared/printers/printers.h"

namespace creator {

namespace com = platform::com;
namespace files = platform::files;

namespace {

const std::string kRoot(regi::kSettingsRoot);

// Job status bits of a job still being written or being deleted.
constexpr int32_t kJobBusy = 0x4 | 0x8;

// The status text a job carries from just before its PDF is moved to the
// final name until it leaves the queue, after its information file and its
// mail, for people watching the queue. What a later run finishes from is
// the run's own record in the spooler (the file as it was moved, recorded
// with the claim before the move), never this text, which others can set.
// A creator ended on the way leaves the job queued with that record, and
// the next run that finds the very file recorded under its final name
// finishes that filing (writes the information file, mails, cancels the
// job) instead of filing the job a second time. The mail is noted with the
// record the moment the server accepted it: a run ended after that (while
// QUIT waits for its answer, say) leaves a job the next run only cancels.
// Only a run ended between the server's acceptance and that note mails the
// job twice: never zero times.
constexpr std::string_view kFiledAs = "filed as: ";

// How often a run chooses a final name again when each one chosen was
// taken by another process before the move.
constexpr int kMoveAttempts = 5;

// Why a job is kept when every name of its files is taken in its folder.
std::string no_free_name(const files::Folder& folder) {
    return "the folder " + folder.path() + " holds no free name for its files";
}

// Signing: `sign` under the user root, else under the machine root; a
// number above 0, or a value that is not a number, switches it on.
bool signing_on() {
    std::string sign = regi::reg_read(std::string(regi::kUserPrefix) + "\\sign");
    if (sign.empty()) sign = regi::reg_read(kRoot + "sign");
    if (sign.empty()) sign = "0";
    const auto v = common_text::to_number(sign);
    return !v || *v > 0;
}

}  // namespace

void MainWindowCore::makeit_Click() {
    regi::write_log("makeit");
    control_MousePointer("makeit", 11);
    control_Enabled("makeit", false);

    // What runs that ended left of their conversions goes, whatever became
    // of their jobs.
    clear_ended_conversions(regi::get_temp_folder());
    signing_ = signing_on();
    if (engine_) engine_.put("digisign", signing_);
    std::string temp;
    if (engine_) engine_.put("autoshow", false);

    if (const auto selected = selected_job_id()) file_job(*selected, temp);

    if (!temp.empty()) fileapi::delete_file_if_exists(temp);
    signing_ = false;
    if (engine_) engine_.put("digisign", false);
    get_jobs("");
    control_Enabled("makeit", true);
    control_MousePointer("makeit", 0);
    showit = false;
}

namespace {

// Says which run held the claim on the job and ended without giving it up.
void tell_left_by(const platform::spooler::JobClaim& claim, const JobEntry& job) {
    if (claim.left_by == 0) return;
    regi::write_log("job " + job.jobid + " was left by process " + std::to_string(claim.left_by) +
                    ", which ended while working on it");
}

}  // namespace

void MainWindowCore::file_job(uint32_t id, std::string& temp) {
    const std::string jobid = std::to_string(id);
    const JobEntry job = entries_[static_cast<size_t>(joblist_ListIndex())];
    if (engine_) engine_.put("dpi", printer_dpi_);

    // A job still being written, or being deleted, would give a cut-off PDF.
    int32_t sid = static_cast<int32_t>(id);
    if (get_job_status(sid) & kJobBusy) {
        tell_once(id, "job " + jobid + " is busy: not converted");
        return;
    }

    const bool known_printer = !printername.empty();
    if (!known_printer) printername = regi::get_monitor_printer_name();

    if (passed_over(id)) return;

    // One process works on a job: another creator's claim leaves the job
    // to it, and a job that left the queue meanwhile is done.
    HeldClaim held(printername, id);
    if (!held.take("")) {
        if (held.claim().holder != 0)
            tell_once(id, "job " + jobid + " is being filed by process " + std::to_string(held.claim().holder) +
                              ": left to it");
        else if (platform::spooler::GetLastError() == platform::spooler::ERROR_ACCESS_DENIED)
            tell_once(id, "job " + jobid + " cannot be claimed: access is denied");
        else
            tell_once(id, "job " + jobid + " cannot be claimed: left in the queue");
        return;
    }
    tell_left_by(held.claim(), job);
    const auto queued = held.job();
    if (!queued) return;
    if (!pages_to_convert(id)) return;
    if (known_printer) hold_job(id);

    int32_t resolution = 0;
    if (auto dpi = get_job_dpi(printername, jobid))
        resolution = static_cast<int32_t>(common_text::to_whole(*dpi, INT32_MIN, INT32_MAX).value_or(0));
    regi::write_log("jobdpi: " + std::to_string(resolution));
    // A paper copy goes out once per job: one an earlier run printed
    // (noted with the job's record the moment the spooler took it) is not
    // printed again when the job is converted anew.
    const bool printed = held.printed_before();
    if (printed) regi::write_log("job " + jobid + ": its paper copy was printed by an earlier run: not printed again");
    if (engine_) {
        engine_.put("dpi", resolution);
        engine_.put("origx", page_width_);
        engine_.put("origy", page_height_);
        engine_.put("dohardcopy", !printed);
        if (printed) engine_.put("forceprint", false);
        engine_.put("skipwatermarks", false);
        engine_.put("forceformat", forceformat);
        engine_.put("pdfpagesize", static_cast<int16_t>(paper_ListIndex()));
    }
    std::string printer = printername;
    std::string jid = jobid;
    docuinfo_ = get_job_infos(printer, jid);
    if (engine_) {
        com::Variant record = folvane::to_variant(docuinfo_);
        engine_.call("set_documentinformation", {com::Variant::ref(record)});
    }

    const bool mail = Check1_Value() == 1;
    const bool save = save2folder_Value() == 1;
    const bool sorted = sortall_Value() == 1;
    const std::string output = pdfpath_Text();

    // Nothing is converted that could not be kept: no output folder, or
    // only a mail that cannot be sent.
    if (!(mail || save) || printername.empty()) return;
    if (output.empty()) {
        tell_once(id, "job " + jobid + " kept: no output folder");
        return;
    }
    if (!save && !mail_possible(mail_request())) {
        tell_once(id, "job " + jobid + " kept: saving is off and the mail settings are incomplete");
        return;
    }

    // The job's folders are opened once, here; every file of the filing is
    // created, written, moved and removed through the handle of its folder
    // from now on, never by the folder's name again.
    OpenedFolder opened = open_filing_folder(output, sorted, job.username, printername);
    if (!opened.folder) {
        if (!opened.kept.empty()) {
            // Kept because of what stands where a folder of the filing
            // belongs (a link, another account's folder...): nothing is
            // created or written through it.
            keep_for_folder(id, opened.kept);
            return;
        }
        tell_once(id, "job " + jobid + " not converted: " + opened.problem);
        return;
    }
    const files::Folder& folder = *opened.folder;
    // The engine converts into the account's own temporary folder, which no
    // other account can reach; only the finished PDF comes into the job's
    // folder, under its final name. A temporary folder that is not the
    // account's own, or that others may reach, is not used at all.
    const std::string temp_folder = regi::get_temp_folder();
    if (const auto why = files::PrivateFolderProblem(temp_folder)) {
        keep_for_folder(id, "the temporary folder " + temp_folder + " is not the account's own: " + *why +
                                "; nothing is converted in it");
        return;
    }
    // Where the conversion's room is measured.
    const auto temps = files::Folder::open(temp_folder);
    // What ended runs left in the job's folder goes: the atomic writer's
    // files. (Their conversions in the temporary folder went at the start.)
    remove_leftovers(folder);
    FilingNames names;
    // The filed PDF as this run keeps it open: what the mail attaches.
    files::File pdf;
    bool earlier_filing = false;
    if (const auto earlier = filed_before(held.claim(), folder, sorted, job, pdf)) {
        // Filed by an earlier run that ended before the job left the queue:
        // the rest of the steps run for that PDF.
        earlier_filing = true;
        regi::write_log("job " + jobid + " was filed as " + *earlier + ": not converted again");
        names.folder = folder.path();
        names.pdf = *earlier;
        names.ini = earlier->substr(0, earlier->size() - 4) + ".ini";
    } else {
        // A job that could not be filed for want of a name is not converted
        // at every pass: it waits, told once, until a name is free.
        if (!final_names(folder, sorted, job, regi::get_timestamp())) {
            keep_for_folder(id, no_free_name(folder));
            return;
        }
        // Nor is one that did not fit a full disk, its PDF the folder or
        // its conversion the Temp folder: it waits, told once, until room
        // may have come back.
        if (waits_for_room(id, temps ? &*temps : nullptr, folder)) return;
        const std::string planned = temp_name(temp_folder, sorted, job, regi::get_timestamp());
        if (auto problem = path_problem(planned)) {
            tell_once(id, "job " + jobid + " not converted: " + *problem);
            return;
        }
        // The engine writes the job's spool file into the Temp folder (its
        // parts) before it draws a page: that much room at least a
        // conversion needs there.
        const uint64_t to_convert = static_cast<uint64_t>(std::max<int64_t>(
            files::FileSize(spool_path(id)).value_or(0), 1));
        // The engine converts into a file of this run's own, which no other
        // run can name; the claim notes it, so that a run taking the job
        // over after this one was ended removes it.
        long error = 0;
        temp = own_file(planned, error);
        if (temp.empty()) {
            if (error == files::ERROR_DISK_FULL && temps)
                keep_for_room(id, *temps, to_convert, RoomFor::conversion);
            else
                tell_once(id, "job " + jobid + " not converted: " + write_problem(error));
            return;
        }
        if (!held.take(temp, platform::spooler::JobStep::converting)) {
            tell_once(id, "job " + jobid + " cannot be claimed: left in the queue");
            return;
        }
        bool converted = false;
        if (engine_) {
            com::Result r = engine_.call("convert_job2pdf", {com::Variant(printername), com::Variant("emf"),
                                                             com::Variant(jobid), com::Variant(temp)});
            converted = r.ok() && r.value.to_bool().value_or(false);
        }
        // The conversion is over: a run ended from here on (a service
        // stopped while it files or mails) does not count against the job.
        held.at_step(platform::spooler::JobStep::filing);
        // A paper copy asked for that no printer took is told.
        if (const std::string unprinted = engine_says("get_hardcopy_problem"); !unprinted.empty())
            tell_not_printed(id, unprinted);
        if (!converted) {
            // Pages found damaged stay damaged: the job is passed over until
            // it changes, instead of being drawn again at every pass.
            if (const std::string damage = engine_says("get_damaged"); !damage.empty()) {
                keep_damaged(id, damage);
                return;
            }
            // A Temp folder on a disk too full for the conversion (too full
            // for a small document, or for the job's spool file): the job
            // waits for room there, as for a full output disk, instead of
            // being converted at every pass.
            const auto problem = conversion_problem(temp);
            const auto room = temps ? temps->room() : std::nullopt;
            if (temps && (problem == write_problem(files::ERROR_DISK_FULL) || (room && room->free < to_convert))) {
                keep_for_room(id, *temps, to_convert, RoomFor::conversion);
                return;
            }
            tell_once(id, "job " + jobid + " not converted: " +
                              problem.value_or("the conversion failed (see the lines before)"));
            return;
        }
        regi::write_log("job " + jobid + " converted into " + temp);
        if (!move_to_final_name(id, job, folder, sorted, held, temp, pdf, names)) return;
        regi::write_log("job " + jobid + " filed as " + names.pdf);
    }
    finish_filing(id, job, names, folder, pdf, held, earlier_filing);
}

bool MainWindowCore::move_to_final_name(uint32_t id, const JobEntry& job, const files::Folder& folder, bool sorted,
                                        HeldClaim& held, std::string& temp, files::File& pdf, FilingNames& names) {
    const std::string jobid = std::to_string(id);
    const auto temps = files::Folder::open(temp.substr(0, temp.size() - file_name_of(temp).size()));
    // The converted file, kept open from here on: the file moved, and what
    // the mail attaches.
    if (!temps || !pdf.open_at(*temps, file_name_of(temp), files::GENERIC_READ,
                               files::FILE_SHARE_READ | files::FILE_SHARE_WRITE | files::FILE_SHARE_DELETE,
                               files::OPEN_EXISTING)) {
        tell_once(id, "job " + jobid + " not filed: the converted file " + temp + " is gone");
        return false;
    }
    // Where the file comes from: the temporary folder, or, when the job's
    // folder lies on another file system, a copy staged in a folder of the
    // run's own inside it, which no other account can reach.
    const files::Folder* from = &*temps;
    std::string from_name = file_name_of(temp);
    StagedCopy staged;
    // A free name: what is in the folder already is never replaced. A name
    // another process takes between the choice and the move is passed over
    // for the next free one.
    bool moved = false;
    for (int attempt = 0; attempt < kMoveAttempts && !moved; ++attempt) {
        const auto free = final_names(folder, sorted, job, regi::get_timestamp());
        if (!free) {
            drop_staged(folder, staged);
            keep_for_folder(id, no_free_name(folder));
            return false;
        }
        names = *free;
        // The record goes first: a run ended after the move leaves the job
        // queued with it, and the next run then finishes this filing.
        const auto moving = pdf.identity();
        const platform::spooler::JobFiling record{names.pdf, moving ? moving->size : 0, moving ? moving->device : 0,
                                                  moving ? moving->inode : 0};
        if (!moving || !held.record(&record)) {
            tell_once(id, "job " + jobid + " not filed: its filing could not be recorded in the queue");
            drop_staged(folder, staged);
            return false;
        }
        mark_filing(id, names.pdf);
        regi::write_log("job " + jobid + " is being filed as " + names.pdf);
        // The converted PDF takes the final name in one step, and never over
        // anything that is there: it is not this run's.
        moved = folder.move_here(*from, from_name, file_name_of(names.pdf));
        // What took the name is the file this run wrote, or the filing does
        // not count.
        if (moved && folder.identity(file_name_of(names.pdf)) != moving) {
            held.record(nullptr);
            mark_filing(id, "");
            tell_once(id, "job " + jobid + " not filed: what took the name " + names.pdf +
                              " is not the file this run wrote");
            drop_staged(folder, staged);
            return false;
        }
        if (moved) break;
        const long error = files::GetLastError();
        held.record(nullptr);
        mark_filing(id, "");
        if (error == files::ERROR_NOT_SAME_DEVICE && !staged.folder) {
            // Another file system: a copy of the run's own in the job's
            // folder first, written through the handle kept open, which then
            // takes the final name as the file would have.
            long copy_error = 0;
            const auto size = moving ? static_cast<uint64_t>(moving->size) : 0;
            if (!stage_copy(folder, from_name, pdf, staged, copy_error)) {
                if (copy_error == files::ERROR_DISK_FULL)
                    keep_for_room(id, folder, size);
                else
                    tell_once(id, "job " + jobid + " not filed: copy to " + names.pdf + " failed: " +
                                      write_problem(copy_error));
                return false;
            }
            files::DeleteFile(temp, true);
            temp.clear();
            from = &*staged.folder;
            from_name = staged.name;
            --attempt;
            continue;
        }
        if (!from->taken(from_name)) {
            tell_once(id, "job " + jobid + " not filed: the converted file " +
                              (staged.folder ? staged.folder->path() + staged.name : temp) + " is gone");
            drop_staged(folder, staged);
            return false;
        }
        if (error != files::ERROR_FILE_EXISTS || attempt + 1 == kMoveAttempts) {
            drop_staged(folder, staged);
            // The name differs at every try, the full disk does not: the
            // job waits for room, told once.
            if (error == files::ERROR_DISK_FULL)
                keep_for_room(id, folder, moving ? static_cast<uint64_t>(moving->size) : 0);
            else
                tell_once(id, "job " + jobid + " not filed: copy to " + names.pdf + " failed: " +
                                  write_problem(error));
            return false;
        }
        regi::write_log("job " + jobid + ": " + names.pdf + " was taken meanwhile");
    }
    // The staged copy's folder is empty now, and the temporary name is
    // free: nothing under it is this run's.
    drop_staged(folder, staged);
    temp.clear();
    return true;
}

void MainWindowCore::finish_filing(uint32_t id, const JobEntry& job, const FilingNames& names,
                                   const files::Folder& folder, files::File& pdf, HeldClaim& held, bool earlier) {
    const std::string jobid = std::to_string(id);
    if (showit) {
        showit = false;
        // A quote in the name (it comes from the document title) would
        // end the quoted path early and make the rest arguments.
        if (names.pdf.find('"') == std::string::npos)
            platform::system::shell_run("\"" + names.pdf + "\"", platform::system::SW_SHOWNORMAL, false);
        else
            regi::write_log("not opened: the file name holds a quote: " + names.pdf);
    }
    // The job stays queued, with its mark, until its information file is
    // written and its mail step has run: a later pass finishes them. A job
    // an earlier run mailed is not mailed again; when that run's PDF is the
    // one filed and its information file is there, it went with the mail
    // as it stands, and the job only leaves the queue. (A PDF filed anew
    // after the mail, by a run ended before its information file, gets
    // one.)
    const bool mailed = held.mailed_before();
    const bool as_mailed = mailed && earlier && folder.taken(file_name_of(names.ini));
    JobInformation ini(folder, names.ini);
    if (!as_mailed && makeini_Value() == 1) {
        if (!write_job_information(ini, printername, names.pdf, job)) {
            // Kept for the folder, told as such: the next pass writes it
            // again beside the PDF filed.
            keep_for_folder(id, "its information file " + names.ini + " cannot be written: " +
                                    write_problem(files::GetLastError()));
            return;
        }
        regi::write_log("job " + jobid + ": information file " + names.ini + " written");
    }
    MailOutcome sent;
    if (mailed) {
        regi::write_log("job " + jobid + " was mailed by an earlier run: not mailed again");
        sent.attempted = true;
    } else {
        MailRequest request = mail_request();
        request.pdf = names.pdf;
        request.ini = names.ini;
        request.pdf_file = &pdf;
        request.information = &ini;
        request.folder = &folder;
        request.accepted = [&] {
            if (held.record_mailed())
                regi::write_log("job " + jobid + ": its mail was accepted by the server");
            else
                regi::write_log("job " + jobid + ": its mail was accepted by the server, but that could not be "
                                "recorded in the queue");
        };
        sent = mail_filed_job(request);
        if (!sent.fill_to_box.empty()) Text1_Text(sent.fill_to_box);
        if (sent.failed && !sent.recorded) {
            tell_once(id, "job " + jobid + " kept: its failed mail could not be kept beside the PDF");
            return;
        }
    }

    if (!cancel_job(id, printername)) {
        regi::write_log("job " + jobid + " was filed as " + names.pdf + " but stays in the queue");
        return;
    }
    regi::write_log("job " + jobid + " left the queue");
    if (save2folder_Value() != 1) {
        // A PDF whose mail failed, or could not be made, is kept: the
        // job has left the queue, so it is the only copy. Only the run's
        // own file goes: what another process put under the name stays.
        const std::string pdf_name = file_name_of(names.pdf);
        if (sent.attempted && !sent.failed && folder.identity(pdf_name) == pdf.identity())
            folder.delete_file(pdf_name, true);
        if (folder.identity(file_name_of(names.ini))) folder.delete_file(file_name_of(names.ini), true);
    }
}

MailRequest MainWindowCore::mail_request() {
    return MailRequest{Check1_Value() == 1, makeini_Value() == 1, server_Text(), port_Text(), email_Text(),
                       subject_Text(),      Text1_Text(),         username,      "",          ""};
}

bool MainWindowCore::tell_once(uint32_t id, const std::string& text) {
    if (!told_[{printername, id}].insert(text).second) return false;
    regi::write_log(text);
    return true;
}

std::string MainWindowCore::engine_says(const char* getter) {
    if (!engine_) return "";
    const com::Result r = engine_.call(getter, {});
    return r.ok() ? r.value.str() : "";
}

void MainWindowCore::forget_told(const std::string& printer) {
    const std::vector<uint32_t> listed = listed_jobs();
    const auto gone = [&](const auto& entry) {
        return entry.first.first == printer &&
               std::find(listed.begin(), listed.end(), entry.first.second) == listed.end();
    };
    std::erase_if(told_, gone);
}

std::optional<uint32_t> MainWindowCore::selected_job_id() {
    const int index = joblist_ListIndex();
    if (index < 0 || static_cast<size_t>(index) >= jobids_.size() || static_cast<size_t>(index) >= entries_.size())
        return std::nullopt;
    return jobids_[static_cast<size_t>(index)];
}

void MainWindowCore::hold_job(uint32_t id) {
    if (!printer_) return;
    auto jobs = printer_->Jobs();
    if (!jobs) return;
    jobs->ControlPause(id);
    jobs->ControlRestart(id);
    jobs->ControlPause(id);
}

std::optional<std::string> MainWindowCore::filed_before(const platform::spooler::JobClaim& claim,
                                                       const files::Folder& folder, bool sorted, const JobEntry& entry,
                                                       files::File& pdf) {
    // A record that notes only what went out (a paper copy printed while
    // converting) names no file.
    if (!claim.filed || claim.filed->path.empty()) return std::nullopt;
    const platform::spooler::JobFiling& filed = *claim.filed;
    // Only the very file recorded, as it was moved (a move keeps its size
    // and identity), and only under a name this job's filing gives: a file
    // put under that name since is another's, and the job is converted
    // again.
    if (!is_final_pdf_name(filed.path, folder.path(), sorted, entry)) return std::nullopt;
    files::File there;
    if (!there.open_at(folder, folder.entry(file_name_of(filed.path)), files::GENERIC_READ,
                       files::FILE_SHARE_READ | files::FILE_SHARE_WRITE | files::FILE_SHARE_DELETE,
                       files::OPEN_EXISTING))
        return std::nullopt;
    if (there.identity() != files::FileIdentity{filed.size, filed.device, filed.inode}) return std::nullopt;
    pdf = std::move(there);
    return filed.path;
}

bool MainWindowCore::mark_filing(uint32_t id, const std::string& pdf) {
    // A status text is given without listing the queue.
    CPrinterJobs jobs(printername);
    return jobs.SetStatusText(id, pdf.empty() ? std::string() : std::string(kFiledAs) + pdf);
}

}  // namespace creator
