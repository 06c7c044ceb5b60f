// The texts of the job list: byte counts, progress, priority, sizes, dates.
#pragma once

#include <cstdint>
#include <string>

class CPrinterJobInfo;

namespace job_texts {

// A byte count as "1,023 bytes", "10.0 KB", "0.98 MB", "2.00 GB", with the
// user's decimal sign and digit grouping.
std::string FormatBytes(int32_t bytes);
// "3 page(s)" before the first printed page, else "Page 1 of 3".
std::string Progress(const CPrinterJobInfo& job);
// The size, or "<left>/<largest>" once the size fell below the largest seen.
std::string SizeText(const CPrinterJobInfo& job);
// "NO_PRIORITY", "MIN_PRIORITY", "MAX_PRIORITY" or the number.
std::string PriorityText(uint32_t priority);
// The job's key in the list ("1Ax" for job 26) and its tag ("1A").
std::string JobTag(uint32_t job_id);
std::string JobKey(uint32_t job_id);

}  // namespace job_texts
