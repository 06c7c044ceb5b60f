/*
 * Wraps the platform file layer for the shared modules: writing a file as a new one or by
 * replacing the name whole, reading files into byte arrays that end in one 0, creating folder
 * chains, checking names, and INI access that trims and flattens its arguments. write_text_file
 * and write_binary_file share write_bytes and differ only in whether empty data counts as failure.
 * read_text_file is read_binary_file cut at the first NUL. remove_ended_writers deletes what the
 * atomic writes of ended processes left, taking the writer from each name.
 */
#include "shared/common/fileapi.h"

#include <climits>
#include <cstdio>
#include <optional>

#include "platform/files/files.h"
#include "platform/files/folder.h"
#include "platform/system/process.h"
#include "shared/common/text.h"

namespace fileapi {

namespace files = platform::files;

namespace {

// A file is created exclusively, or its name replaced as a whole (a file
// of the writer's own that takes the name): never written through a link
// under the name, one that points nowhere too.
bool write_bytes(std::string_view path, const uint8_t* data, size_t n, bool keep, bool empty_is_failure) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), n);
    if (keep) {
        // keep never touches an existing name; CREATE_NEW also fails if the name appears between
        // this check and the open.
        if (files::FileExists(path)) return false;
        files::File f;
        if (!f.open(path, files::GENERIC_READ | files::GENERIC_WRITE, 0, files::CREATE_NEW)) return false;
        size_t done = 0;
        // Empty data is never written: the result is true for text and false for a byte array.
        bool ok = n == 0 ? !empty_is_failure : f.write(data, n, done) && done == n && f.flush();
        // The file is closed even after a failed write, and a failing close also makes the result
        // false.
        const bool closed = f.close();
        return ok && closed;
    }
    // A read-only file goes first; what else stands under the name is
    // replaced by the rename.
    delete_file_if_exists(path);
    // An empty byte array is still written as an empty file before false is returned.
    return files::write_all_atomic(path, bytes) && !(n == 0 && empty_is_failure);
}

// Removes every CR and LF: INI values and names are single-line.
std::string strip_line_breaks(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        if (c != '\r' && c != '\n') r += c;
    }
    return r;
}

}  // namespace

bool write_text_file(std::string_view path, std::string_view text, bool keep) {
    return write_bytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), keep, false);
}

bool write_binary_file(std::string_view path, const ByteArray& bytes, bool keep) {
    return write_bytes(path, bytes.data(), bytes.size(), keep, true);
}

ByteArray read_binary_file(std::string_view path) {
    auto len = files::FileSize(path);
    if (!len || *len < 0) return {};
    files::File f;
    if (!f.open(path, files::GENERIC_READ | files::GENERIC_WRITE, 0, files::OPEN_EXISTING)) return {};
    // L+1 zeroed elements, so the last one stays 0. A short or failed read leaves the unread tail
    // at 0 rather than shortening the array.
    ByteArray data(static_cast<size_t>(*len) + 1, 0);
    size_t total = 0;
    while (total < static_cast<size_t>(*len)) {
        size_t done = 0;
        if (!f.read(data.data() + total, static_cast<size_t>(*len) - total, done) || done == 0) break;
        total += done;
    }
    f.close();
    return data;
}

std::string ansi_buffer_to_string(const ByteArray& bytes) {
    std::string s(bytes.begin(), bytes.end());
    size_t nul = s.find('\0');
    // This also drops the trailing 0 that read_binary_file adds.
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

std::string read_text_file(std::string_view path) { return ansi_buffer_to_string(read_binary_file(path)); }

// Example: "C:\a\b\c\" loses its backslash, then "C:\a", "C:\a\b" and "C:\a\b\c" are created
// top-down where missing, and the backslash comes back. A path of 3 characters or fewer, such as
// "C:", is neither created nor given a backslash. CreateFolder's results are not checked.
void create_folder_path(std::string& path) {
    if (!path.empty() && path.back() == '\\') path.pop_back();
    std::string parent, grandparent;
    size_t cut = path.rfind('\\');
    if (cut != std::string::npos) {
        parent = path.substr(0, cut);
        size_t cut2 = parent.rfind('\\');
        if (cut2 != std::string::npos) grandparent = parent.substr(0, cut2);
    }
    for (const std::string* p : {&grandparent, &parent, &path}) {
        if (p->size() > 3 && !files::FolderExists(*p)) files::CreateFolder(*p);
    }
    if (path.size() > 3 && path.back() != '\\') path += '\\';
}

bool windows_can_hold(std::string_view path) {
    // The drive's colon is the only one a path may hold.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        path.remove_prefix(2);
    for (char c : path) {
        // A control character below 32 anywhere rejects the path.
        if (static_cast<unsigned char>(c) < 32) return false;
        if (std::string_view(":*?\"<>|").find(c) != std::string_view::npos) return false;
    }
    return true;
}

bool plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("\\/") != std::string_view::npos) return false;
    // windows_can_hold lets a leading drive through, so "C:" alone would pass it; the extra colon
    // check refuses that as a file name.
    return windows_can_hold(name) && name.find(':') == std::string_view::npos;
}

bool copy_file(std::string_view source, std::string_view target) {
    if (source.empty() || target.empty()) return false;
    return files::CopyFile(source, target, true);
}

bool ini_write(std::string& section, std::string& key, std::string& value, std::string& file) {
    section = strip_line_breaks(common_text::trim(section));
    key = strip_line_breaks(common_text::trim(key));
    value = strip_line_breaks(common_text::trim(value));
    // The file name is trimmed but keeps any line break.
    file = common_text::trim(file);
    std::optional<std::string_view> k, v;
    // An empty key or value is passed on as absent rather than as an empty string.
    if (!key.empty()) k = key;
    if (!value.empty()) v = value;
    return files::WritePrivateProfileString(section, k, v, file);
}

bool ini_write(std::string_view section, std::string_view key, std::string_view value, std::string_view file) {
    // Copies, so the normalizing overload has strings to write back into.
    std::string s(section), k(key), v(value), f(file);
    return ini_write(s, k, v, f);
}

namespace {

std::vector<files::ProfileKey> profile_keys(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::vector<files::ProfileKey> changes;
    for (const auto& [key, value] : keys) {
        files::ProfileKey change;
        if (std::string k = strip_line_breaks(common_text::trim(key)); !k.empty()) change.key = std::move(k);
        if (std::string v = strip_line_breaks(common_text::trim(value)); !v.empty()) change.value = std::move(v);
        // Every pair yields a change, even one trimmed to nothing, so the order and count of
        // changes are kept.
        changes.push_back(std::move(change));
    }
    return changes;
}

}  // namespace

bool ini_write_keys(std::string_view section, const std::vector<std::pair<std::string, std::string>>& keys,
                    std::string_view file) {
    return files::WritePrivateProfileKeys(strip_line_breaks(common_text::trim(section)), profile_keys(keys),
                                          common_text::trim(file));
}

std::string ini_text_with_keys(std::string_view text, std::string_view section,
                               const std::vector<std::pair<std::string, std::string>>& keys) {
    return files::ProfileTextWithKeys(text, strip_line_breaks(common_text::trim(section)), profile_keys(keys));
}

std::string ini_read(std::string& section, std::string& key, std::string& default_value, std::string& file) {
    section = common_text::trim(section);
    key = common_text::trim(key);
    default_value = common_text::trim(default_value);
    file = common_text::trim(file);
    std::string out;
    uint32_t n = files::GetPrivateProfileString(std::string_view(section), std::string_view(key), default_value, out,
                                                2048, file);
    // A zero count returns "" outright.
    if (n == 0) return "";
    // Only the first n characters the call reports are kept.
    if (out.size() > n) out.resize(n);
    return common_text::trim(out);
}

std::string ini_read(std::string_view section, std::string_view key, std::string_view default_value,
                     std::string_view file) {
    std::string s(section), k(key), d(default_value), f(file);
    return ini_read(s, k, d, f);
}

std::string read_ascii_text(std::string_view path) {
    if (path.empty()) return "";
    auto t = files::read_text_us_ascii(path);
    return t ? *t : std::string();
}

int32_t get_file_size(std::string_view path) {
    auto n = files::FileSize(path);
    // A negative size or one above INT32_MAX reads as 0, the same as a missing file.
    if (!n || *n < 0 || *n > INT32_MAX) return 0;
    return static_cast<int32_t>(*n);
}

void delete_file_if_exists(std::string_view path) {
    // A bare name without any backslash is left alone.
    if (path.empty() || path.find('\\') == std::string_view::npos) return;
    if (files::FileExists(path)) files::DeleteFile(path, true);
}

void remove_ended_writers(const std::string& folder, std::string_view prefix, bool folders) {
    // A folder that cannot be opened is skipped without a report.
    if (const auto open = files::Folder::open(folder)) remove_ended_writers(*open, prefix, folders);
}

namespace {

// Removes the entries of `folder` that `wanted` accepts and whose writer
// no longer runs; folders only with `folders`, links never.
void remove_ended(const files::Folder& folder, const std::function<bool(const std::string&)>& wanted, bool folders) {
    const auto names = folder.entries();
    if (!names) return;
    for (const auto& name : *names) {
        if (!wanted(name)) continue;
        const auto writer = files::AtomicWriterOf(name);
        // Names that carry no writer id are skipped, as are writers whose process_start_time is
        // nonzero; only 0 counts as ended.
        if (!writer || platform::system::process_start_time(*writer) != 0) continue;
        // Checked before is_folder, so a link to a folder is never deleted as a folder.
        if (folder.is_link(name)) continue;
        if (folder.is_folder(name)) {
            if (folders) folder.delete_folder(name);
        } else {
            folder.delete_file(name, true);
        }
    }
}

}  // namespace

void remove_ended_writers(const files::Folder& folder, std::string_view prefix, bool folders) {
    // An empty prefix accepts every name.
    remove_ended(folder, [prefix](const std::string& name) { return name.starts_with(prefix); }, folders);
}

void remove_ended_writers(const files::Folder& folder, const std::function<bool(const std::string& name)>& wanted) {
    remove_ended(folder, wanted, false);
}

std::string spool_file_name(int64_t job_id) {
    if (job_id < 0) return "";
    char buf[32];
    // %05lld pads to five digits but never cuts, so 0 gives "00000.SPL". 32 bytes hold any 64-bit
    // id plus the suffix.
    std::snprintf(buf, sizeof buf, "%05lld.SPL", static_cast<long long>(job_id));
    return buf;
}

}  // namespace fileapi
