// Jobs the automatic road keeps in the queue for a cause that stays until
// the job changes or someone removes it: its data is damaged, runs in a
// row ended while converting it, or a folder it would be converted or
// filed in cannot be used (a symbolic link, another account's, no free
// name left in it, a file of the filing that cannot be written in it; no
// room on its disk, the Temp folder's or the job's folder's, until more is
// free there); and a paper copy of a job asked for and not printed. Such a
// cause is told once per job, by whichever
// creator process meets it first: what was told is kept with the job's
// marks in the queue, not in the process, so a service that starts creator
// again does not tell it again; once the job changes (restarted, its
// printer resumed, its spool file written anew) it is told again when met
// again.
#include "creator/common/job_spool.h"
#include "creator/mainwin/mainwin_core.h"
#include "platform/files/folder.h"
#include "platform/system/eventlog.h"
#include "shared/common/regi.h"
#include "shared/printers/printers.h"

namespace creator {

namespace {

// The source of the suite's entries in the Application event log.
constexpr std::string_view kEventSource = "Nuvexa PDF";
// Its event ids: a job passed over, a job kept for a folder it would be
// converted or filed in, a paper copy not printed.
constexpr uint32_t kPassedOverEvent = 1;
constexpr uint32_t kFolderEvent = 2;
constexpr uint32_t kPaperCopyEvent = 3;

// Runs in a row that ended while converting a job (killed, or crashed in
// the conversion) after which the job is passed over.
constexpr uint32_t kEndedRunsPassedOver = 2;

std::string damaged_text(uint32_t id, const std::string& damage) {
    return "job " + std::to_string(id) + " not converted: " + damage +
           "; passed over until it is restarted or its spool file is written anew";
}

std::string ended_runs_text(uint32_t id, uint32_t runs) {
    return "job " + std::to_string(id) + " passed over: " + std::to_string(runs) +
           " runs in a row ended while converting it; it stays in the queue until it is restarted or removed";
}

// A warning in the Application event log, where an administrator looks.
void warn(uint32_t event, const std::string& text) {
    const auto log = platform::system::RegisterEventSource("", kEventSource);
    if (!log) return;
    platform::system::ReportEvent(log, platform::system::EVENTLOG_WARNING_TYPE, 0, event, {text});
    platform::system::DeregisterEventSource(log);
}

}  // namespace

bool MainWindowCore::tell_job(uint32_t id, const std::string& text) {
    bool first = false;
    // A queue that cannot note it (no rights over the job, a busy store):
    // told once by this process.
    if (!CPrinterJobs(printername).NoteTold(id, text, first)) return tell_once(id, text);
    if (first) regi::write_log(text);
    return first;
}

bool MainWindowCore::passed_over(uint32_t id) {
    platform::spooler::JobMark mark;
    if (!CPrinterJobs(printername).JobMark(id, mark)) return false;
    if (mark.ended_runs >= kEndedRunsPassedOver) {
        if (tell_job(id, ended_runs_text(id, mark.ended_runs)))
            warn(kPassedOverEvent, "Nuvexa PDF passed over job " + std::to_string(id) + " on " + printername + ": " +
                                       std::to_string(mark.ended_runs) + " runs in a row ended while converting it");
        return true;
    }
    if (!mark.damage.empty()) {
        tell_job(id, damaged_text(id, mark.damage));
        return true;
    }
    return false;
}

void MainWindowCore::keep_damaged(uint32_t id, const std::string& damage) {
    CPrinterJobs(printername).MarkDamaged(id, damage);
    tell_job(id, damaged_text(id, damage));
}

void MainWindowCore::keep_for_folder(uint32_t id, const std::string& cause) {
    const std::string job = "job " + std::to_string(id);
    if (tell_job(id, job + " kept in the queue: " + cause))
        warn(kFolderEvent, "Nuvexa PDF keeps " + job + " on " + printername + " in the queue: " + cause);
}

void MainWindowCore::tell_not_printed(uint32_t id, const std::string& cause) {
    const std::string job = "job " + std::to_string(id);
    if (tell_job(id, job + ": its paper copy was not printed: " + cause))
        warn(kPaperCopyEvent, "Nuvexa PDF printed no paper copy of " + job + " on " + printername + ": " + cause);
}

namespace {

std::string no_room_text(const platform::files::Folder& folder, uint64_t needed, RoomFor what) {
    if (what == RoomFor::conversion)
        return "the folder " + folder.path() + " has no room to convert it (the disk is full; its spool file of " +
               std::to_string(needed) + " bytes alone is written there); it is converted again once more is free "
               "there";
    return "the folder " + folder.path() + " has no room for its PDF of " + std::to_string(needed) +
           " bytes (the disk is full); it is converted again once more is free there";
}

}  // namespace

void MainWindowCore::keep_for_room(uint32_t id, const platform::files::Folder& folder, uint64_t needed,
                                   RoomFor what) {
    const auto now = folder.room();
    const platform::spooler::JobMark::NoRoom room{now ? now->device : 0, now ? now->free : 0, needed};
    CPrinterJobs(printername).MarkNoRoom(id, &room);
    keep_for_folder(id, no_room_text(folder, needed, what));
}

bool MainWindowCore::waits_for_room(uint32_t id, const platform::files::Folder* temps,
                                    const platform::files::Folder& folder) {
    CPrinterJobs jobs(printername);
    platform::spooler::JobMark mark;
    if (!jobs.JobMark(id, mark) || !mark.no_room) return false;
    const auto& then = *mark.no_room;
    // The folder of the job's on the file system that was full: the Temp
    // folder the engine converts in, else the folder the PDF goes to.
    const platform::files::Folder* full = nullptr;
    std::optional<platform::files::Folder::Room> now;
    RoomFor what = RoomFor::pdf;
    if (temps && (now = temps->room()) && now->device == then.device) {
        full = temps;
        what = RoomFor::conversion;
    } else if ((now = folder.room()) && now->device == then.device) {
        full = &folder;
    }
    // Room may have come back when neither lies on that file system now,
    // or more is free there than just after the job did not fit and at
    // least as much as it takes. Only a change of the free space brings
    // the job back: a PDF that fits the bytes free but not the blocks the
    // file system gives it is not converted again and again.
    if (!full || (now->free > then.free && now->free >= then.needed)) {
        jobs.MarkNoRoom(id, nullptr);
        return false;
    }
    keep_for_folder(id, no_room_text(*full, then.needed, what));
    return true;
}

bool MainWindowCore::pages_to_convert(uint32_t id) {
    // The spool file decides, not the spooler's page counter: a job written
    // without counting its pages holds them all the same.
    const job_spool::Content content = job_spool::file_content(spool_path(id));
    const std::string job = "job " + std::to_string(id);
    switch (content.kind) {
        case job_spool::Content::pages:
            return true;
        // Nothing to convert and nothing to lose: the job goes, as the
        // preview road does with it.
        case job_spool::Content::missing:
            regi::write_log(job + " has no spool file: cancelled");
            break;
        case job_spool::Content::empty:
            regi::write_log(job + " has an empty spool file: cancelled");
            break;
        case job_spool::Content::no_pages:
            regi::write_log(job + " has no pages: cancelled");
            break;
        // The spool file is the only copy of the job: it stays, passed over
        // as a job whose pages are damaged is.
        case job_spool::Content::damaged:
            keep_damaged(id, content.damage);
            return false;
    }
    cancel_job(id, printername);
    return false;
}

}  // namespace creator
