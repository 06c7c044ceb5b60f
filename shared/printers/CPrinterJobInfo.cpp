#include "shared/printers/CPrinterJobInfo.h"

#include <algorithm>

namespace sp = platform::spooler;

CPrinterJobInfo::CPrinterJobInfo() : DevMode_(std::make_shared<CDevMode>()) {}

platform::core::SystemTime CPrinterJobInfo::Submitted() const { return SystemTimeToDate(rec_.Submitted, true); }

std::string CPrinterJobInfo::StatusText() const {
    if (!rec_.pStatus.empty()) return rec_.pStatus;
    return StatusTextOf(rec_.Status);
}

std::string CPrinterJobInfo::StatusTextOf(uint32_t status) {
    std::string text;
    if (status & sp::JOB_STATUS_PAUSED) text = "Paused";
    if (status & sp::JOB_STATUS_ERROR) text = "Error";
    if (status & sp::JOB_STATUS_USER_INTERVENTION) text = "User Intervention Required";

    struct Appended {
        uint32_t bit;
        const char* text;
    };
    static constexpr Appended kAppended[] = {
        {sp::JOB_STATUS_OFFLINE, "Offline"},      {sp::JOB_STATUS_PAPEROUT, "Paper Out"},
        {sp::JOB_STATUS_DELETING, "Deleting..."}, {sp::JOB_STATUS_SPOOLING, "Spooling..."},
        {sp::JOB_STATUS_PRINTING, "Printing..."}, {sp::JOB_STATUS_RESTART, "Restarting..."},
        {sp::JOB_STATUS_PRINTED, "Printed"},      {sp::JOB_STATUS_DELETED, "Deleted"},
        {sp::JOB_STATUS_BLOCKED_DEVQ, "Cannot Print"},
    };
    for (const Appended& a : kAppended) {
        if (!(status & a.bit)) continue;
        if (!text.empty()) text += " - ";
        text += a.text;
    }
    return text;
}

void CPrinterJobInfo::RaiseSizeMax(uint32_t value) { SizeMax_ = std::max(SizeMax_, value); }

void CPrinterJobInfo::RaiseTotalPagesMax(uint32_t value) { TotalPagesMax_ = std::max(TotalPagesMax_, value); }

void CPrinterJobInfo::LoadFromBuffer(const std::vector<sp::JobInfo2>& buffer, size_t index) {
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
    if (to_local) t = platform::core::to_local(platform::core::from_utc(utc));
    t.milliseconds = 0;
    return t;
}
