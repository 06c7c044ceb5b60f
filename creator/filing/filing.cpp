#include "creator/filing/filing.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "creator/filing/workfiles.h"
#include "platform/files/files.h"
#include "shared/common/fileapi.h"
#include "shared/common/text.h"

namespace creator {

using common_text::ends_with;
using common_text::replace_all;

namespace {

// Room kept free beside every file name for the tags runs and writers add
// to it: a run converts into `<name>.~<pid>-<n>` (n counts the run's
// files), and an atomic write of that file puts its temporary file
// `<that name>.~<pid>-<m>` beside it (m a 64-bit number nobody can
// foresee, up to 20 digits). A process id has at most 7 digits (the
// kernel's limit, 4194304); the run's count is given 6.
constexpr size_t kPidDigits = 7;
constexpr size_t kWriterRoom = (2 + kPidDigits + 1 + 6) + (2 + kPidDigits + 1 + 20);
// The highest counter tried for a free name, and so the longest text a
// title stem gets after it: "_<jobid>_<counter>.pdf" (at most 20 bytes) or
// "_<stamp>.tmp" (19).
constexpr int kLastCounter = 9999;
constexpr size_t kTitleSuffixBytes = 20;
constexpr size_t kTitleBytes = kNameBytes - kWriterRoom - kTitleSuffixBytes;

// A control character (C0, DEL, or C1 written as UTF-8) starting at `s[i]`:
// its length in bytes, else 0.
size_t control_at(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < s.size()) {
        const auto next = static_cast<unsigned char>(s[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

bool forbidden_in_name(char c) { return std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos; }

// `s` with every control character and every character a file name cannot
// hold replaced by `with` ("" removes them).
std::string without_forbidden(std::string_view s, std::string_view with) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (const size_t n = control_at(s, i)) {
            out += with;
            i += n;
        } else if (forbidden_in_name(s[i])) {
            out += with;
            ++i;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// At most `max` bytes of `s`, never ending inside a character (a byte
// 10xxxxxx continues the character before it).
std::string cut_at_character(std::string_view s, size_t max) {
    if (s.size() <= max) return std::string(s);
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end));
}

// A name that would be hidden, or would name the folder itself or its
// parent: nothing but dots and blanks (or nothing at all).
bool only_dots_and_blanks(std::string_view s) { return s.find_first_not_of(". ") == std::string_view::npos; }

// The first stem that no file of the job's kinds uses in `folder`: `base`,
// else `retry`, else `retry` with a counter from 2 up.
std::optional<std::string> free_stem(const platform::files::Folder& folder, const std::string& base,
                                     const std::string& retry) {
    // Anything under a name takes it, in any letter case: a file, a
    // folder, a symbolic link (one pointing nowhere too). The folder's
    // names are read once, however many stems are tried (a folder whose
    // names are all taken holds thousands); a folder that cannot be read
    // is asked name by name.
    const auto listed = folder.entries();
    std::unordered_set<std::string> names;
    if (listed)
        for (const auto& name : *listed) names.insert(common_text::lower(name));
    auto taken = [&](const std::string& stem) {
        for (const char* ext : {".pdf", ".ini", ".eml"})
            if (listed ? names.count(common_text::lower(stem + ext)) != 0 : folder.taken(stem + ext)) return true;
        return false;
    };
    if (!taken(base)) return base;
    if (retry != base && !taken(retry)) return retry;
    for (int n = 2; n <= kLastCounter; ++n) {
        const std::string stem = retry + "_" + std::to_string(n);
        if (!taken(stem)) return stem;
    }
    return std::nullopt;
}

// What stands under a name, in words.
std::string kind_in_words(platform::files::EntryKind kind) {
    using platform::files::EntryKind;
    switch (kind) {
        case EntryKind::file: return "a file";
        case EntryKind::folder: return "a folder";
        case EntryKind::link: return "a symbolic link";
        case EntryKind::fifo: return "a FIFO";
        case EntryKind::socket: return "a socket";
        case EntryKind::device: return "a device";
        case EntryKind::none: break;
    }
    return "nothing";
}

// Opens the folder `name` below `parent` (made when missing), or says why
// it cannot be.
std::optional<platform::files::Folder> open_below(const platform::files::Folder& parent, const std::string& name,
                                                  OpenedFolder& why) {
    namespace files = platform::files;
    const std::string entry = parent.entry(name);
    const std::string path = parent.path() + entry;
    auto sub = parent.sub(name, true);
    if (sub && sub->own()) return sub;
    const long error = sub ? 0 : files::GetLastError();
    // Another account's folder, opened or one this account may not even
    // enter.
    if (sub || (error == files::ERROR_ACCESS_DENIED && parent.kind(entry) == files::EntryKind::folder &&
                !parent.own(entry))) {
        why.kept = "the folder " + path + " belongs to another account, and nothing is filed in another account's folder";
    } else if (error == files::ERROR_STOPPED_ON_SYMLINK) {
        why.kept = "the folder " + path + " is a symbolic link, and nothing is filed through a link";
    } else if (error == files::ERROR_DIRECTORY) {
        why.kept = kind_in_words(parent.kind(entry)) + " stands where the folder " + path + " belongs";
    } else {
        why.problem = "the folder " + path + " cannot be made: " + write_problem(error);
        return std::nullopt;
    }
    why.problem = why.kept;
    return std::nullopt;
}

}  // namespace

std::string clean_docname(std::string_view title) {
    static const char* const kRemoved[] = {"http://",
                                           ":",
                                           "/",
                                           "\\",
                                           "?",
                                           ";",
                                           "|",
                                           " - Notepad",
                                           "Microsoft Word -",
                                           "Microsoft PowerPoint -",
                                           "Microsoft Office Outlook -"};
    std::string name(title);
    for (const char* text : kRemoved) name = replace_all(name, text, "");
    name = without_forbidden(name, "");
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && name.size() >= 5) name.erase(dot);
    return name;
}

std::string safe_folder_name(std::string_view name) {
    std::string out = cut_at_character(without_forbidden(name, "_"), kNameBytes);
    return only_dots_and_blanks(out) ? "_" : out;
}

std::string title_stem(const JobEntry& job) {
    std::string stem = cut_at_character(clean_docname(job.document), kTitleBytes);
    return only_dots_and_blanks(stem) ? job.jobid : stem;
}

std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

OpenedFolder open_filing_folder(const std::string& output_folder, bool sorted, const std::string& owner,
                                const std::string& printer) {
    namespace files = platform::files;
    std::string base = output_folder;
    if (!ends_with(base, "\\")) base += "\\";
    OpenedFolder opened;
    if (sorted && !files::FolderExists(base)) {
        // The sorted layout makes the output folder too when missing (and
        // its parent), as it makes the folders below it.
        const std::string folder = base.substr(0, base.size() - 1);
        const auto cut = folder.rfind('\\');
        if (cut != std::string::npos && cut > 2 && !files::FolderExists(folder.substr(0, cut)))
            files::CreateFolder(folder.substr(0, cut));
        if (folder.size() > 3) files::CreateFolder(folder);
    }
    auto out = files::Folder::open(base);
    if (!out) {
        opened.problem = files::GetLastError() == files::ERROR_PATH_NOT_FOUND
                             ? "the folder " + base + " is missing"
                             : "the folder " + base + " cannot be opened (error " +
                                   std::to_string(files::GetLastError()) + ")";
        return opened;
    }
    if (!sorted) {
        opened.folder = std::move(out);
        return opened;
    }
    // Each folder below is made and opened through its parent's handle,
    // never by its path: no folder is made or used through a link.
    auto by_owner = open_below(*out, safe_folder_name(owner), opened);
    if (!by_owner) return opened;
    opened.folder = open_below(*by_owner, safe_folder_name(printer), opened);
    return opened;
}

std::string temp_name(const std::string& folder, bool sorted, const JobEntry& job, const std::string& stamp) {
    if (sorted) return folder + stamp + "_" + job.jobid + ".tmp";
    return folder + title_stem(job) + "_" + stamp + ".tmp";
}

std::optional<FilingNames> final_names(const platform::files::Folder& folder, bool sorted, const JobEntry& job,
                                       const std::string& stamp) {
    std::optional<std::string> stem;
    if (sorted) {
        const std::string base = job.jobid + "_" + stamp;
        stem = free_stem(folder, base, base);
    } else {
        const std::string title = title_stem(job);
        stem = free_stem(folder, title, title + "_" + job.jobid);
    }
    if (!stem) return std::nullopt;
    const std::string& path = folder.path();
    return FilingNames{path, path + *stem + ".pdf", path + *stem + ".ini"};
}

bool is_final_pdf_name(const std::string& pdf, const std::string& folder, bool sorted, const JobEntry& job) {
    const std::string name = common_text::lower(pdf);
    const std::string dir = common_text::lower(folder);
    if (name.size() <= dir.size() + 4 || name.compare(0, dir.size(), dir) != 0 || !name.ends_with(".pdf")) return false;
    std::string stem = name.substr(dir.size(), name.size() - dir.size() - 4);
    if (stem.find('\\') != std::string::npos) return false;
    using common_text::all_digits;
    // `<base>_<counter>` for a counter final_names tries.
    auto counted = [&](const std::string& base) {
        if (stem.size() <= base.size() + 1 || stem.compare(0, base.size() + 1, base + "_") != 0) return false;
        const std::string_view counter = std::string_view(stem).substr(base.size() + 1);
        return all_digits(counter) && counter.size() <= 4 && counter[0] != '0' && counter != "1";
    };
    if (sorted) {
        const std::string prefix = common_text::lower(job.jobid) + "_";
        if (!stem.starts_with(prefix) || stem.size() < prefix.size() + 14) return false;
        const std::string base = stem.substr(0, prefix.size() + 14);
        return all_digits(std::string_view(base).substr(prefix.size())) && (stem == base || counted(base));
    }
    const std::string title = common_text::lower(title_stem(job));
    const std::string retry = title + "_" + common_text::lower(job.jobid);
    return stem == title || stem == retry || counted(retry);
}

JobInformation::JobInformation(const platform::files::Folder& folder, std::string path)
    : folder_(folder), path_(std::move(path)) {}

bool JobInformation::write(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = fileapi::ini_text_with_keys(text_, "PDF", keys);
    if (!folder_.write_atomic(file_name_of(path_), text)) return false;
    text_ = std::move(text);
    return true;
}

bool write_job_information(JobInformation& ini, const std::string& printer, const std::string& pdf,
                           const JobEntry& job) {
    // One change of the file, with the content the keys written one by one
    // would leave.
    return ini.write({{"printer", printer},
                      {"path", pdf},
                      {"document", job.document},
                      {"jobid", job.jobid},
                      {"MachineName", job.machinename},
                      {"name", job.username},
                      {"time", job.submitted}});
}

}  // namespace creator
