// One print job: a snapshot of the spooler's job record with a status text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/spooler/spooler.h"
#include "shared/printers/CDevMode.h"

class CPrinterJobInfo {
public:
    CPrinterJobInfo();

    bool IsPaused() const { return (rec_.Status & platform::spooler::JOB_STATUS_PAUSED) != 0; }
    uint32_t SizeMax() const { return SizeMax_; }
    uint32_t TotalPagesMax() const { return TotalPagesMax_; }
    const std::string& datatype() const { return rec_.pDatatype; }
    std::shared_ptr<CDevMode> DevMode() const { return DevMode_; }
    const std::string& document() const { return rec_.pDocument; }
    const std::string& DriverName() const { return rec_.pDriverName; }
    uint32_t JobId() const { return rec_.JobId; }
    const std::string& MachineName() const { return rec_.pMachineName; }
    const std::string& NotifyName() const { return rec_.pNotifyName; }
    uint32_t PagesPrinted() const { return rec_.PagesPrinted; }
    const std::string& Parameters() const { return rec_.pParameters; }
    uint32_t Position() const { return rec_.Position; }
    const std::string& printername() const { return rec_.pPrinterName; }
    const std::string& PrintProcessor() const { return rec_.pPrintProcessor; }
    uint32_t Priority() const { return rec_.Priority; }
    uint32_t Size() const { return rec_.Size; }
    // The submission time as a local date and time, to the second.
    platform::core::SystemTime Submitted() const;
    uint32_t StartTime() const { return rec_.StartTime; }
    uint32_t Status() const { return rec_.Status; }
    // The spooler's own status text of the job when it has one, else the
    // texts of the status bits (see StatusTextOf).
    std::string StatusText() const;
    uint32_t Time() const { return rec_.Time; }
    uint32_t TotalPages() const { return rec_.TotalPages; }
    uint32_t UntilTime() const { return rec_.UntilTime; }
    const std::string& username() const { return rec_.pUserName; }

    // The text of job status bits: "Paused", "Error" and "User Intervention
    // Required" replace what was there; the others are appended, joined by
    // " - "; no such bit gives "".
    static std::string StatusTextOf(uint32_t status);

    // ---- reserved to CPrinterJobs
    // Raise the high-water marks to `value` when it is larger.
    void RaiseSizeMax(uint32_t value);
    void RaiseTotalPagesMax(uint32_t value);
    // Loads record `index` of an enumeration (nothing when out of range).
    void LoadFromBuffer(const std::vector<platform::spooler::JobInfo2>& buffer, size_t index);
    // A spooler time (UTC) as a date and time to the second, in local time
    // when `to_local`.
    static platform::core::SystemTime SystemTimeToDate(const platform::core::SystemTime& utc, bool to_local);

private:
    platform::spooler::JobInfo2 rec_;  // the device mode is kept in DevMode_ only
    std::shared_ptr<CDevMode> DevMode_;
    uint32_t SizeMax_ = 0;
    uint32_t TotalPagesMax_ = 0;
};
