// Filing of a converted job: the names of its files in the output folder
// and its job information file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "creator/filing/job_entry.h"
#include "platform/files/folder.h"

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

// The last part of a path: the name of a file in its folder.
std::string file_name_of(const std::string& path);

// The job's folder, opened once: the output folder, and below it
// `<owner>\<printer>\` when sorted, each made when missing and opened
// without following a symbolic link, and taken only when it is the
// account's own (a folder another account made there could be emptied or
// moved by it with the run's files in it). Every file of the filing is
// created, written, moved and removed through `folder`'s handle, so a
// folder swapped for a link after it was opened changes nothing the run
// writes.
struct OpenedFolder {
    std::optional<platform::files::Folder> folder;
    std::string problem;  // why it could not be opened, in words
    // When a folder below the output folder cannot be used for what stands
    // there (a symbolic link, anything else that is no folder, a folder of
    // another account's): that cause, which lasts until someone removes it.
    std::string kept;
};
OpenedFolder open_filing_folder(const std::string& output_folder, bool sorted, const std::string& owner,
                                const std::string& printer);
// The temporary name: `<stamp>_<jobid>.tmp` sorted, `<title>_<stamp>.tmp`
// not, in `folder`. A run converts into a file of its own made from it
// (own_file).
std::string temp_name(const std::string& folder, bool sorted, const JobEntry& job, const std::string& stamp);
// The final names: `<jobid>_<stamp>` sorted, `<title>` not. A name is taken
// when anything stands under the name of a PDF, information file or
// failed-mail message of that stem (a file, a folder, a symbolic link), in
// any letter case: then the stem becomes `<title>_<jobid>` (unsorted), and
// when that is taken too, the first free one of `<stem>_2`, `<stem>_3`, ...
// Nothing that is there is ever replaced. nullopt when no free name is
// found.
std::optional<FilingNames> final_names(const platform::files::Folder& folder, bool sorted, const JobEntry& job,
                                       const std::string& stamp);
// True when `pdf` is a name final_names could have given this job's PDF in
// `folder` (case ignored, as Windows paths are): a PDF named elsewhere is
// never taken for the job's own.
bool is_final_pdf_name(const std::string& pdf, const std::string& folder, bool sorted, const JobEntry& job);

// The job information file of one filing as this run writes it. Its text
// is the run's own, kept here: each change is made in it and written whole
// through the folder's handle, as one replacement of the name, and what
// the mail sends is this text, never the file read again (in a folder
// others may write, anything may stand under the name by then).
class JobInformation {
public:
    JobInformation(const platform::files::Folder& folder, std::string path);
    // The keys written into section "PDF" as ini_write_keys writes them
    // (an empty value removes its key). False when the file could not be
    // written (the reason in platform::files::GetLastError()); the text
    // stays as it was then.
    bool write(const std::vector<std::pair<std::string, std::string>>& keys);
    const std::string& path() const { return path_; }
    const std::string& text() const { return text_; }

private:
    const platform::files::Folder& folder_;
    std::string path_;
    std::string text_;
};

// Writes the keys "printer", "path", "document", "jobid", "MachineName",
// "name", "time" of section "PDF" in that order (an empty value writes no
// key), as one replacement of the file. False when the write failed (the
// reason in platform::files::GetLastError()); then none of them is written.
bool write_job_information(JobInformation& ini, const std::string& printer, const std::string& pdf,
                           const JobEntry& job);

}  // namespace creator
