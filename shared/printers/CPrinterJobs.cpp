#include "shared/printers/CPrinterJobs.h"

#include <algorithm>

#include "platform/core/core.h"
#include "shared/printers/spooler_calls.h"

namespace sp = platform::spooler;
using printers_detail::ascii_upper;

void CPrinterJobs::DeviceName(const std::string& name) {
    DeviceName_ = name;
    Refresh();
}

std::string CPrinterJobs::KeyOf(uint32_t JobId) { return printers_detail::upper_hex(JobId); }

uint32_t CPrinterJobs::Count() {
    const uint32_t n = QueuedJobCount(0);
    if (n != jobs_.size()) Refresh();
    return n;
}

std::shared_ptr<CPrinterJobInfo> CPrinterJobs::Item(std::string_view key) const {
    const std::string wanted = ascii_upper(key);
    for (const auto& job : jobs_)
        if (KeyOf(job->JobId()) == wanted) return job;
    return nullptr;
}

std::shared_ptr<CPrinterJobInfo> CPrinterJobs::Item(int32_t position) const {
    if (position < 1 || static_cast<size_t>(position) > jobs_.size()) return nullptr;
    return jobs_[static_cast<size_t>(position) - 1];
}

CPrinterJobs::JobList CPrinterJobs::NewEnum() const { return jobs_; }

std::shared_ptr<CPrinterJobInfo> CPrinterJobs::FindJob(uint32_t JobId) const { return Item(KeyOf(JobId)); }

uint32_t CPrinterJobs::QueuedJobCount(sp::PrinterHandle printer) {
    sp::PrinterHandle h = printer;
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

void CPrinterJobs::Refresh() {
    uint32_t n = 0;
    std::vector<uint32_t> ids;
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h != 0) {
        n = QueuedJobCount(h);
        if (n >= 1) {
            ids.assign(n, 0);
            const auto listed = printers_detail::enum_jobs2(h, 0, n);
            if (listed.record) {
                const size_t returned = std::min<size_t>(listed.record->size(), n);
                for (size_t i = 0; i < returned; ++i) {
                    auto job = std::make_shared<CPrinterJobInfo>();
                    job->LoadFromBuffer(*listed.record, i);
                    if (auto old = FindJob(job->JobId())) {
                        job->RaiseSizeMax(old->SizeMax());
                        job->RaiseTotalPagesMax(old->TotalPagesMax());
                        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), old));
                    }
                    jobs_.push_back(job);
                    ids[i] = job->JobId();
                }
            }
        }
        sp::ClosePrinter(h);
    }
    if (n < 1) {
        jobs_.clear();
        return;
    }
    std::erase_if(jobs_, [&ids](const std::shared_ptr<CPrinterJobInfo>& job) {
        return std::find(ids.begin(), ids.end(), job->JobId()) == ids.end();
    });
}

bool CPrinterJobs::ControlJob(uint32_t JobId, uint32_t command) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool accepted = printers_detail::spooler_calls().SetJob(h, JobId, 0, nullptr, command);
    sp::ClosePrinter(h);
    Refresh();
    return accepted;
}

bool CPrinterJobs::ControlCancel(uint32_t JobId) {
    const platform::core::VersionInfo v = platform::core::get_version();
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
    auto read = printers_detail::read_job1(h, JobId);
    if (read.record) {
        read.record->pStatus = text;
        accepted = printers_detail::spooler_calls().SetJob(h, JobId, 1, &*read.record, 0);
    }
    sp::ClosePrinter(h);
    return accepted;
}

bool CPrinterJobs::ClaimJob(uint32_t JobId, const std::string& note, sp::JobClaim& claim) {
    claim = sp::JobClaim{};
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool claimed = sp::ClaimJob(h, JobId, note, &claim);
    sp::ClosePrinter(h);
    return claimed;
}

bool CPrinterJobs::ReleaseJob(uint32_t JobId) {
    const sp::PrinterHandle h = printers_detail::open_printer(DeviceName_);
    if (h == 0) return false;
    const bool released = sp::ReleaseJob(h, JobId);
    sp::ClosePrinter(h);
    return released;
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
        accepted = printers_detail::spooler_calls().SetJob(h, JobId, 1, &*read.record, 0);
    }
    sp::ClosePrinter(h);
    return accepted;
}
