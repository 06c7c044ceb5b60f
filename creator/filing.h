// Filing of a converted job: the names of its files in the output folder
// and its job information file.
#pragma once

#include <string>
#include <string_view>

#include "creator/mainwin_core.h"

namespace creator {

// A file-name stem from a document title: the texts "http://", ":", "/",
// "\", "?", ";", "|", " - Notepad" and the Office programs' prefixes are
// removed, then a name of 5 or more characters with a dot loses its last
// dot and what follows. No trimming.
std::string clean_docname(std::string_view title);

// A folder name from outside (a job's owner, a printer): characters a
// Windows file name cannot hold become "_", and so does a whole name "",
// "." or "..", so the folder always lies inside its parent.
std::string safe_folder_name(std::string_view name);

// Where one job is filed. All names lie in `folder`.
struct FilingNames {
    std::string folder;  // ends in '\'
    std::string pdf;     // the final PDF
    std::string ini;     // the job information file
};

// The folder of a job: the output folder ('\' added), below it
// `<owner>\<printer>\` when sorted (created when missing).
std::string filing_folder(const std::string& output_folder, bool sorted, const std::string& owner,
                          const std::string& printer);
// The temporary name: `<stamp>_<jobid>.tmp` sorted, `<title>_<stamp>.tmp` not.
std::string temp_name(const std::string& folder, bool sorted, const JobEntry& job, const std::string& stamp);
// The final names: `<jobid>_<stamp>` sorted; `<title>` not, or
// `<title>_<jobid>` when a PDF or information file of that title is
// already there (an earlier document is never replaced).
FilingNames final_names(const std::string& folder, bool sorted, const JobEntry& job, const std::string& stamp);
// True when `pdf` is a name final_names could have given this job's PDF in
// `folder` (case ignored, as Windows paths are): a PDF named elsewhere is
// never taken for the job's own.
bool is_final_pdf_name(const std::string& pdf, const std::string& folder, bool sorted, const JobEntry& job);

// Writes the keys "printer", "path", "document", "jobid", "MachineName",
// "name", "time" of section "PDF" in that order (an empty value writes no
// key). False when a write failed (the reason in
// platform::files::GetLastError()); the keys after it are not written.
bool write_job_information(const std::string& ini, const std::string& printer, const std::string& pdf,
                           const JobEntry& job);

}  // namespace creator
