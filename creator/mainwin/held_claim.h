// The claim a run of creator holds on the job it works on, so that no
// other process converts, files or mails that job meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/printers/printers.h"

namespace creator {

// Holds the claim on a job for one run and gives it up when the run ends,
// whatever way it ends. A run that is killed keeps it until then: the
// spooler frees it once the process has ended.
class HeldClaim {
public:
    HeldClaim(const std::string& printer, uint32_t id) : queue_(printer), id_(id) {}
    ~HeldClaim() {
        if (held_) queue_.ReleaseJob(id_);
    }
    HeldClaim(const HeldClaim&) = delete;
    HeldClaim& operator=(const HeldClaim&) = delete;

    // Takes the claim, or renews it with a new note, at the run's step;
    // false when another running process holds it or the job is no longer
    // queued.
    bool take(const std::string& note,
              platform::spooler::JobStep step = platform::spooler::JobStep::preparing) {
        held_ = queue_.ClaimJob(id_, note, claim_, step) || held_;
        note_ = note;
        return claim_.claimed;
    }
    // Says the run's step with the claim, its note kept: a run ended outside
    // the conversion is not counted against the job.
    bool at_step(platform::spooler::JobStep step) {
        platform::spooler::JobClaim renewed;
        return queue_.ClaimJob(id_, note_, renewed, step);
    }
    // Records the file about to be moved to its final name (nullptr drops
    // it from the record): the run's own record of its filing, which a
    // later run finishes from. What went out for the job (its mail, its
    // paper copy) stays noted with the record.
    bool record(const platform::spooler::JobFiling* filing) { return queue_.RecordFiling(id_, filing); }
    // Notes with the record that the job's mail was sent: a later run does
    // not send it again. (The engine notes the paper copy the same way, in
    // this process, the moment the spooler took it.)
    bool record_mailed() { return queue_.RecordMailed(id_); }
    // The job's mail was sent, its paper copy printed, by an earlier run
    // (its record, as the claim found it, says so).
    bool mailed_before() const { return claim_.filed && claim_.filed->mailed; }
    bool printed_before() const { return claim_.filed && claim_.filed->printed; }
    const platform::spooler::JobClaim& claim() const { return claim_; }
    // The job's record as the queue holds it now (nullptr when it left),
    // read by its id.
    std::shared_ptr<CPrinterJobInfo> job() const { return CPrinterJobs::ReadJob(queue_.DeviceName(), id_); }

private:
    CPrinterJobs queue_;
    uint32_t id_;
    bool held_ = false;
    std::string note_;
    platform::spooler::JobClaim claim_;
};

}  // namespace creator
