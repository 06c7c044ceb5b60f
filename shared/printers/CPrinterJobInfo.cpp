/*
 * Holds one job record, loaded from an enumeration buffer. Its device mode moves into its own
 * CDevMode and is dropped from the record. SizeMax_ and TotalPagesMax_ are kept across loads and
 * only ever rise. CPrinterJobs carries them over when it replaces a job's object.
 */
#include "shared/printers/CPrinterJobInfo.h"

#include <algorithm>

namespace sp = platform::spooler;

CPrinterJobInfo::CPrinterJobInfo() : DevMode_(std::make_shared<CDevMode>()) {}

platform::core::SystemTime CPrinterJobInfo::Submitted() const { return SystemTimeToDate(rec_.Submitted, true); }

std::string CPrinterJobInfo::StatusText() const {
    if (!rec_.pStatus.empty()) return rec_.pStatus;
    return StatusTextOf(rec_.Status);
}

// The spooler's own texts of the status bits; the one table lives in the
// spooler layer.
std::string CPrinterJobInfo::StatusTextOf(uint32_t status) { return sp::job_status_text(status); }

void CPrinterJobInfo::RaiseSizeMax(uint32_t value) { SizeMax_ = std::max(SizeMax_, value); }

void CPrinterJobInfo::RaiseTotalPagesMax(uint32_t value) { TotalPagesMax_ = std::max(TotalPagesMax_, value); }

void CPrinterJobInfo::LoadFromBuffer(const std::vector<sp::JobInfo2>& buffer, size_t index) {
    // The record is cleared first, so an out-of-range index leaves an empty record but keeps the
    // high-water marks.
    rec_ = sp::JobInfo2{};
    DevMode_ = std::make_shared<CDevMode>();
    if (index >= buffer.size()) return;
    rec_ = buffer[index];
    if (rec_.pDevMode) DevMode_->LoadFromAddress(&*rec_.pDevMode);
    rec_.pDevMode.reset();
    RaiseSizeMax(rec_.Size);
    RaiseTotalPagesMax(rec_.TotalPages);
}

platform::core::SystemTime CPrinterJobInfo::SystemTimeToDate(const platform::core::SystemTime& utc, bool to_local) {
    platform::core::SystemTime t = utc;
    // Milliseconds are zeroed in both cases, so times compare to the second.
    if (to_local) t = platform::core::to_local(platform::core::from_utc(utc));
    t.milliseconds = 0;
    return t;
}
