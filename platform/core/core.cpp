#include "platform/core/core.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#include "platform/core/file_stamp.h"

namespace platform::core {

namespace {

// The process heap keeps the memory it frees for the next allocation
// instead of handing it back to the kernel at once, as a Windows process
// heap does. A conversion allocates and frees buffers of some hundred
// kilobytes to some megabytes again and again; returning them each time
// costs a TLB flush on every processor the process ran on and fresh zeroed
// pages at the next allocation, several times the work of the copies
// themselves. Blocks above 32 MB still come from and go back to the kernel
// directly, and free memory above 64 MB at the top of the heap is returned.
const bool g_heap_policy = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
}();

// The machine folder belongs to one account: what the suite creates in it
// (hives, spool files, filed PDFs, logs, certificates) is for that account
// alone. Most files are made by libraries the layer drives (SQLite's hives
// and journals, cairo's and qpdf's PDFs, Qt's and OpenSSL's files), which
// take their modes from the process's file-creation mask: so the mask is
// narrowed once, as the layer starts, to keep every group and other bit
// off. A stricter mask the process was started with stays.
const bool g_private_files = [] {
    const mode_t started_with = ::umask(077);
    ::umask(started_with | 077);
    return true;
}();

std::mutex g_mutex;
fs::path g_machine;  // empty until first use
bool g_tree_done = false;
std::string g_cwd = "C:\\";

std::string lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

fs::path default_machine_folder() {
    if (const char* env = std::getenv("NUVEXA_MACHINE"); env && *env) return fs::path(env);
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "/tmp";
    return fs::path(h) / ".local/share/nuvexa-pdf/machine";
}

fs::path machine_unlocked() {
    if (g_machine.empty()) g_machine = default_machine_folder();
    return g_machine;
}

// A user name names the profile folder: it never holds a separator and is
// never "." or "..", so the profile stays inside the machine folder.
std::string safe_user_name(std::string name) {
    for (auto& c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) c = '_';
    if (name == "." || name == "..") name = "_";
    return name;
}

}  // namespace

// Looked up once per id: the user database is read on every lookup, and a
// process keeps its logon name.
std::optional<std::string> account_name(uint32_t uid) {
    static std::mutex m;
    static std::map<uint32_t, std::optional<std::string>> names;
    std::lock_guard<std::mutex> l(m);
    auto it = names.find(uid);
    if (it == names.end()) {
        std::optional<std::string> name;
        struct passwd pw{};
        struct passwd* found = nullptr;
        char buf[4096];
        if (getpwuid_r(static_cast<uid_t>(uid), &pw, buf, sizeof buf, &found) == 0 && found) name = found->pw_name;
        it = names.emplace(uid, std::move(name)).first;
    }
    return it->second;
}

namespace {

std::string login_name() {
    if (const char* u = std::getenv("NUVEXA_USER"); u && *u) return safe_user_name(u);
    if (auto name = account_name(geteuid())) return safe_user_name(*name);
    if (const char* u = std::getenv("USER"); u && *u) return safe_user_name(u);
    return "user";
}

// Creates the folder and its missing parents, each for the owner alone. A
// folder that exists is left as it is.
void make_dir(const fs::path& p) {
    struct stat st{};
    if (p.empty() || ::stat(p.c_str(), &st) == 0) return;
    if (p.has_relative_path() && p.parent_path() != p) make_dir(p.parent_path());
    ::mkdir(p.c_str(), 0700);
}

// machine.ini: "key=value" lines.
fs::path settings_file() { return machine_unlocked() / "machine.ini"; }

std::map<std::string, std::string> parse_settings(const fs::path& file) {
    std::map<std::string, std::string> m;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        m[lower(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
    }
    return m;
}

// The settings as last read, kept while the file keeps its stamp (an
// absent file is looked at each time: one failing stat).
struct KeptSettings {
    fs::path file;
    FileStamp stamp;
    bool settled = false;
    std::map<std::string, std::string> values;
};
std::optional<KeptSettings> g_settings;

const std::map<std::string, std::string>& read_settings_unlocked() {
    static const std::map<std::string, std::string> none;
    const fs::path file = settings_file();
    const auto stamp = FileStamp::of(file);
    if (!stamp) {
        g_settings.reset();
        return none;
    }
    if (g_settings && g_settings->settled && g_settings->file == file && g_settings->stamp.same_file_state(*stamp))
        return g_settings->values;
    // A file changed a moment ago may change again within the same clock
    // step, keeping its stamp: such a reading serves this call only.
    g_settings = KeptSettings{file, *stamp, stamp->settled(), parse_settings(file)};
    return g_settings->values;
}

// Splits a Windows path into its components after the root.
std::vector<std::string> split_components(std::string_view rest) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Resolves "." and ".." (never above the root) and Windows' trimming of
// trailing dots and blanks of a component.
std::vector<std::string> resolve_dots(const std::vector<std::string>& comps) {
    std::vector<std::string> out;
    for (auto c : comps) {
        if (c == ".") continue;
        if (c == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        // Windows drops trailing dots and spaces of a name component.
        while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.pop_back();
        if (c.empty()) continue;
        out.push_back(c);
    }
    return out;
}

struct ParsedPath {
    enum Kind { Drive, Unc } kind = Drive;
    char drive = 'C';
    std::string server, share;
    std::vector<std::string> comps;
    bool trailing = false;
};

ParsedPath parse(std::string_view p) {
    ParsedPath r;
    std::string s(p);
    r.trailing = !s.empty() && (s.back() == '\\' || s.back() == '/');
    auto is_sep = [](char c) { return c == '\\' || c == '/'; };
    // Device-path prefixes \\?\ and \\.\ are read as the path behind them.
    if (s.size() >= 4 && is_sep(s[0]) && is_sep(s[1]) && (s[2] == '?' || s[2] == '.') && is_sep(s[3]))
        s = s.substr(4);
    if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
        r.kind = ParsedPath::Unc;
        // "." and ".." are resolved before the server and share are taken,
        // so neither can name a folder above unc/.
        auto comps = resolve_dots(split_components(std::string_view(s).substr(2)));
        if (!comps.empty()) {
            r.server = comps[0];
            comps.erase(comps.begin());
        }
        if (!comps.empty()) {
            r.share = comps[0];
            comps.erase(comps.begin());
        }
        r.comps = resolve_dots(comps);
        return r;
    }
    std::vector<std::string> base;
    std::string rest;
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
        r.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        rest = s.substr(2);
        if (rest.empty() || !is_sep(rest[0])) {
            // "C:name" is relative to the drive's current directory.
            ParsedPath cwd = parse(current_directory());
            if (cwd.kind == ParsedPath::Drive && cwd.drive == r.drive) base = cwd.comps;
        }
    } else if (!s.empty() && is_sep(s[0])) {
        ParsedPath cwd = parse(current_directory());
        r.kind = cwd.kind;
        r.drive = cwd.drive;
        r.server = cwd.server;
        r.share = cwd.share;
        rest = s;
    } else {
        r = parse(current_directory());
        r.trailing = !s.empty() && is_sep(s.back());
        base = r.comps;
        rest = s;
    }
    auto comps = base;
    for (auto& c : split_components(rest)) comps.push_back(c);
    r.comps = resolve_dots(comps);
    return r;
}

// What reading one folder's entries found for a name.
enum class Scan { Found, Missing, NoFolder };

// The entries of the folder open as `fd` (read from its start on, through
// a handle of this call's own) looked at for `name`: the exact spelling,
// else the first entry that differs in case only. nullopt when neither.
std::optional<std::string> scan_entries(int fd, std::string_view name) {
    alignas(dirent64) char buf[16384];
    std::string match;
    bool exact = false;
    while (!exact) {
        const ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n && !exact;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
            at += entry->d_reclen;
            const std::string_view entry_name(entry->d_name);
            if (entry_name == "." || entry_name == "..") continue;
            if (entry_name == name)
                exact = true;
            else if (match.empty() && iequals(entry_name, name))
                match = entry_name;
        }
    }
    if (exact) return std::string(name);
    if (match.empty()) return std::nullopt;
    return match;
}

// Looks for `name` among the entries of the folder `dir`: an entry spelt
// exactly so wins, else the first that differs from it in case only.
// NoFolder when `dir` is no folder that can be reached (missing, a file, a
// loop of links); Missing when it is one but holds no such name or cannot
// be read. The entries are read straight from the kernel: a lookup of a
// file about to be created reads its folder every time, and a directory
// stream would cost three more calls into the kernel each time.
Scan scan_folder(const fs::path& dir, std::string_view name, fs::path& found) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return e == ENOENT || e == ENOTDIR || e == ELOOP || e == ENAMETOOLONG ? Scan::NoFolder : Scan::Missing;
    }
    const auto entry = scan_entries(fd, name);
    ::close(fd);
    if (!entry) return Scan::Missing;
    found = dir / *entry;
    return Scan::Found;
}

// Finds `name` in `dir` case-insensitively; the exact name wins.
fs::path find_ci(const fs::path& dir, const std::string& name) {
    fs::path exact = dir / name;
    struct stat st{};
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    fs::path found;
    return scan_folder(dir, name, found) == Scan::Found ? found : exact;
}

}  // namespace

std::optional<std::string> entry_named(int folder_fd, std::string_view name) {
    // A handle of its own: reading the entries moves its position.
    const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto entry = scan_entries(fd, name);
    ::close(fd);
    return entry;
}

// ---------------------------------------------------------------- machine

fs::path machine_folder() {
    {
        std::lock_guard<std::mutex> l(g_mutex);
        machine_unlocked();
        if (g_tree_done) return g_machine;
    }
    ensure_machine_tree();
    std::lock_guard<std::mutex> l(g_mutex);
    return g_machine;
}

void set_machine_folder(const fs::path& folder) {
    {
        std::lock_guard<std::mutex> l(g_mutex);
        g_machine = folder.empty() ? default_machine_folder() : folder;
        g_tree_done = false;
        g_cwd = "C:\\";
    }
    ensure_machine_tree();
}

void ensure_machine_tree() {
    fs::path m;
    {
        std::lock_guard<std::mutex> l(g_mutex);
        m = machine_unlocked();
    }
    const fs::path c = m / "drive_c";
    make_dir(c / "Windows" / "inf");
    make_dir(c / "Windows" / "Temp");
    make_dir(c / "Windows" / "System32" / "spool" / "PRINTERS");
    make_dir(c / "Program Files" / "Nuvexa");
    const fs::path profile = c / "Users" / login_name();
    make_dir(profile);
    make_dir(profile / "AppData" / "Local" / "Temp");
    std::lock_guard<std::mutex> l(g_mutex);
    g_tree_done = true;
}

std::string machine_setting(std::string_view key, std::string_view fallback) {
    std::lock_guard<std::mutex> l(g_mutex);
    const auto& m = read_settings_unlocked();
    auto it = m.find(lower(key));
    if (it == m.end()) return std::string(fallback);
    return it->second;
}

void set_machine_setting(std::string_view key, std::string_view value) {
    std::lock_guard<std::mutex> l(g_mutex);
    auto m = read_settings_unlocked();
    g_settings.reset();
    if (value.empty())
        m.erase(lower(key));
    else
        m[lower(key)] = std::string(value);
    make_dir(machine_unlocked());
    fs::path tmp = settings_file();
    tmp += ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (auto& [k, v] : m) out << k << '=' << v << '\n';
    }
    std::error_code ec;
    fs::rename(tmp, settings_file(), ec);
}

// ------------------------------------------------------------------ paths

std::string normalize_windows_path(std::string_view windows_path) {
    ParsedPath p = parse(windows_path);
    std::string out;
    if (p.kind == ParsedPath::Unc) {
        out = "\\\\" + p.server;
        if (!p.share.empty()) out += "\\" + p.share;
    } else {
        out = std::string(1, p.drive) + ":";
    }
    for (auto& c : p.comps) out += "\\" + c;
    if (p.comps.empty() || p.trailing) out += "\\";
    return out;
}

fs::path to_host_path(std::string_view windows_path) {
    ParsedPath p = parse(windows_path);
    const fs::path m = machine_folder();
    const std::string drive =
        std::string("drive_") + static_cast<char>(std::tolower(static_cast<unsigned char>(p.drive)));
    // Where every component exists as written, the component-by-component
    // search below finds exactly these names (the exact name wins), so one
    // lstat of the whole path, or a stat of its folder, answers most lookups.
    // Nothing is remembered between calls: each lookup sees the disk as it is.
    struct stat st{};
    if (p.kind == ParsedPath::Drive && !p.comps.empty()) {
        fs::path exact = m / drive;
        for (auto& c : p.comps) exact /= c;
        if (::lstat(exact.c_str(), &st) == 0) return exact;
        // The folder as written: reading it finds the name in any case. A
        // folder that is not there as written is searched for below.
        if (p.comps.size() > 1) {
            fs::path found;
            switch (scan_folder(exact.parent_path(), p.comps.back(), found)) {
                case Scan::Found: return found;
                case Scan::Missing: return exact;
                case Scan::NoFolder: break;
            }
        }
    }
    fs::path cur;
    if (p.kind == ParsedPath::Unc) {
        cur = m / "unc";
        if (!p.server.empty()) cur = find_ci(cur, p.server);
        if (!p.share.empty()) cur = find_ci(cur, p.share);
    } else {
        cur = find_ci(m, drive);
    }
    for (auto& c : p.comps) cur = find_ci(cur, c);
    return cur;
}

std::string to_windows_path(const fs::path& host_path) {
    std::error_code ec;
    fs::path m = fs::weakly_canonical(machine_folder(), ec);
    fs::path h = fs::weakly_canonical(host_path, ec);
    auto mit = m.begin();
    auto hit = h.begin();
    for (; mit != m.end(); ++mit, ++hit) {
        if (hit == h.end() || *mit != *hit) return "";
    }
    if (hit == h.end()) return "";
    std::string first = hit->string();
    std::string out;
    if (first.size() == 7 && first.rfind("drive_", 0) == 0) {
        out = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(first[6])))) + ":";
    } else if (first == "unc") {
        out = "\\";
    } else {
        return "";
    }
    ++hit;
    bool any = false;
    for (; hit != h.end(); ++hit) {
        if (hit->empty()) continue;
        out += "\\" + hit->string();
        any = true;
    }
    if (!any) out += "\\";
    return out;
}

std::string current_directory() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_cwd;
}

void set_current_directory(std::string_view windows_path) {
    std::string n = normalize_windows_path(windows_path);
    if (n.back() != '\\') n += '\\';
    std::lock_guard<std::mutex> l(g_mutex);
    g_cwd = n;
}

// ------------------------------------------------------------ system facts

VersionInfo get_version() {
    VersionInfo v;
    auto num = [](const std::string& s, long long def) {
        if (s.empty()) return def;
        char* end = nullptr;
        long long x = std::strtoll(s.c_str(), &end, 10);
        return (end && *end == 0) ? x : def;
    };
    std::map<std::string, std::string> settings;
    {
        // One look at the settings file for all five.
        std::lock_guard<std::mutex> l(g_mutex);
        settings = read_settings_unlocked();
    }
    auto setting = [&settings](const char* key) {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : it->second;
    };
    v.major = static_cast<int32_t>(num(setting("version_major"), v.major));
    v.minor = static_cast<int32_t>(num(setting("version_minor"), v.minor));
    v.build = static_cast<uint32_t>(num(setting("version_build"), v.build));
    v.platform_id = static_cast<uint32_t>(num(setting("version_platform"), v.platform_id));
    v.csd = setting("version_csd");
    return v;
}

std::string user_name() { return login_name(); }

std::string computer_name() {
    std::string n = machine_setting("computer_name");
    if (n.empty()) {
        char buf[256] = {};
        if (gethostname(buf, sizeof buf - 1) == 0) n = buf;
        if (auto dot = n.find('.'); dot != std::string::npos) n.resize(dot);
        if (n.empty()) n = "NUVEXA-PC";
    }
    for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
}

std::string user_domain() {
    std::string d = machine_setting("user_domain");
    return d.empty() ? computer_name() : d;
}

std::string windows_directory() { return "C:\\Windows"; }

std::string profile_directory() { return "C:\\Users\\" + user_name(); }

std::string temp_path() {
    std::string t = profile_directory() + "\\AppData\\Local\\Temp\\";
    fs::path host = to_host_path(t);
    std::error_code ec;
    if (!fs::exists(host, ec)) make_dir(host);
    return t;
}

bool is_temporary_host_path(const fs::path& host_path) {
    fs::path m = machine_folder();
    if (!m.has_filename()) m = m.parent_path();  // a trailing separator
    auto mit = m.begin();
    auto hit = host_path.begin();
    for (; mit != m.end(); ++mit, ++hit) {
        if (hit == host_path.end() || *mit != *hit) return false;
    }
    std::vector<std::string> rest;
    for (; hit != host_path.end(); ++hit) rest.push_back(hit->string());
    // drive_c\Windows\Temp\<file> or drive_c\Users\<user>\AppData\Local\Temp\<file>
    auto at = [&](size_t i, std::string_view name) { return i < rest.size() && iequals(rest[i], name); };
    if (!at(0, "drive_c") || rest.size() < 4) return false;
    if (at(1, "Windows") && at(2, "Temp")) return true;
    return rest.size() >= 7 && at(1, "Users") && at(3, "AppData") && at(4, "Local") && at(5, "Temp");
}

std::string install_directory() { return "C:\\Program Files\\Nuvexa\\"; }

std::string temp_file_name(std::string_view folder, std::string_view prefix) {
    std::string dir(folder);
    if (dir.empty()) return "";
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    fs::path hostdir = to_host_path(dir);
    std::error_code ec;
    if (!fs::is_directory(hostdir, ec)) return "";
    std::string pre(prefix.substr(0, std::min<size_t>(3, prefix.size())));
    static std::mutex rng_mutex;
    static std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 65535; ++attempt) {
        unsigned number;
        {
            std::lock_guard<std::mutex> l(rng_mutex);
            number = static_cast<unsigned>(rng() & 0xFFFF);
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", number);
        std::string name = pre + hex + ".tmp";
        fs::path host = hostdir / name;
        int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return dir + name;
        }
        if (errno != EEXIST) return "";
    }
    return "";
}

}  // namespace platform::core
