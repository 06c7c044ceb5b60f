/*
 * Keeps the list of job owners and their mail addresses in user.ini, both in memory and in the
 * file. locate_user_ini settles the file path once. load_user_list and find_user work on the
 * in-memory list g_users. register_user appends a name, asks the directory for an address through
 * lookup_mail_in_directory and search_directory_container, and writes name=address while holding a
 * file lock. remember_user_email replaces that address with one the caller supplies and adds the
 * reverse line; the directory search hands its result back through g_finding, which lookup clears
 * before and after.
 */
#include "shared/common/myuser.h"

#include <optional>

#include "platform/directory/directory.h"
#include "platform/files/files.h"
#include "shared/common/fileapi.h"
#include "shared/common/module_path.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace myuser {

namespace files = platform::files;
using common_text::lower;
using common_text::trim;

namespace {

// Module state, one copy per deliverable.
std::string g_ini_path;
// Lower-cased, trimmed names in file order; an index into this list is what find_user and
// register_user return.
std::vector<std::string> g_users;  // empty = no slot yet
// Index of the last name in g_users, so -1 while there is none; register_user returns it.
int32_t g_count = -1;
// The name register_user added most recently; it is not added a second time.
std::string g_last_added;
// One-entry directory cache: the name last looked up and the address found for it. An empty
// address is never served from the cache.
std::string g_cache_user;
std::string g_cache_mail;
std::string g_finding;  // what the running search has found so far
// The pair remember_user_email wrote last; the same pair given again is not rewritten.
std::string g_remembered_user;
std::string g_remembered_mail;

// Copies `s` without CR, LF and any character listed in `also`; `also` is a view with an explicit
// length so that it can hold a NUL.
std::string without_line_breaks(std::string_view s, std::string_view also = "") {
    std::string r;
    for (char c : s) {
        if (c == '\r' || c == '\n' || also.find(c) != std::string_view::npos) continue;
        r += c;
    }
    return r;
}

}  // namespace

void locate_user_ini() {
    // Only a non-empty result sticks: first the `path` setting, then the deliverable's own folder.
    // While both are empty, each later call tries again.
    if (g_ini_path.empty()) g_ini_path = regi::reg_read(std::string(regi::kSettingsRoot) + "path");
    if (g_ini_path.empty()) g_ini_path = common_module::own_folder();
    if (g_ini_path.empty()) return;
    const bool ini = common_text::ends_with(g_ini_path, ".ini");
    if (!common_text::ends_with(g_ini_path, "\\") && !ini) g_ini_path += '\\';
    if (!ini) g_ini_path += "user.ini";
}

const std::string& user_ini_path() { return g_ini_path; }

std::string get_user_mail(std::string& user) {
    user = trim(user);
    // An empty name is answered without touching the file; otherwise the entry's value is
    // returned, with "" as the default.
    if (user.empty()) return "";
    locate_user_ini();
    return fileapi::ini_read("user", user, "", g_ini_path);
}

std::string ini_read(std::string_view section, std::string_view key, std::string_view default_value,
                     std::string_view file) {
    return fileapi::ini_read(section, key, default_value, file);
}

std::string ini_read_section(std::string_view section, std::string_view file) {
    std::string out;
    // n counts the characters the call copied; the buffer is cut back to them so nothing beyond
    // the section's text is returned.
    uint32_t n = files::GetPrivateProfileSection(section, out, 32768, file);
    if (n == 0) return "";
    if (out.size() > n) out.resize(n);
    return out;
}

std::vector<std::string> ini_section_lines(std::string_view section, std::string_view file) {
    std::string text = ini_read_section(section, file);
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    size_t start = 0;
    // Each NUL ends one line; the text after the last NUL becomes the final element, which is
    // empty when the text ends in a NUL.
    for (;;) {
        size_t nul = text.find('\0', start);
        if (nul == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    return lines;
}

void ini_write_plain(std::string& section, std::string& key, std::string& value, std::string& file) {
    // An empty key deletes the whole section: a key that was not empty but
    // consists only of characters removed here (a job owner named "=")
    // writes nothing instead of wiping the list.
    const bool key_given = !trim(key).empty();
    // The texts are cleaned in place, so the caller sees the trimmed, stripped values.
    section = trim(without_line_breaks(section, std::string_view("[]\0", 3)));
    key = trim(without_line_breaks(key, std::string_view("=[]\0", 4)));
    value = trim(without_line_breaks(value, std::string_view("\0", 1)));
    file = trim(file);
    // Example: key "=" counts as given, is empty after stripping and so writes nothing. A section
    // left empty by stripping also writes nothing.
    if ((key_given && key.empty()) || section.empty()) return;
    // An absent key deletes the section and an absent value deletes the key, so empty texts are
    // passed as no text at all.
    std::optional<std::string_view> k, v;
    if (!key.empty()) k = key;
    if (!value.empty()) v = value;
    files::WritePrivateProfileString(section, k, v, file);
}

void ini_write_plain(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view file) {
    // Copies the texts, because the other overload cleans its arguments in place.
    std::string s(section), k(key), v(value), f(file);
    ini_write_plain(s, k, v, f);
}

void load_user_list() {
    locate_user_ini();
    auto lines = ini_section_lines("user", g_ini_path);
    // An empty or unreadable section leaves the current list unchanged.
    if (lines.empty() || lines.front().empty()) return;
    g_users.clear();
    // The last element, the empty text after the final NUL, is skipped; a line without '=' is
    // taken whole as a name.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        size_t eq = line.find('=');
        g_users.push_back(trim(lower(eq == std::string::npos ? line : line.substr(0, eq))));
    }
    // Example: the text "alice=a@x", NUL, "bob=b@x", NUL gives the lines alice=a@x, bob=b@x and
    // ""; the list becomes alice, bob and g_count becomes 1.
    g_count = static_cast<int32_t>(g_users.size()) - 1;
}

int32_t find_user(std::string& user) {
    locate_user_ini();
    user = trim(lower(user));
    if (g_users.empty()) return -1;
    // Empty slots never match, so an empty name gives -1.
    for (size_t i = 0; i < g_users.size(); ++i) {
        if (!g_users[i].empty() && g_users[i] == user) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t register_user(std::string& user) {
    locate_user_ini();
    user = trim(lower(user));
    // The file is read only while no list is held; with no file g_count stays -1, and the first
    // name added gets index 0.
    if (g_users.empty()) {
        g_count = -1;
        load_user_list();
    }
    // A known, empty or just-added name changes nothing and gives the current last index.
    if (find_user(user) >= 0 || user.empty() || user == g_last_added) return g_count;
    ++g_count;
    // Growing to g_count + 1 keeps the size of g_users and g_count in step.
    g_users.resize(static_cast<size_t>(g_count) + 1);
    g_users.back() = user;
    g_last_added = user;

    // The directory is asked only for names new to this process; with no answer the entry reads
    // "default".
    std::string m = lookup_mail_in_directory(user);
    if (m.empty()) m = "default";
    // Without a file path the name is kept in memory only.
    if (g_ini_path.empty()) return g_count;
    // The lock spans both the read and the write, so another deliverable cannot change the entry
    // between them.
    files::FileLock lock(g_ini_path);
    // An address already in the file wins over the one just found.
    std::string v = fileapi::ini_read("user", user, m, g_ini_path);
    // The entry is written back trimmed and lower-cased, whether it came from the file or from the
    // directory.
    ini_write_plain("user", user, trim(lower(v)), g_ini_path);
    return g_count;
}

std::string lookup_mail_in_directory(std::string_view user_in) {
    const std::string user(user_in);
    // search_directory_container stops at the first non-empty g_finding, so anything left from an
    // earlier search must be cleared first.
    g_finding.clear();
    // The cache answers only for the same name, and only when it holds an address.
    if (!user.empty() && user == g_cache_user && !g_cache_mail.empty()) {
        regi::write_log("took " + g_cache_mail + " from email cache");
        return g_cache_mail;
    }
    platform::directory::Object root;
    // Without RootDSE there is no directory; the cache is left as it was.
    if (!platform::directory::get_object("LDAP://RootDSE", root)) {
        regi::write_log("No active directory found - please edit user.ini manual");
        return "";
    }
    std::string context;
    platform::directory::Object domain;
    // The domain is bound through the naming context that RootDSE reports; if either step fails,
    // "" is returned without a log line.
    if (!root.get("defaultNamingContext", context) || !platform::directory::get_object("LDAP://" + context, domain)) {
        return "";
    }
    search_directory_container(domain, user);
    regi::write_log("found " + g_finding + " of user " + user + " in Active Directory");
    std::string result = g_finding;
    // Whatever was found, even "", becomes the cache; g_finding is then cleared so the next search
    // starts empty.
    g_cache_mail = g_finding;
    g_cache_user = user;
    g_finding.clear();
    return result;
}

void search_directory_container(const platform::directory::Object& container, std::string_view user_in) {
    const std::string user(user_in);
    const std::string user_lower = lower(user);
    std::vector<platform::directory::Object> objects;
    if (!container.children(objects)) {
        // The enumeration itself failed: logged once.
        regi::write_log("user container for user " + user + " empty");
        // "default" is used only when nothing was found earlier in the search, including in an
        // enclosing container.
        if (g_finding.empty()) g_finding = "default";
        return;
    }
    bool error = false;
    for (const auto& object : objects) {
        // A failed read is acted on when the next object comes up: it is logged, and "default" is
        // chosen if nothing was found. The continue below then skips every remaining object.
        if (error) {
            regi::write_log("user container for user " + user + " empty");
            if (g_finding.empty()) g_finding = "default";
        }
        if (!g_finding.empty()) continue;
        const std::string cls = lower(object.Class());
        if (cls == "user") {
            std::string account;
            // An account whose name cannot be read marks the error, and the loop goes on.
            if (!object.get("sAMAccountName", account)) {
                error = true;
                continue;
            }
            // Account names are compared without regard to case.
            if (lower(account) != user_lower) continue;
            std::vector<std::string> entries;
            if (!object.get("proxyAddresses", entries)) {
                error = true;
                continue;
            }
            for (std::string e : entries) {
                if (e.find('@') != std::string::npos) {
                    size_t colon = e.find(':');
                    if (colon != std::string::npos) e = trim(lower(e.substr(colon + 1)));
                    if (e.find(user) != std::string::npos) {
                        g_finding = trim(lower(e));
                        break;
                    }
                }
                // The first non-empty entry of any kind is the fall-back.
                if (!e.empty() && g_finding.empty()) g_finding = trim(lower(e));
            }
            // Once an address is found, this container is left; enclosing calls then skip or
            // return through the same test.
            if (!g_finding.empty()) return;
        } else if (cls == "organizationalunit" || cls == "container") {
            if (!g_finding.empty()) return;
            // Sub-containers are searched depth first, in the order the enumeration gives them.
            search_directory_container(object, user);
        }
    }
}

void remember_user_email(std::string& user, std::string& email) {
    user = trim(lower(user));
    email = trim(lower(email));
    // Only a non-empty name with an address containing '@' is stored.
    if (user.empty() || email.empty() || email.find('@') == std::string::npos) return;
    if (user == g_remembered_user && email == g_remembered_mail) return;
    // register_user runs first and releases its own lock before this one is taken, so the two
    // locks never nest.
    register_user(user);
    if (!g_ini_path.empty()) {
        files::FileLock lock(g_ini_path);
        // Under one lock the name's entry takes this address, replacing any address from the
        // directory, and section email maps the address back to the name.
        ini_write_plain("user", user, email, g_ini_path);
        ini_write_plain("email", email, user, g_ini_path);
    }
    g_remembered_user = user;
    g_remembered_mail = email;
}

void reset_state_for_tests() {
    // Each variable returns to its initial value; g_count goes back to -1 to match an empty
    // g_users.
    g_ini_path.clear();
    g_users.clear();
    g_count = -1;
    g_last_added.clear();
    g_cache_user.clear();
    g_cache_mail.clear();
    g_finding.clear();
    g_remembered_user.clear();
    g_remembered_mail.clear();
}

}  // namespace myuser
