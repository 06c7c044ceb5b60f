#include "shared/common/fileapi.h"

#include <climits>
#include <cstdio>
#include <optional>

#include "platform/files/files.h"
#include "shared/common/text.h"

namespace fileapi {

namespace files = platform::files;

namespace {

bool write_bytes(std::string_view path, const uint8_t* data, size_t n, bool keep, bool empty_is_failure) {
    if (!keep) {
        delete_file_if_exists(path);
    } else if (files::FileExists(path)) {
        return false;
    }
    files::File f;
    if (!f.open(path, files::GENERIC_READ | files::GENERIC_WRITE, 0, files::CREATE_ALWAYS)) return false;
    bool ok = false;
    if (n == 0) {
        ok = !empty_is_failure;
    } else {
        size_t done = 0;
        ok = f.write(data, n, done) && done == n;
        if (ok) ok = f.flush();
    }
    bool closed = f.close();
    return ok && closed;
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
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

std::string read_text_file(std::string_view path) { return ansi_buffer_to_string(read_binary_file(path)); }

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

bool copy_file(std::string_view source, std::string_view target) {
    if (source.empty() || target.empty()) return false;
    return files::CopyFile(source, target, true);
}

bool ini_write(std::string& section, std::string& key, std::string& value, std::string& file) {
    section = strip_line_breaks(common_text::trim(section));
    key = strip_line_breaks(common_text::trim(key));
    value = strip_line_breaks(common_text::trim(value));
    file = common_text::trim(file);
    std::optional<std::string_view> k, v;
    if (!key.empty()) k = key;
    if (!value.empty()) v = value;
    return files::WritePrivateProfileString(section, k, v, file);
}

bool ini_write(std::string_view section, std::string_view key, std::string_view value, std::string_view file) {
    std::string s(section), k(key), v(value), f(file);
    return ini_write(s, k, v, f);
}

std::string ini_read(std::string& section, std::string& key, std::string& default_value, std::string& file) {
    section = common_text::trim(section);
    key = common_text::trim(key);
    default_value = common_text::trim(default_value);
    file = common_text::trim(file);
    std::string out;
    uint32_t n = files::GetPrivateProfileString(std::string_view(section), std::string_view(key), default_value, out,
                                                2048, file);
    if (n == 0) return "";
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
    if (!n || *n < 0 || *n > INT32_MAX) return 0;
    return static_cast<int32_t>(*n);
}

void delete_file_if_exists(std::string_view path) {
    if (path.empty() || path.find('\\') == std::string_view::npos) return;
    if (files::FileExists(path)) files::DeleteFile(path, true);
}

std::string spool_file_name(int64_t job_id) {
    if (job_id < 0) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%05lld.SPL", static_cast<long long>(job_id));
    return buf;
}

}  // namespace fileapi
