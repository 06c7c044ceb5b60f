/*
 * Keeps one printer's job list and reads it lazily. When stale_ is set, Listed reads the list on
 * the next look through ReadList, which is const and therefore updates mutable state. Count checks
 * the spooler's job count against the cached list. Each job command opens the printer by
 * DeviceName_, makes one spooler call and closes the handle. Keys are job ids in hexadecimal, as
 * KeyOf writes them.
 */
#include "shared/printers/CPrinterJobs.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/core/core.h"
#include "shared/printers/spooler_calls.h"

namespace sp = platform::spooler;

void CPrinterJobs::DeviceName(const std::string& name) {
    DeviceName_ = name;
    Refresh();
}

const CPrinterJobs::JobList& CPrinterJobs::Listed() const {
    // Every reader goes through here, so a stale list is read before any job is returned.
    if (stale_) ReadList();
    return jobs_;
}

uint32_t CPrinterJobs::GetPrinterError() const {
    Listed();
    return GetPrinterError_;
}

CPrinterJobs::JobList::const_iterator CPrinterJobs::begin() const { return Listed().begin(); }

CPrinterJobs::JobList::const_iterator CPrinterJobs::end() const { return Listed().end(); }

std::string CPrinterJobs::KeyOf(uint32_t JobId) { return printers_detail::upper_hex(JobId); }

uint32_t CPrinterJobs::Count() {
    // If the list was read with 3 jobs and the spooler now counts 4, the list is read again at
    // once.
    const uint32_t n = QueuedJobCount(0);
    // A list still to be read is read at the next look anyway.
    if (n != jobs_.size() && !stale_) Refresh();
    return n;
}

namespace {

// The job id a key names: hexadecimal digits in either case, without a
// prefix or leading zeros (the form KeyOf gives); nullopt for any other text.
std::optional<uint32_t> id_of_key(std::string_view key) {
    // At most 8 digits keeps the value within 32 bits. A leading zero is refused unless the key is
    // "0" itself, so "1A" gives 26 but "01A" gives nullopt.
    if (key.empty() || key.size() > 8 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
    uint32_t id = 0;
    for (char c : key) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return std::nullopt;
        id = id << 4 | digit;
    }
    return id;
}

}  // namespace

std::shared_ptr<CPrinterJobInfo> CPrinterJobs::Item(std::string_view key) const {
    const auto id = id_of_key(key);
    return id ? FindJob(*id) : nullptr;
}

std::shared_ptr<CPrinterJobInfo> CPrinterJobs::Item(int32_t position) const {
    const JobList& jobs = Listed();
    // Positions count from 1. Example: position 1 returns jobs[0]. Position 0 or anything past the
    // end returns null.
    if (position < 1 || static_cast<size_t>(position) > jobs.size()) return nullptr;
    return jobs[static_cast<size_t>(position) - 1];
}

CPrinterJobs::JobList CPrinterJobs::NewEnum() const { return Listed(); }

std::shared_ptr<CPrinterJobInfo> CPrinterJobs::FindJob(uint32_t JobId) const {
    for (const auto& job : Listed())
        if (job->JobId() == JobId) return job;
    return nullptr;
}

uint32_t CPrinterJobs::QueuedJobCount(sp::PrinterHandle printer) const {
    sp::PrinterHandle h = printer;
    // A caller's handle is used and left open. Only a handle opened here is closed. The const
    // method still updates GetPrinterError_.
    if (h == 0) {
        h = printers_detail::open_printer(DeviceName_);
        if (h == 0) return 0;
    }
    uint32_t count = 0;
    const auto read = printers_detail::read_printer(h);
    GetPrinterError_ = read.first_error;
    if (read.record) count = read.record->cJobs;
    if (printer == 0) sp::ClosePrinter(h);
    return count;
}

void CPrinterJobs::Refresh() { ReadList(); }

void CPrinterJobs::ReadList() const {
    // stale_ is cleared first, so a look made while reading does not start another read.
    stale_ = false;
    uint32_t n = 0;
    std::optional<std::vector<sp::JobInfo2>> listed;
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h != 0) {
        n = QueuedJobCount(h);
        // The spooler's job count decides how many records are asked for. No open, no jobs or a
        // failed read empties the list.
        if (n >= 1) listed = printers_detail::enum_jobs2(h, 0, n).record;
        sp::ClosePrinter(h);
    }
    if (n < 1) {
        jobs_.clear();
        return;
    }

    // Each job listed becomes a new object that keeps the high-water marks
    // of the object it replaces: the one of its id listed before, or, when
    // the spooler names an id twice, the one made for it just before (which
    // then leaves the list). Jobs listed before under an id the spooler no
    // longer names leave the list; a slot of the n expected that the
    // spooler did not fill counts as job id 0.
    std::unordered_map<uint32_t, size_t> before;  // id -> first place in the old list
    for (size_t i = 0; i < jobs_.size(); ++i) before.emplace(jobs_[i]->JobId(), i);
    std::vector<bool> replaced(jobs_.size(), false);
    std::unordered_map<uint32_t, size_t> made;  // id -> place in `fresh`
    std::unordered_set<uint32_t> named;
    JobList fresh;
    // The spooler may return fewer records than counted. The unfilled slots are then treated as
    // job id 0.
    const size_t returned = listed ? std::min<size_t>(listed->size(), n) : 0;
    if (returned < n) named.insert(0);
    for (size_t i = 0; i < returned; ++i) {
        auto job = std::make_shared<CPrinterJobInfo>();
        job->LoadFromBuffer(*listed, i);
        const uint32_t id = job->JobId();
        // A repeated id takes the marks of the job made just before it and empties that slot.
        // Otherwise the first unreplaced old job with that id lends its marks.
        if (auto m = made.find(id); m != made.end()) {
            job->RaiseSizeMax(fresh[m->second]->SizeMax());
            job->RaiseTotalPagesMax(fresh[m->second]->TotalPagesMax());
            fresh[m->second].reset();
        } else if (auto b = before.find(id); b != before.end() && !replaced[b->second]) {
            job->RaiseSizeMax(jobs_[b->second]->SizeMax());
            job->RaiseTotalPagesMax(jobs_[b->second]->TotalPagesMax());
            replaced[b->second] = true;
        }
        made[id] = fresh.size();
        fresh.push_back(std::move(job));
        named.insert(id);
    }
    JobList kept;
    // Example: old list [5, 7], spooler lists 7 and 9. The new 7 takes the old 7's marks, old 7
    // and 5 leave, and the list becomes [7, 9].
    for (size_t i = 0; i < jobs_.size(); ++i)
        if (!replaced[i] && named.count(jobs_[i]->JobId())) kept.push_back(jobs_[i]);
    for (auto& job : fresh)
        if (job) kept.push_back(std::move(job));
    jobs_ = std::move(kept);
}

std::shared_ptr<CPrinterJobInfo> CPrinterJobs::ReadJob(const std::string& printer, uint32_t JobId) {
    const sp::PrinterHandle h = printers_detail::open_printer(printer);
    if (h == 0) return nullptr;
    auto read = printers_detail::read_job2(h, JobId);
    sp::ClosePrinter(h);
    if (!read.record) return nullptr;
    auto job = std::make_shared<CPrinterJobInfo>();
    // A one-record buffer lets LoadFromBuffer do the device-mode move and the mark update.
    job->LoadFromBuffer(std::vector<sp::JobInfo2>{std::move(*read.record)}, 0);
    return job;
}

bool CPrinterJobs::ControlJob(uint32_t JobId, uint32_t command) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool accepted = printers_detail::spooler_calls().SetJob(h, JobId, 0, nullptr, command);
    sp::ClosePrinter(h);
    // The list is not read here. It is read again at its next look.
    RefreshWhenRead();
    return accepted;
}

bool CPrinterJobs::ControlCancel(uint32_t JobId) {
    const platform::core::VersionInfo v = platform::core::get_version();
    // Platform 2 at major version 4 or later deletes the job. Other systems cancel it.
    const bool nt4_or_later = v.platform_id == 2 && v.major >= 4;
    return ControlJob(JobId, nt4_or_later ? sp::JOB_CONTROL_DELETE : sp::JOB_CONTROL_CANCEL);
}

bool CPrinterJobs::ControlRestart(uint32_t JobId) { return ControlJob(JobId, sp::JOB_CONTROL_RESTART); }

bool CPrinterJobs::ControlResume(uint32_t JobId) { return ControlJob(JobId, sp::JOB_CONTROL_RESUME); }

bool CPrinterJobs::ControlPause(uint32_t JobId) { return ControlJob(JobId, sp::JOB_CONTROL_PAUSE); }

bool CPrinterJobs::PositionMoveDown(uint32_t JobId) { return MovePosition(JobId, +1); }

bool CPrinterJobs::PositionMoveUp(uint32_t JobId) { return MovePosition(JobId, -1); }

bool CPrinterJobs::SetStatusText(uint32_t JobId, const std::string& text) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_, sp::PRINTER_ACCESS_ADMINISTER);
    if (h == 0) return false;
    bool accepted = false;
    // Reads the job at level 1 and writes it back with only the status text changed, with no
    // control command.
    auto read = printers_detail::read_job1(h, JobId);
    if (read.record) {
        read.record->pStatus = text;
        // The place read a moment ago is stale once another process takes
        // a job ahead of this one out of the queue: sent back, it would
        // move the job or be refused. The place stays as the spooler has it.
        read.record->Position = sp::JOB_POSITION_UNSPECIFIED;
        accepted = printers_detail::spooler_calls().SetJob(h, JobId, 1, &*read.record, 0);
    }
    sp::ClosePrinter(h);
    return accepted;
}

bool CPrinterJobs::ClaimJob(uint32_t JobId, const std::string& note, sp::JobClaim& claim, sp::JobStep step) {
    // The claim is cleared first, so a caller sees an empty claim whenever false is returned.
    claim = sp::JobClaim{};
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool claimed = sp::ClaimJob(h, JobId, note, &claim, step);
    // The error is taken before ClosePrinter, which could set another, and is restored afterwards.
    const uint32_t error = sp::GetLastError();
    sp::ClosePrinter(h);
    sp::SetLastError(error);  // why it was refused, for the caller
    return claimed;
}

bool CPrinterJobs::ReleaseJob(uint32_t JobId) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool released = sp::ReleaseJob(h, JobId);
    sp::ClosePrinter(h);
    return released;
}

bool CPrinterJobs::JobMark(uint32_t JobId, sp::JobMark& mark) {
    // The mark is cleared first, so a failed read leaves it empty.
    mark = sp::JobMark{};
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool read = sp::GetJobMark(h, JobId, &mark);
    sp::ClosePrinter(h);
    return read;
}

bool CPrinterJobs::MarkDamaged(uint32_t JobId, const std::string& cause) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool marked = sp::MarkJobDamaged(h, JobId, cause);
    sp::ClosePrinter(h);
    return marked;
}

bool CPrinterJobs::MarkNoRoom(uint32_t JobId, const sp::JobMark::NoRoom* room) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool marked = sp::MarkJobNoRoom(h, JobId, room);
    sp::ClosePrinter(h);
    return marked;
}

bool CPrinterJobs::NoteTold(uint32_t JobId, const std::string& cause, bool& first) {
    // first stays false unless the spooler call sets it.
    first = false;
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool noted = sp::NoteJobTold(h, JobId, cause, &first);
    sp::ClosePrinter(h);
    return noted;
}

std::string CPrinterJobs::SpoolFile(const std::string& printer, uint32_t JobId) {
    return sp::job_spool_file(printer, JobId);
}

bool CPrinterJobs::RecordFiling(uint32_t JobId, const sp::JobFiling* filing) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool recorded = sp::RecordJobFiling(h, JobId, filing);
    sp::ClosePrinter(h);
    return recorded;
}

bool CPrinterJobs::RecordMailed(uint32_t JobId) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool recorded = sp::RecordJobMailed(h, JobId);
    sp::ClosePrinter(h);
    return recorded;
}

bool CPrinterJobs::RecordPrinted(uint32_t JobId) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool recorded = sp::RecordJobPrinted(h, JobId);
    const uint32_t error = sp::GetLastError();
    sp::ClosePrinter(h);
    sp::SetLastError(error);  // why it was refused, for the caller
    return recorded;
}

bool CPrinterJobs::MovePosition(uint32_t JobId, int32_t step) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_, sp::PRINTER_ACCESS_ADMINISTER);
    if (h == 0) return false;
    bool accepted = false;
    auto read = printers_detail::read_job1(h, JobId);
    if (read.record) {
        // Unsigned arithmetic: a step past either end gives a position the
        // spooler refuses, never an overflow here.
        read.record->Position += static_cast<uint32_t>(step);
        // Example: position 3 with step -1 becomes 2, because adding 0xFFFFFFFF wraps.
        accepted = printers_detail::spooler_calls().SetJob(h, JobId, 1, &*read.record, 0);
    }
    sp::ClosePrinter(h);
    return accepted;
}
