/*
 * Implements the settings store, the debug log and a few system facts on top of the platform's
 * registry, clock and path helpers. Every path function first runs its path through
 * per_user_rewrite. On first use that function probes whether the machine key is writable, and in
 * per-user mode it moves kMachinePrefix to kUserPrefix. reg_read then falls back to the machine
 * path when the user value is empty. set_machine_root_only and switch_to_per_user_mode decide the
 * mode without a probe, and write_log reads its settings through reg_read and creates the logging
 * object lazily.
 */
#include "shared/common/regi.h"

#include <cstdio>
#include <memory>

#include "platform/core/clock.h"
#include "platform/core/core.h"
#include "platform/registry/registry.h"
#include "shared/common/fileapi.h"
#include "shared/common/log_object.h"
#include "shared/common/module_path.h"
#include "shared/common/text.h"

namespace regi {

namespace reg = platform::registry;

namespace {

// Module state, one copy per deliverable.
bool g_per_user = false;
// Set once a probe has run or the mode was switched; until then, the first rewrite probes.
bool g_probe_done = false;
// The first non-empty probe path given, reused by later probes called with "".
std::string g_probe_path;
// While true, paths are used as given and nothing probes.
bool g_machine_root_only = false;

// Debug log state.
std::unique_ptr<detail::LogObject> g_log;
// True only while a logging object exists; false makes the next write_log initialise again, and
// that call's message is dropped.
bool g_log_initialised = false;
// The `debug` setting as read at the last initialisation.
bool g_log_on = false;
// Set by release_log and cleared only by reset_state_for_tests.
bool g_log_released = false;
// The `path` setting with '\' appended; it is read on first use and kept once it is not empty.
std::string g_log_folder;

// RegRead: the value as text, "" for anything without a text form.
std::string shell_read(std::string_view path) {
    auto v = reg::shell_reg_read_value(path);
    if (!v) return "";
    switch (v->type) {
        case reg::REG_SZ:
        case reg::REG_EXPAND_SZ:
            return v->text;
        case reg::REG_DWORD:
            // A REG_DWORD is given in decimal, so 5 reads as "5".
            return std::to_string(v->dword);
        default:
            return "";
    }
}

// Step 1 of the path functions: probe once, then rewrite the machine prefix.
std::string per_user_rewrite(std::string_view path) {
    if (g_machine_root_only) return std::string(path);
    // The probe runs on the first rewrite only, unless switch_to_per_user_mode or an explicit
    // probe has already settled the mode.
    if (!g_probe_done) g_per_user = probe_per_user_mode("");
    if (g_per_user && common_text::contains(path, kMachinePrefix)) {
        // Example: in per-user mode, kMachinePrefix followed by "\debug" becomes kUserPrefix
        // followed by "\debug"; every occurrence is replaced.
        return common_text::replace_all(path, kMachinePrefix, kUserPrefix);
    }
    return std::string(path);
}

}  // namespace

// ---------------------------------------------------------------- path functions

std::string reg_read(std::string_view path) {
    std::string p = per_user_rewrite(path);
    std::string result = shell_read(p);
    // The machine fall-back applies only in per-user mode, and only when the user value is empty
    // or missing; a path given under kUserPrefix from the start falls back too.
    if (result.empty() && g_per_user && !g_machine_root_only && common_text::contains(p, kUserPrefix)) {
        result = shell_read(common_text::replace_all(p, kUserPrefix, kMachinePrefix));
    }
    return result;
}

bool reg_write_string(std::string_view path, std::string_view value) {
    std::string p = per_user_rewrite(path);
    // Writes go to the rewritten path only, with no fall-back.
    return reg::shell_reg_write(p, value, "REG_SZ");
}

bool reg_write_dword(std::string_view path, int32_t value) {
    std::string p = per_user_rewrite(path);
    return reg::shell_reg_write(p, std::to_string(value), "REG_DWORD");
}

bool reg_write_dword_plain(std::string_view path, int32_t value) {
    // No rewrite and no probe, so the probe's own write reaches the machine key itself.
    return reg::shell_reg_write(path, std::to_string(value), "REG_DWORD");
}

bool probe_per_user_mode(std::string_view path) {
    if (g_machine_root_only) return false;
    std::string p(path);
    // The first non-empty path is kept; a later empty call reuses it, and with none ever given,
    // the default probe path is used.
    if (!p.empty() && g_probe_path.empty()) g_probe_path = p;
    if (p.empty() && !g_probe_path.empty()) p = g_probe_path;
    if (p.empty()) p = std::string(kDefaultProbePath);
    // Per-user mode means exactly a failed write; a successful probe leaves the DWORD 1 in place.
    g_per_user = !reg_write_dword_plain(p, 1);
    // Marks the question as settled, so per_user_rewrite does not probe again.
    g_probe_done = true;
    return g_per_user;
}

// Switching settles the question the probe asks: a later first read or
// write must not probe and find the machine root writable.
void switch_to_per_user_mode() {
    g_per_user = true;
    g_probe_done = true;
}
bool per_user_mode() { return g_per_user; }

void set_machine_root_only(bool on) {
    // Turning it on also leaves per-user mode. Turning it off restores nothing: the mode stays off
    // until a probe or a switch, or until the first rewrite if no probe has run yet.
    g_machine_root_only = on;
    if (on) g_per_user = false;
}
bool machine_root_only() { return g_machine_root_only; }

// ------------------------------------------------------------ provider functions

bool reg_create_key(uint32_t hive, std::string_view subkey) {
    // The provider's non-zero result, a failure, becomes true.
    return reg::stdregprov::CreateKey(hive, subkey) != 0;
}

bool reg_set_value(uint32_t hive, std::string_view subkey, std::string_view name, const ProviderValue& value,
                   int32_t type_code) {
    namespace prov = reg::stdregprov;
    // At most one of these is non-null, depending on the type the variant holds.
    const std::string* text = std::get_if<std::string>(&value);
    const int64_t* number = std::get_if<int64_t>(&value);
    switch (type_code) {
        case 1:
        case 2: {
            std::string s;
            if (text) s = *text;
            else if (number) s = std::to_string(*number);
            else return true;
            return (type_code == 1 ? prov::SetStringValue(hive, subkey, name, s)
                                   : prov::SetExpandedStringValue(hive, subkey, name, s)) != 0;
        }
        case 3: {
            auto* bytes = std::get_if<std::vector<uint8_t>>(&value);
            // Only a byte vector can be written as binary.
            if (!bytes) return true;
            return prov::SetBinaryValue(hive, subkey, name, *bytes) != 0;
        }
        case 4: {
            int64_t n = 0;
            if (number) {
                n = *number;
            } else if (text) {
                // Text is accepted from INT32_MIN up to UINT32_MAX, so signed and unsigned forms
                // both pass; text that is not a whole number in that range writes nothing.
                auto w = common_text::to_whole(*text, INT32_MIN, UINT32_MAX);
                if (!w) return true;
                n = *w;
            } else {
                return true;
            }
            // A number outside that range also writes nothing and gives true.
            if (n < INT32_MIN || n > static_cast<int64_t>(UINT32_MAX)) return true;
            // Negative values keep their bits: -1 is stored as 4294967295.
            return prov::SetDWORDValue(hive, subkey, name, static_cast<uint32_t>(n)) != 0;
        }
        case 7: {
            auto* multi = std::get_if<std::vector<std::string>>(&value);
            if (!multi) return true;
            return prov::SetMultiStringValue(hive, subkey, name, *multi) != 0;
        }
        default:
            return true;
    }
}

// --------------------------------------------------------------------- debug log

void write_log(std::string_view message) {
    // After release_log nothing more is logged in this process.
    if (g_log_released) return;
    if (!g_log_initialised) {
        // Each initialisation drops any previous object and reads `debug` anew.
        g_log.reset();
        std::string debug = reg_read(std::string(kSettingsRoot) + "debug");
        if (debug.empty()) debug = "0";
        // A whole number of 1 or more switches it on, 0 or less off; a text
        // that is not a number, or lies outside the 16-bit range, switches
        // it on.
        auto n = common_text::to_whole(debug, INT16_MIN, INT16_MAX);
        // Examples: "2" is on, "0" or "-3" is off, "abc" is on and "40000" is on; an empty setting
        // reads as "0", which is off.
        g_log_on = !n || *n >= 1;
        if (g_log_on) {
            g_log = detail::create_log_object();
            // The log counts as initialised only when the object exists, so with the log off or no
            // object, every later call repeats this initialisation and returns without writing.
            g_log_initialised = g_log != nullptr;
        }
        return;  // the initialising message is not written
    }
    // The folder is cached once it is not empty; while the `path` setting is empty it is read on
    // every call and nothing is logged.
    if (g_log_folder.empty()) g_log_folder = reg_read(std::string(kSettingsRoot) + "path");
    if (g_log_folder.empty() || !g_log_on) return;
    if (g_log_folder.back() != '\\') g_log_folder += '\\';
    if (message.empty()) return;
    std::string file = g_log_folder + "pdf.log";
    std::string line = get_timestamp() + ": " + std::string(message);
    // A missing object or a failed call forces a new initialisation on the next message, and that
    // next message is dropped.
    if (!g_log || !g_log->logge(file, line)) g_log_initialised = false;
}

void release_log() {
    g_log.reset();
    g_log_initialised = false;
    g_log_released = true;
}

// ------------------------------------------------------------------ system facts

std::string get_timestamp() {
    // One clock reading for date and time, so they always agree.
    auto t = platform::core::local_time();
    // Years outside 0..9999 would not fit in four digits.
    if (t.year < 0 || t.year > 9999) return "";
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                          t.second);
    // Any field wider than its width makes the text longer than 14 characters, and then "" is
    // returned instead.
    if (n != 14) return "";
    return buf;
}

std::string get_monitor_printer_name() {
    std::string v = reg_read(std::string(kSettingsRoot) + "printmonitor");
    if (v.empty()) return "Nuvexa Postscript Printer";
    return v;
}

std::string get_temp_folder() {
    std::string t = platform::core::temp_path();
    // Cut to 260 characters; an empty temporary path falls back to the deliverable's own folder.
    if (t.size() > 260) t.resize(260);
    if (t.empty()) t = common_module::own_folder();
    if (t.empty() || t.back() != '\\') t += '\\';
    return t;
}

std::string get_windows_folder() {
    std::string w = platform::core::windows_directory();
    if (w.size() > 260) w.resize(260);
    if (w.size() >= 3 && w.back() != '\\') w += '\\';
    return w;
}

int32_t get_language() {
    std::string v = reg_read(std::string(kSettingsRoot) + "language");
    if (v.empty()) v = "0";
    auto n = common_text::to_whole(v, INT32_MIN, INT32_MAX);
    // Text that is not a whole number in the int32 range gives 0.
    return n ? static_cast<int32_t>(*n) : 0;
}

int32_t get_os_major_version() {
    auto v = platform::core::get_version();
    // These lines go through write_log, so the first of them may only initialise the log and not
    // be written.
    write_log("PlatformID: " + std::to_string(v.platform_id));
    write_log("dwMajorVersion: " + std::to_string(v.major));
    write_log("dwMinorVersion: " + std::to_string(v.minor));
    write_log("dwBuildNumber: " + std::to_string(v.build));
    return v.major <= 0 ? 99 : v.major;
}

void delete_file_if_exists(std::string_view path) { fileapi::delete_file_if_exists(path); }

// Every variable returns to its initial value, and the log object is destroyed.
void reset_state_for_tests() {
    g_per_user = false;
    g_probe_done = false;
    g_probe_path.clear();
    g_machine_root_only = false;
    g_log.reset();
    g_log_initialised = false;
    g_log_on = false;
    g_log_released = false;
    g_log_folder.clear();
}

}  // namespace regi

namespace constants {
std::string get_timestamp() { return regi::get_timestamp(); }
}  // namespace constants
