// The private profile functions: INI files read and written as Windows
// reads and writes them.
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/core/file_stamp.h"
#include "platform/files/files.h"

namespace platform::files {

namespace fs = std::filesystem;
using platform::core::to_host_path;

// ---------------------------------------------------- private profiles

namespace {

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string trim(std::string_view s, const char* ws = " \t") {
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return "";
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

// One INI file as lines; CR LF or LF line ends are both read.
struct IniFile {
    std::vector<std::string> lines;
    // This is the line end every line gets back in text(). Parse keeps CR LF unless the text has
    // LF ends and no CR LF at all, so an empty or one-line file keeps CR LF.
    std::string eol = "\r\n";

    static IniFile load(std::string_view file) {
        auto data = read_all(file);
        if (!data) return IniFile();
        return parse(std::string(data->begin(), data->end()));
    }

    static IniFile parse(const std::string& text) {
        IniFile f;
        if (text.find("\r\n") == std::string::npos && text.find('\n') != std::string::npos) f.eol = "\n";
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            // A last line without a line end is still taken, and text ending in a line end adds no
            // empty line after it: "a\r\nb" and "a\r\nb\r\n" both give {"a", "b"}.
            std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            f.lines.push_back(line);
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        return f;
    }

    std::string text() const {
        std::string out;
        for (auto& l : lines) out += l + eol;
        return out;
    }

    static bool section_name(const std::string& line, std::string& name) {
        std::string t = trim(line);
        if (t.size() < 2 || t.front() != '[') return false;
        auto close = t.find(']');
        if (close == std::string::npos) return false;
        // The name lies between '[' and the first ']', trimmed; anything after the ']' is ignored,
        // so "[ A ] x" names A.
        name = trim(std::string_view(t).substr(1, close - 1));
        return true;
    }

    static bool key_line(const std::string& line, std::string& key, std::string& value) {
        std::string t = trim(line);
        // Comment lines and headers are never key lines. The '=' is looked for in the whole line,
        // so a key may hold blanks inside and is trimmed only at its ends.
        if (t.empty() || t[0] == ';' || t[0] == '[') return false;
        auto eq = line.find('=');
        if (eq == std::string::npos) return false;
        key = trim(std::string_view(line).substr(0, eq));
        value = trim(std::string_view(line).substr(eq + 1));
        return !key.empty();
    }

    // [begin, end) of the section's lines after its header; begin = npos when missing.
    std::pair<size_t, size_t> find_section(std::string_view section) const {
        std::string name;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (section_name(lines[i], name) && ieq(name, section)) {
                size_t j = i + 1;
                while (j < lines.size() && !section_name(lines[j], name)) ++j;
                return {i + 1, j};
            }
        }
        return {std::string::npos, std::string::npos};
    }
};

// INI files as last read, by host path, each kept while the file keeps
// its stamp: reading a settings file again only when it changed. A
// reading taken while the file had just changed is not kept (see
// FileStamp). Writes always read the file afresh.
class IniCache {
public:
    std::shared_ptr<const IniFile> load(std::string_view file) {
        const fs::path host = to_host_path(file);
        const auto stamp = platform::core::FileStamp::of(host);
        if (!stamp) return std::make_shared<const IniFile>();  // missing: nothing to keep
        {
            std::lock_guard<std::mutex> l(mutex_);
            auto it = kept_.find(host.native());
            // The kept lines are handed out as a shared pointer, so a caller keeps its reading
            // even when the entry is replaced meanwhile.
            if (it != kept_.end() && it->second.stamp.same_file_state(*stamp)) return it->second.ini;
        }
        // The file is read outside the lock, so two threads may both read the same file; the later
        // one's reading is what is kept.
        auto ini = std::make_shared<const IniFile>(IniFile::load(file));
        std::lock_guard<std::mutex> l(mutex_);
        if (stamp->settled()) {
            // At 32 files the whole cache is emptied, instead of one file being dropped.
            if (kept_.size() >= kMaxFiles) kept_.clear();
            kept_[host.native()] = Kept{*stamp, ini};
        } else {
            // A reading of a file that has just changed drops any entry kept for it, so the next
            // read goes to the file again.
            kept_.erase(host.native());
        }
        return ini;
    }

private:
    static constexpr size_t kMaxFiles = 32;
    struct Kept {
        platform::core::FileStamp stamp;
        std::shared_ptr<const IniFile> ini;
    };
    std::mutex mutex_;
    std::map<std::string, Kept> kept_;
};

IniCache& ini_cache() {
    static IniCache cache;
    return cache;
}

// One pair of matching quotes, double or single, is taken off; a lone quote or a mismatched pair
// stays.
std::string unquote(const std::string& v) {
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        return v.substr(1, v.size() - 2);
    return v;
}

// Copies a double-NUL list into a buffer of `size` characters, as Windows does.
uint32_t copy_list(const std::vector<std::string>& items, std::string& out, uint32_t size) {
    out.clear();
    if (size == 0) return 0;
    if (size == 1) {
        out.push_back('\0');
        return 0;
    }
    // Each item ends with a NUL, and the list with one more. {"Main", "Other"} gives
    // "Main\0Other\0\0", 12 characters, and returns 11, the count without the last NUL.
    std::string all;
    for (auto& i : items) {
        all += i;
        all.push_back('\0');
    }
    if (all.size() + 1 <= size) {
        out = all;
        out.push_back('\0');
        return static_cast<uint32_t>(all.size());
    }
    // Cut: size - 2 characters followed by two NULs.
    out = all.substr(0, size - 2);
    out.push_back('\0');
    out.push_back('\0');
    return size - 2;
}

uint32_t copy_value(const std::string& v, std::string& out, uint32_t size) {
    out.clear();
    if (size == 0) return 0;
    // At most size - 1 characters are kept, leaving room for the NUL: "Value one" in a size of 4
    // gives "Val" and returns 3.
    out = v.substr(0, std::min<size_t>(v.size(), size - 1));
    return static_cast<uint32_t>(out.size());
}

}  // namespace

// A null section lists every header in file order, a repeated name as often as it stands. A null
// key lists the keys of the first section of that name, or none when it is missing. Otherwise the
// first key of that name gives its value unquoted, and a missing section or key gives the default.
uint32_t GetPrivateProfileString(std::optional<std::string_view> section, std::optional<std::string_view> key,
                                 std::string_view default_value, std::string& out, uint32_t size,
                                 std::string_view file) {
    const auto kept = ini_cache().load(file);
    const IniFile& f = *kept;
    if (!section) {
        std::vector<std::string> names;
        std::string name;
        for (auto& l : f.lines)
            if (IniFile::section_name(l, name)) names.push_back(name);
        return copy_list(names, out, size);
    }
    auto [b, e] = f.find_section(*section);
    if (!key) {
        std::vector<std::string> keys;
        if (b != std::string::npos) {
            std::string k, v;
            for (size_t i = b; i < e; ++i)
                if (IniFile::key_line(f.lines[i], k, v)) keys.push_back(k);
        }
        return copy_list(keys, out, size);
    }
    if (b != std::string::npos) {
        std::string k, v;
        for (size_t i = b; i < e; ++i) {
            if (IniFile::key_line(f.lines[i], k, v) && ieq(k, *key)) return copy_value(unquote(v), out, size);
        }
    }
    // The default loses trailing blanks only, so "def  " gives "def", and leading blanks stay.
    std::string def(default_value);
    while (!def.empty() && def.back() == ' ') def.pop_back();
    return copy_value(def, out, size);
}

std::string profile_string(std::string_view section, std::string_view key, std::string_view default_value,
                           std::string_view file) {
    std::string out;
    // The buffer is 2048 characters with the NUL, so a longer value comes back cut to 2047.
    GetPrivateProfileString(section, key, default_value, out, 2048, file);
    return out;
}

uint32_t GetPrivateProfileSection(std::string_view section, std::string& out, uint32_t size, std::string_view file) {
    const auto kept = ini_cache().load(file);
    const IniFile& f = *kept;
    auto [b, e] = f.find_section(section);
    std::vector<std::string> items;
    if (b != std::string::npos) {
        for (size_t i = b; i < e; ++i) {
            std::string t = trim(f.lines[i]);
            // Blank lines and ';' comments are left out. A key line is rebuilt as trimmed
            // key=value, so "Name = Value one " gives "Name=Value one" with quotes kept, and any
            // other line is given trimmed.
            if (t.empty() || t[0] == ';') continue;
            std::string k, v;
            if (IniFile::key_line(f.lines[i], k, v))
                items.push_back(k + "=" + v);
            else
                items.push_back(t);
        }
    }
    return copy_list(items, out, size);
}

uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t default_value,
                              std::string_view file) {
    std::string v;
    // The marker comes back when the key is missing, so the default is given then; a key present
    // but empty reads as 0.
    std::string marker = "\x01";
    GetPrivateProfileString(section, key, marker, v, 2048, file);
    if (v == marker) return static_cast<uint32_t>(default_value);
    // Leading digits count; anything else reads as 0.
    long long n = 0;
    size_t i = 0;
    bool neg = false;
    // One sign is taken. "0x" or "0X" then reads the rest as hexadecimal through strtoll ("0x1F"
    // is 31); otherwise decimal digits are read up to the first other character ("12ab" is 12, "v"
    // is 0).
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
    if (v.size() > i + 1 && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) {
        n = std::strtoll(v.c_str() + i + 2, nullptr, 16);
    } else {
        while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) n = n * 10 + (v[i++] - '0');
    }
    // Negative values wrap into the unsigned result: "-1" gives 4294967295.
    return static_cast<uint32_t>(neg ? -n : n);
}

namespace {

// One write of a key, a key's removal or a section's removal, made in the
// lines of a file; false when it leaves the file as it is (a removal from
// a section that is not there), so the file is not written.
bool change_profile(IniFile& f, std::string_view section, std::optional<std::string_view> key,
                    std::optional<std::string_view> value) {
    auto [b, e] = f.find_section(section);
    if (!key) {
        if (b == std::string::npos) return false;
        // b - 1 is the header itself, so the header and all of its lines go, up to the next
        // header.
        f.lines.erase(f.lines.begin() + static_cast<long>(b - 1), f.lines.begin() + static_cast<long>(e));
    } else if (!value) {
        if (b == std::string::npos) return false;
        std::string k, v;
        // Only the first key of that name is removed. A key that is not there still counts as a
        // change, so the file is written as it was read.
        for (size_t i = b; i < e; ++i) {
            if (IniFile::key_line(f.lines[i], k, v) && ieq(k, *key)) {
                f.lines.erase(f.lines.begin() + static_cast<long>(i));
                break;
            }
        }
    } else {
        std::string line = std::string(*key) + "=" + std::string(*value);
        if (b == std::string::npos) {
            // A missing section is appended at the end of the file, spelled as the caller gave it.
            f.lines.push_back("[" + std::string(section) + "]");
            f.lines.push_back(line);
        } else {
            bool done = false;
            std::string k, v;
            // Comments count as non-empty, and an empty section takes the key right after its
            // header; blank lines before the next header stay after the new key.
            size_t last_key = b;  // insert after the section's last non-empty line
            for (size_t i = b; i < e; ++i) {
                if (!trim(f.lines[i]).empty()) last_key = i + 1;
                if (IniFile::key_line(f.lines[i], k, v) && ieq(k, *key)) {
                    // The key keeps its spelling from the file: writing "X" over "x=1" gives
                    // "x=10".
                    f.lines[i] = std::string(k) + "=" + std::string(*value);
                    done = true;
                    break;
                }
            }
            if (!done) f.lines.insert(f.lines.begin() + static_cast<long>(last_key), line);
        }
    }
    return true;
}

}  // namespace

bool WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value, std::string_view file) {
    if (file.empty()) return false;
    // The lock keeps other threads and processes writing this file out between this read and the
    // write, so no key is lost.
    FileLock lock(file);
    // The file itself is read, not the cache, so the write starts from what the file holds now.
    IniFile f = IniFile::load(file);
    // When nothing changed, the call succeeds without writing, so a removal from a missing section
    // creates no file.
    if (!change_profile(f, section, key, value)) return true;
    return write_all_atomic(file, f.text());
}

namespace {

// The keys' changes made in `f`, one by one; false when none changed it.
bool change_profile_keys(IniFile& f, std::string_view section, const std::vector<ProfileKey>& keys) {
    bool changed = false;
    for (const ProfileKey& k : keys) {
        std::optional<std::string_view> key, value;
        if (k.key) key = *k.key;
        if (k.value) value = *k.value;
        if (!change_profile(f, section, key, value)) continue;
        // Each write one by one would read back the text the one before
        // wrote: a value holding a line break becomes two lines, an
        // emptied file takes the default line end.
        f = IniFile::parse(f.text());
        changed = true;
    }
    return changed;
}

}  // namespace

bool WritePrivateProfileKeys(std::string_view section, const std::vector<ProfileKey>& keys, std::string_view file) {
    if (file.empty()) return false;
    FileLock lock(file);
    IniFile f = IniFile::load(file);
    // All the keys are handled under one lock, with one read and at most one write, giving the
    // bytes the one-by-one writes would give.
    if (!change_profile_keys(f, section, keys)) return true;
    return write_all_atomic(file, f.text());
}

std::string ProfileTextWithKeys(std::string_view text, std::string_view section, const std::vector<ProfileKey>& keys) {
    IniFile f = IniFile::parse(std::string(text));
    // When nothing changed, the text comes back byte for byte, line ends included, instead of
    // being rebuilt.
    if (!change_profile_keys(f, section, keys)) return std::string(text);
    return f.text();
}

std::string win_ini_path() { return platform::core::windows_directory() + "\\win.ini"; }

uint32_t GetProfileString(std::string_view section, std::optional<std::string_view> key,
                          std::string_view default_value, std::string& out, uint32_t size) {
    return GetPrivateProfileString(section, key, default_value, out, size, win_ini_path());
}

bool WriteProfileString(std::string_view section, std::optional<std::string_view> key,
                        std::optional<std::string_view> value) {
    return WritePrivateProfileString(section, key, value, win_ini_path());
}

}  // namespace platform::files
