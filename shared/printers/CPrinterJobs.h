// The job list of one printer queue, with the commands that hold, release,
// cancel and reorder its jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/spooler/spooler.h"
#include "shared/printers/CPrinterJobInfo.h"

class CPrinterJobs {
public:
    using JobList = std::vector<std::shared_ptr<CPrinterJobInfo>>;

    CPrinterJobs() = default;
    // A list of the printer's queue that is read when it is first looked
    // at: job commands, claims and status texts given through it read no
    // list.
    explicit CPrinterJobs(std::string printer) : DeviceName_(std::move(printer)), stale_(true) {}

    // The printer whose queue is listed; writing it lists the queue.
    const std::string& DeviceName() const { return DeviceName_; }
    void DeviceName(const std::string& name);

    // The number of jobs the spooler reports for the queue; the list is read
    // again first when that differs from the jobs listed. 0 when the printer
    // cannot be read.
    uint32_t Count();

    // The job listed under `key` (its id in upper-case hexadecimal, compared
    // without regard to case), or at `position` counted from 1; nullptr when
    // there is none.
    std::shared_ptr<CPrinterJobInfo> Item(std::string_view key) const;
    std::shared_ptr<CPrinterJobInfo> Item(int32_t position) const;

    // The system error code of the last failed read of the printer record.
    uint32_t GetPrinterError() const;

    // The jobs in list order (a snapshot of the list).
    JobList NewEnum() const;
    JobList::const_iterator begin() const;
    JobList::const_iterator end() const;

    // Job commands for a job id; True when the spooler accepted the command.
    // The list is read again afterwards (not when the printer would not
    // open): the next look at it shows the queue as the spooler then holds
    // it, so commands given one after the other read the queue once.
    bool ControlCancel(uint32_t JobId);
    bool ControlRestart(uint32_t JobId);
    bool ControlResume(uint32_t JobId);
    bool ControlPause(uint32_t JobId);
    // Move a job one place towards the end / the head of the queue; the
    // spooler decides whether the new place is valid. The list is not read
    // again.
    bool PositionMoveDown(uint32_t JobId);
    bool PositionMoveUp(uint32_t JobId);
    // Gives a job a status text of its own ("" drops it), the rest of its
    // record unchanged; True when the spooler accepted it. The list is not
    // read again.
    bool SetStatusText(uint32_t JobId, const std::string& text);
    // Claims a job for this process before working on it, or renews the
    // claim with a new note and step (see platform::spooler::ClaimJob); False when
    // the job is not queued, the process lacks the rights to control it
    // (the spooler's last error is then ERROR_ACCESS_DENIED) or another
    // running process holds it (`claim` tells which). ReleaseJob gives the
    // claim up. Neither reads
    // the list again.
    bool ClaimJob(uint32_t JobId, const std::string& note, platform::spooler::JobClaim& claim,
                  platform::spooler::JobStep step = platform::spooler::JobStep::preparing);
    bool ReleaseJob(uint32_t JobId);
    // The marks kept with a job's claim (see platform::spooler::GetJobMark):
    // False when the job is not queued. MarkDamaged notes why its data was
    // found damaged. NoteTold notes that `cause` was told about the job
    // (platform::spooler::NoteJobTold); `first` is true when it had not
    // been told since the job last changed. None reads the list again.
    bool JobMark(uint32_t JobId, platform::spooler::JobMark& mark);
    bool MarkDamaged(uint32_t JobId, const std::string& cause);
    // MarkNoRoom notes that the job's PDF did not fit its folder (nullptr
    // drops that note; see platform::spooler::MarkJobNoRoom).
    bool MarkNoRoom(uint32_t JobId, const platform::spooler::JobMark::NoRoom* room);
    bool NoteTold(uint32_t JobId, const std::string& cause, bool& first);
    // Where the spooler keeps a queued job's spool file (a Windows path; ""
    // when the job is not queued): the folder it was spooled into, which
    // stays the job's when the printer's spool folder moves later.
    static std::string SpoolFile(const std::string& printer, uint32_t JobId);
    // Records the file this process, holding the job's claim, is about to
    // move to its final name (nullptr drops the record; see
    // platform::spooler::RecordJobFiling).
    bool RecordFiling(uint32_t JobId, const platform::spooler::JobFiling* filing);
    // Notes with that record that the job's mail was sent, or its paper
    // copy printed (see platform::spooler::RecordJobMailed,
    // RecordJobPrinted).
    bool RecordMailed(uint32_t JobId);
    bool RecordPrinted(uint32_t JobId);

    // Reads the list again: afterwards it holds exactly the jobs the spooler
    // enumerated, in queue order, each a new object that keeps the largest
    // size and page count seen of its job id.
    void Refresh();

    // One job of a printer's queue read from the spooler by its id, as a
    // refresh would list it, without listing the queue; nullptr when the
    // printer does not open or its queue holds no such job.
    static std::shared_ptr<CPrinterJobInfo> ReadJob(const std::string& printer, uint32_t JobId);

    // The key a job is listed under.
    static std::string KeyOf(uint32_t JobId);

private:
    friend class CPrinterInfo;

    bool MovePosition(uint32_t JobId, int32_t step);
    std::shared_ptr<CPrinterJobInfo> FindJob(uint32_t JobId) const;
    uint32_t QueuedJobCount(platform::spooler::PrinterHandle printer) const;
    bool ControlJob(uint32_t JobId, uint32_t command);
    // Reads the list (Refresh's work).
    void ReadList() const;
    // The list is to be read again at the next look at it.
    void RefreshWhenRead() { stale_ = true; }
    // Reads the list when it is to be read again.
    const JobList& Listed() const;

    std::string DeviceName_;
    // The list is read on demand after a job command, so these change in
    // reads through const members too.
    mutable JobList jobs_;
    mutable uint32_t GetPrinterError_ = 0;
    mutable bool stale_ = false;
};
