#include "creator/filing/workfiles.h"

#include <algorithm>
#include <cctype>

#include "creator/filing/filing.h"
#include "platform/files/files.h"
#include "platform/system/process.h"
#include "shared/common/text.h"

namespace creator {

namespace files = platform::files;

namespace {

// Longest name of one file or folder that the file systems take, in bytes.
constexpr size_t kNameMax = 255;

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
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
        if (end - start > kNameMax)
            return "the name is too long (" + std::to_string(end - start) + " bytes where at most " +
                   std::to_string(kNameMax) + " fit)";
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
    return (digits(sorted_stamp) && common_text::lower(temp_name(folder, true, job, sorted_stamp)) == wanted) ||
           (digits(unsorted_stamp) && common_text::lower(temp_name(folder, false, job, unsorted_stamp)) == wanted);
}

void remove_leftovers(const std::string& folder) {
    const auto names = files::FolderFiles(folder);
    if (!names) return;
    for (const auto& name : *names) {
        const auto mark = name.rfind(".~");
        if (mark == std::string::npos) continue;
        const std::string tail = name.substr(mark + 2);
        const auto dash = tail.find('-');
        if (dash == std::string::npos || !digits(tail.substr(0, dash)) || !digits(tail.substr(dash + 1))) continue;
        const auto pid = common_text::to_whole(tail.substr(0, dash), 1, UINT32_MAX);
        if (!pid || platform::system::process_start_time(static_cast<uint32_t>(*pid)) != 0) continue;
        files::DeleteFile(folder + name, true);
    }
}

}  // namespace creator
