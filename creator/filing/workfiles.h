// The suite's own work files of a filing: the temporary PDF a conversion
// writes in the run's private temporary folder, and the atomic writer's
// temporary files beside the filed ones, cleared up after a run that ended
// before it could remove them; and why a file cannot be written, in words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "creator/filing/job_entry.h"
#include "platform/files/folder.h"

namespace creator {

// A file error of the file layer in words: "the disk is full", "the folder
// is missing", "the name is too long", "access is denied", "a file of that
// name is already there", else "error <code>".
std::string write_problem(long error);

// Why no file can be written as `path`, found without writing: its folder
// is missing, or a part of the name is longer than a file system takes
// (255 bytes). nullopt when neither.
std::optional<std::string> path_problem(const std::string& path);

// Why a conversion into `path` failed: path_problem, else what a trial
// write of a file there reports (the trial file is removed again). nullopt
// when a file can be written there, so the cause lies in the conversion.
std::optional<std::string> conversion_problem(const std::string& path);

// A new, empty file of this run's own named after `base`:
// `<base>.~<process id>-<n>`, as the atomic writer names its temporary
// files, created exclusively (never over a file or through a link that is
// there). "" when none can be made (the file error in `error`).
std::string own_file(const std::string& base, long& error);

// A copy of a converted file staged in the job's folder, for a move there
// from another file system: it lies in a folder of the run's own inside
// the job's folder (owner-only, made exclusively under a name nobody can
// take in advance, used through its handle), where no other account can
// reach it before it takes its final name.
struct StagedCopy {
    std::optional<platform::files::Folder> folder;  // the run's own folder
    std::string folder_name;                         // its name in the job's folder
    std::string name;                                // the copy's name in it
};
// Copies `source` (read through its handle, from its start) as `name` into
// a new folder of the run's own made in `folder`; `source` then holds the
// copy. `name` is the name of the run's own converted file (own_file's, of
// a temporary name): what a later run takes for this run's copy when this
// one ended before it removed it. False with the file error in `error`;
// nothing of the copy is left then.
bool stage_copy(const platform::files::Folder& folder, const std::string& name, platform::files::File& source,
                StagedCopy& staged, long& error);
// Removes the run's own folder of a staged copy from `folder`, with what is
// still in it (only while that name still holds it).
void drop_staged(const platform::files::Folder& folder, StagedCopy& staged);

// Removes from `folder` (through its handle) the atomic writer's temporary
// files and the runs' own files ("<name>.~<process id>-<n>") whose process
// no longer runs, and what such runs staged copies in: in a folder of the
// account's own, closed to others and named as a staging folder of an ended
// run, the copy that run staged, then the folder when it holds nothing
// else (a folder holding anything else stays, with what it holds).
void remove_leftovers(const platform::files::Folder& folder);

// Removes from the run's temporary folder `folder` what runs that ended
// left of their conversions, whatever became of their jobs (converted,
// passed over, gone from the queue): each file own_file made from a name
// temp_name gives (`<stamp>_<jobid>.tmp` or `<title>_<stamp>.tmp`, then
// `.~<process id>-<n>`), and the atomic writer's files beside one
// (`<that name>.~<process id>-<n>`), when the process in its name no
// longer runs. Nothing else in the folder is touched.
void clear_ended_conversions(const std::string& folder);

}  // namespace creator
