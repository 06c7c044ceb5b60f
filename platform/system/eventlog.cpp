// The event log on syslog and a file per log in the machine folder.
#include "platform/system/eventlog.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/core/clock.h"
#include "platform/core/core.h"
#include "platform/core/fd_io.h"
#include "platform/registry/registry.h"
#include "platform/system/internal.h"
#include "platform/system/process.h"

namespace platform::system {

namespace fs = std::filesystem;

namespace {

// Keeps registered event sources in a process-wide handle table and writes each reported event
// both to syslog and as one tab-separated line in a file per log. RegisterEventSource looks up
// once which log a source belongs to and stores it with the name. ReportEvent copies that entry
// under the table's mutex, then appends a record whose number follows the non-empty lines already
// in the file, holding an exclusive flock while it counts and writes. read_event_log parses those
// lines back, undoing escape and the hex form of the raw data.
struct Source {
    std::string name;
    std::string log;
};

// Handles start at a nonzero value, so the first ones differ from 0, the failure value. Each
// registration advances next by 4, and an erased handle is not handed out again.
struct Sources {
    std::mutex m;
    uintptr_t next = 0x7000;
    std::map<uintptr_t, Source> table;
};
// The function-local static is built on first use, and C++ makes that first construction
// thread-safe.
Sources& sources() {
    static Sources s;
    return s;
}

// The log a source is recorded for, else "Application".
std::string log_of(std::string_view source) {
    const std::string base = "SYSTEM\\CurrentControlSet\\Services\\EventLog";
    std::vector<std::string> logs;
    // The first log, in enumeration order, that has a subkey named after the source wins. If
    // enumeration fails or no log has one, the source goes to Application.
    if (registry::enum_keys(registry::Hive::LocalMachine, base, logs) == registry::ERROR_SUCCESS) {
        for (const auto& log : logs) {
            if (registry::open_key(registry::Hive::LocalMachine, base + "\\" + log + "\\" + std::string(source)) ==
                registry::ERROR_SUCCESS)
                return log;
        }
    }
    return "Application";
}

fs::path log_file(std::string_view log) {
    std::string safe;
    // The log name is lowercased and every character other than a letter, a digit or '-' becomes
    // '_': "Windows PowerShell" maps to windows_powershell.log.
    for (char c : detail::lower(log)) safe.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_');
    return core::machine_folder() / "eventlog" / (safe + ".log");
}

std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            // Escaping keeps each record on one line with tabs only between fields. Backslash is
            // doubled so unescape can tell `\\t` (a backslash and t) from `\t` (a tab).
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the end is kept. An unknown escape such as `\x` gives `x`, and `\\`
        // gives one backslash.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char n = s[++i];
        out.push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n);
    }
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t end = line.find('\t', start);
        // Empty fields are kept ("a\t\tb" gives a, "", b), and a line without tabs gives one
        // field.
        f.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return f;
}

// Audit success and failure map to notice. Success, information and any other type map to info.
int syslog_priority(uint16_t type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE: return LOG_ERR;
        case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
        case EVENTLOG_AUDIT_SUCCESS:
        case EVENTLOG_AUDIT_FAILURE: return LOG_NOTICE;
        default: return LOG_INFO;
    }
}

}  // namespace

EVENTLOG_HANDLE RegisterEventSource(std::string_view server, std::string_view source) {
    if (!detail::is_this_machine(server)) {
        SetLastError(1722);  // RPC_S_SERVER_UNAVAILABLE
        return 0;
    }
    if (source.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The registry lookup runs before the mutex is taken, so other threads are not held up by it.
    Source src{std::string(source), log_of(source)};
    std::lock_guard<std::mutex> l(sources().m);
    uintptr_t h = sources().next;
    sources().next += 4;
    sources().table[h] = std::move(src);
    SetLastError(0);
    return h;
}

bool DeregisterEventSource(EVENTLOG_HANDLE handle) {
    std::lock_guard<std::mutex> l(sources().m);
    // An unknown or already deregistered handle erases nothing.
    if (sources().table.erase(handle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool ReportEvent(EVENTLOG_HANDLE handle, uint16_t type, uint16_t category, uint32_t event_id,
                 const std::vector<std::string>& strings, const void* data, uint32_t data_size) {
    Source src;
    {
        std::lock_guard<std::mutex> l(sources().m);
        auto it = sources().table.find(handle);
        if (it == sources().table.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // The entry is copied so the lock is released before the syslog and file work; a
        // concurrent DeregisterEventSource cannot change this report.
        src = it->second;
    }
    switch (type) {
        case EVENTLOG_SUCCESS:
        case EVENTLOG_ERROR_TYPE:
        case EVENTLOG_WARNING_TYPE:
        case EVENTLOG_INFORMATION_TYPE:
        case EVENTLOG_AUDIT_SUCCESS:
        case EVENTLOG_AUDIT_FAILURE: break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return false;
    }
    // A null data pointer is accepted only with a size of 0.
    if (data_size > 0 && !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }

    // Syslog gets the strings joined by single spaces. They are passed through "%s", so percent
    // signs in them are not read as a format.
    std::string joined;
    for (const auto& s : strings) {
        if (!joined.empty()) joined += " ";
        joined += s;
    }
    ::syslog(LOG_USER | syslog_priority(type), "%s[%u]: %s", src.name.c_str(), event_id, joined.c_str());

    const fs::path file = log_file(src.log);
    std::error_code ec;
    // Errors creating the folder are ignored; open then fails and the call reports
    // ERROR_ACCESS_DENIED.
    fs::create_directories(file.parent_path(), ec);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The lock is retried when a signal interrupts it. It stays held until close below, so a
    // reader in another process counts and appends as one step with this one.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // The record number follows the entries already in the file.
    uint32_t records = 0;
    {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) ++records;
    }
    static const char* hex = "0123456789abcdef";
    std::string data_hex;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Each byte becomes two lowercase digits, high half first: 0xAB gives "ab".
    for (uint32_t k = 0; k < data_size; ++k) {
        data_hex.push_back(hex[bytes[k] >> 4]);
        data_hex.push_back(hex[bytes[k] & 15]);
    }
    std::ostringstream line;
    // Field order: number, seconds, type, category, id, source, computer, data hex, then one field
    // per string. read_event_log depends on this order.
    line << (records + 1) << '\t' << core::now_unix_ms() / 1000 << '\t' << type << '\t' << category << '\t'
         << event_id << '\t' << escape(src.name) << '\t' << escape(core::computer_name()) << '\t' << data_hex;
    for (const auto& s : strings) line << '\t' << escape(s);
    line << '\n';
    const std::string text = line.str();
    bool ok = core::write_fully(fd, text.data(), text.size());
    ::close(fd);
    if (!ok) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    SetLastError(0);
    return true;
}

std::vector<EventRecord> read_event_log(std::string_view log_name) {
    std::vector<EventRecord> out;
    std::ifstream in(log_file(log_name));
    std::string line;
    while (std::getline(in, line)) {
        auto f = split_tabs(line);
        // Lines with fewer than the 8 fixed fields are skipped. Numeric text that does not parse
        // reads as 0.
        if (f.size() < 8) continue;
        EventRecord r;
        r.record_number = static_cast<uint32_t>(std::strtoul(f[0].c_str(), nullptr, 10));
        r.time_generated = std::strtoll(f[1].c_str(), nullptr, 10);
        r.event_type = static_cast<uint16_t>(std::strtoul(f[2].c_str(), nullptr, 10));
        r.category = static_cast<uint16_t>(std::strtoul(f[3].c_str(), nullptr, 10));
        r.event_id = static_cast<uint32_t>(std::strtoul(f[4].c_str(), nullptr, 10));
        r.source = unescape(f[5]);
        r.computer = unescape(f[6]);
        // The hex is decoded two digits at a time; an odd digit left at the end is dropped.
        for (size_t k = 0; k + 1 < f[7].size(); k += 2)
            r.data.push_back(static_cast<uint8_t>(std::strtoul(f[7].substr(k, 2).c_str(), nullptr, 16)));
        // Everything from the ninth field on is one insertion string.
        for (size_t k = 8; k < f.size(); ++k) r.strings.push_back(unescape(f[k]));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace platform::system
