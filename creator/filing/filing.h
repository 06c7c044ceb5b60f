// Filing of a converted job: the names of its files in the output folder
// and its job information file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "creator/filing/job_entry.h"

namespace creator {

// The longest name of one file or folder a file system takes, in bytes.
inline constexpr size_t kNameBytes = 255;

// A file-name stem from a document title: the texts "http://", ":", "/",
// "\", "?", ";", "|", " - Notepad" and the Office programs' prefixes are
// removed, and so are the other characters a file name cannot hold (control
// characters, '*', '"', '<', '>'); then a name of 5 or more characters with
// a dot loses its last dot and what follows. No trimming.
std::string clean_docname(std::string_view title);

// A folder name from outside (a job's owner, a printer): control characters
// and characters a Windows file name cannot hold become "_", the name is cut
// to the longest a file system takes (at a character boundary), and a name
// left empty or made only of dots and blanks becomes "_", so the folder
// always lies inside its parent and is never hidden.
std::string safe_folder_name(std::string_view name);

// The stem that a job's files take from its title in the unsorted layout:
// clean_docname of the document, cut at a character boundary so that every
// name built on it (with the job id, a counter, a stamp and an extension)
// fits a file system; the job id when the title leaves nothing but dots and
// blanks.
std::string title_stem(const JobEntry& job);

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
// The first folder of `folder` below the output folder that is a symbolic
// link (nullopt when none is): the job's files never go through one.
std::optional<std::string> link_in_folder(const std::string& output_folder, const std::string& folder);
// The temporary name: `<stamp>_<jobid>.tmp` sorted, `<title>_<stamp>.tmp`
// not. A run converts into a file of its own made from it (own_file).
std::string temp_name(const std::string& folder, bool sorted, const JobEntry& job, const std::string& stamp);
// The final names: `<jobid>_<stamp>` sorted, `<title>` not. A name is taken
// when anything stands under the name of a PDF, information file or
// failed-mail message of that stem (a file, a folder, a symbolic link):
// then the stem becomes `<title>_<jobid>` (unsorted), and when that is
// taken too, the first free one of `<stem>_2`, `<stem>_3`, ... Nothing that
// is there is ever replaced. nullopt when no free name is found.
std::optional<FilingNames> final_names(const std::string& folder, bool sorted, const JobEntry& job,
                                       const std::string& stamp);
// True when `pdf` is a name final_names could have given this job's PDF in
// `folder` (case ignored, as Windows paths are): a PDF named elsewhere is
// never taken for the job's own.
bool is_final_pdf_name(const std::string& pdf, const std::string& folder, bool sorted, const JobEntry& job);

// Writes the keys "printer", "path", "document", "jobid", "MachineName",
// "name", "time" of section "PDF" in that order (an empty value writes no
// key), as one replacement of the file. False when the write failed (the
// reason in platform::files::GetLastError()); then none of them is written.
bool write_job_information(const std::string& ini, const std::string& printer, const std::string& pdf,
                           const JobEntry& job);

}  // namespace creator
