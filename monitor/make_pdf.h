// "Make PDF": hands one job of a printer to the engine's "Create PDF"
// dialog, after pausing the printer and the job; a job that is not EMF
// offers to set the printer up for EMF spooling instead.
#pragma once

#include <memory>
#include <string>

#include "platform/com/com.h"

class CPrinterInfo;
class CPrinterJobInfo;

namespace make_pdf {

// The proposed PDF: <path>pdf\<owner>_<job id>.pdf, the folder made. The
// owner's characters that a file name may not hold become "_". A `path`
// Windows could not hold is refused: nothing is made and the PDF is
// proposed in the monitor's own folder.
std::string target_path(const std::string& owner, uint32_t job_id);

// Runs the command for `job` (nothing without one); returns the target
// path built for a hand-over ("" when none happened).
std::string run(CPrinterInfo& printer, const std::shared_ptr<CPrinterJobInfo>& job,
                const platform::com::ObjectRef& mypdf, const platform::com::ObjectRef& calls);

}  // namespace make_pdf
