#include "creator/filing/workfiles.h"

#include <algorithm>
#include <cctype>

#include "creator/filing/filing.h"
#include "platform/files/files.h"
#include "platform/system/process.h"
#include "shared/common/text.h"

namespace creator {

namespace files = platform::files;
using common_text::all_digits;

namespace {

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string write_problem(long error) {
    switch (error) {
        case files::ERROR_DISK_FULL: return "the disk is full";
        case files::ERROR_FILE_NOT_FOUND:
        case files::ERROR_PATH_NOT_FOUND: return "the folder is missing";
        case files::ERROR_FILENAME_EXCED_RANGE: return "the name is too long";
        case files::ERROR_ACCESS_DENIED: return "access is denied";
        case files::ERROR_FILE_EXISTS: return "a file of that name is already there";
        case files::ERROR_SHARING_VIOLATION: return "the file is in use";
        default: return "error " + std::to_string(error);
    }
}

std::optional<std::string> path_problem(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos) end = path.size();
        if (end - start > kNameBytes)
            return "the name is too long (" + std::to_string(end - start) + " bytes where at most " +
                   std::to_string(kNameBytes) + " fit)";
        start = end + 1;
    }
    const std::string folder = folder_of(path);
    if (!folder.empty() && !files::FolderExists(folder)) return "the folder " + folder + " is missing";
    return std::nullopt;
}

std::optional<std::string> conversion_problem(const std::string& path) {
    if (auto problem = path_problem(path)) return problem;
    // As much as a small document takes: a disk too full for the document
    // is too full for this too.
    const std::string trial(64 * 1024, '\0');
    if (!files::write_all_atomic(path, trial)) return write_problem(files::GetLastError());
    files::DeleteFile(path, true);
    return std::nullopt;
}

bool is_temp_name(const std::string& path, const JobEntry& job) {
    const std::string folder = folder_of(path);
    const std::string name = path.substr(folder.size());
    constexpr size_t kStamp = 14;
    if (name.size() < kStamp + 4 || !common_text::ends_with(common_text::lower(name), ".tmp")) return false;
    const std::string sorted_stamp = name.substr(0, kStamp);
    const std::string unsorted_stamp = name.substr(name.size() - 4 - kStamp, kStamp);
    const std::string wanted = common_text::lower(path);
    return (all_digits(sorted_stamp) && common_text::lower(temp_name(folder, true, job, sorted_stamp)) == wanted) ||
           (all_digits(unsorted_stamp) && common_text::lower(temp_name(folder, false, job, unsorted_stamp)) == wanted);
}

void remove_leftovers(const std::string& folder) {
    const auto names = files::FolderFiles(folder);
    if (!names) return;
    for (const auto& name : *names) {
        const auto writer = files::AtomicWriterOf(name);
        if (!writer || platform::system::process_start_time(*writer) != 0) continue;
        files::DeleteFile(folder + name, true);
    }
}

void clear_up_temp(const std::string& note, const JobEntry& job) {
    if (note.empty() || !is_temp_name(note, job)) return;
    files::DeleteFile(note, true);
    remove_leftovers(folder_of(note));
}

}  // namespace creator
