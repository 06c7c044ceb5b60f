#include "creator/filing/workfiles.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string_view>
#include <vector>

#include "creator/filing/filing.h"
#include "platform/files/files.h"
#include "platform/files/folder.h"
#include "platform/system/process.h"
#include "shared/common/fileapi.h"
#include "shared/common/text.h"

namespace creator {

namespace files = platform::files;
using common_text::all_digits;

namespace {

// The name of the folders copies are staged in ("<prefix>.~<process
// id>-<n>"), in a job's folder.
constexpr std::string_view kStagingPrefix = ".filing";

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name temp_name gives some job: `<stamp>_<jobid>.tmp` or
// `<title>_<stamp>.tmp` (the stamp 14 digits).
bool is_temp_name(std::string_view name) {
    constexpr size_t kStamp = 14;
    if (!common_text::ends_with(common_text::lower(name), ".tmp")) return false;
    const std::string_view stem = name.substr(0, name.size() - 4);
    if (stem.size() < kStamp + 2) return false;
    const bool sorted =
        all_digits(stem.substr(0, kStamp)) && stem[kStamp] == '_' && all_digits(stem.substr(kStamp + 1));
    const bool unsorted = stem[stem.size() - kStamp - 1] == '_' && all_digits(stem.substr(stem.size() - kStamp));
    return sorted || unsorted;
}

// A run's file made from a temporary name, or the atomic writer's file
// beside one.
bool is_conversion_file(const std::string& name) {
    if (!files::AtomicWriterOf(name)) return false;
    std::string base = name.substr(0, name.rfind(".~"));
    if (is_temp_name(base)) return true;
    if (!files::AtomicWriterOf(base)) return false;
    base.erase(base.rfind(".~"));
    return is_temp_name(base);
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
        case files::ERROR_STOPPED_ON_SYMLINK: return "a symbolic link stands under the name";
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

std::string own_file(const std::string& base, long& error) {
    error = 0;
    static std::atomic<unsigned long> counter{0};
    const std::string pid = std::to_string(platform::system::current_process_id());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = base + ".~" + pid + "-" + std::to_string(++counter);
        files::File file;
        if (file.open(name, files::GENERIC_WRITE, 0, files::CREATE_NEW)) {
            if (file.close()) return name;
            files::DeleteFile(name, true);
            return "";
        }
        // A leftover of an ended run of the same id is passed over.
        error = file.last_error();
        if (error != files::ERROR_FILE_EXISTS) return "";
    }
    return "";
}

bool stage_copy(const files::Folder& folder, const std::string& name, files::File& source, StagedCopy& staged,
                long& error) {
    staged = StagedCopy{};
    staged.folder = folder.make_private(kStagingPrefix, staged.folder_name);
    if (!staged.folder) {
        error = files::GetLastError();
        return false;
    }
    files::File copy;
    if (!copy.open_at(*staged.folder, name, files::GENERIC_READ | files::GENERIC_WRITE,
                      files::FILE_SHARE_READ | files::FILE_SHARE_WRITE | files::FILE_SHARE_DELETE, files::CREATE_NEW)) {
        error = copy.last_error();
        drop_staged(folder, staged);
        return false;
    }
    bool ok = source.seek(0);
    std::vector<char> buffer(1 << 20);
    for (size_t got = 0; ok;) {
        ok = source.read(buffer.data(), buffer.size(), got);
        if (!ok || got == 0) break;
        size_t done = 0;
        ok = copy.write(buffer.data(), got, done) && done == got;
    }
    ok = ok && copy.flush();
    if (!ok) {
        error = copy.last_error() ? copy.last_error() : source.last_error();
        copy.close();
        drop_staged(folder, staged);
        return false;
    }
    staged.name = name;
    source = std::move(copy);
    return true;
}

void drop_staged(const files::Folder& folder, StagedCopy& staged) {
    if (staged.folder) folder.delete_folder(staged.folder_name, *staged.folder);
    staged = StagedCopy{};
}

void remove_leftovers(const files::Folder& folder) {
    fileapi::remove_ended_writers(folder);
    // The folders ended runs staged copies in (only the account's own,
    // closed to others; a folder of another's named so stays): what such a
    // run put there goes, its staged copy, and then the folder, only when
    // nothing else is in it. A folder of that name holding anything else
    // (the account's own folder renamed so by another account, say) keeps
    // it all.
    const auto names = folder.entries();
    if (!names) return;
    for (const auto& name : *names) {
        if (!name.starts_with(std::string(kStagingPrefix) + ".~")) continue;
        const auto writer = files::AtomicWriterOf(name);
        if (!writer || platform::system::process_start_time(*writer) != 0) continue;
        const auto staging = folder.sub(name, false);
        if (!staging || staging->not_private()) continue;
        if (const auto held = staging->entries())
            for (const auto& entry : *held)
                if (files::AtomicWriterOf(entry) == writer && is_conversion_file(entry) &&
                    staging->kind(entry) == files::EntryKind::file)
                    staging->delete_file(entry, true);
        folder.delete_empty_folder(name, *staging);
    }
}

void clear_ended_conversions(const std::string& folder) {
    // A folder that is not the account's own holds nothing its runs left.
    if (const auto temps = files::Folder::open(folder); temps && !temps->not_private())
        fileapi::remove_ended_writers(*temps, is_conversion_file);
}

}  // namespace creator
