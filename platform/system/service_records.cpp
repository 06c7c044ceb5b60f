// A service's records: its entry in the registry, its run-time folder and
// the control channel's address, shared by the manager's calls and the
// service side.
#include "platform/system/service_records.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/core/core.h"
#include "platform/core/fd_io.h"
#include "platform/registry/registry.h"
#include "platform/system/internal.h"

namespace platform::system::service_records {

namespace reg = platform::registry;
using detail::iequals;
using detail::lower;

namespace {

// The only built-in service. builtin() searches this table, and read_config and live_record fall
// back to its entry when the registry or the run-time folder has nothing recorded for that name.
const BuiltinService kBuiltins[] = {
    {"Spooler", "Print Spooler", "%SystemRoot%\\System32\\spoolsv.exe",
     SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START},
};

}  // namespace

// The table is static, so the span stays valid for the whole run.
std::span<const BuiltinService> builtins() { return kBuiltins; }

const BuiltinService* builtin(std::string_view name) {
    // The returned pointer points into the static table, so callers may keep it.
    for (const auto& b : kBuiltins)
        if (iequals(b.name, name)) return &b;
    return nullptr;
}

// Whether the caller may change the machine. The machine hive is opened
// first: on a fresh machine its file only appears then.
bool is_admin() {
    // The key's handle and result are ignored; only the hive's read-only state after this open
    // decides the answer.
    reg::open_key(reg::Hive::LocalMachine, "SYSTEM");
    return !reg::machine_hive_read_only();
}

// The name is joined as given, e.g. "Spooler" gives kServicesKey + "\Spooler"; recorded_name
// checks names with valid_service_name before building keys from them.
std::string service_key(std::string_view name) { return std::string(kServicesKey) + "\\" + std::string(name); }

bool valid_service_name(std::string_view name) {
    // The name also becomes a folder under the machine's services folder, so "." and ".." are
    // refused. 256 characters pass and 257 fail.
    if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) return false;
    return true;
}

uint32_t dword(const std::string& key, const char* value, uint32_t fallback) {
    auto v = reg::get(reg::Hive::LocalMachine, key, value);
    // Only a REG_DWORD counts; a text value such as "5" yields the fallback, as a missing value
    // does.
    return v && v->type == reg::REG_DWORD ? static_cast<uint32_t>(v->dword) : fallback;
}

std::string text(const std::string& key, const char* value) {
    auto v = reg::get(reg::Hive::LocalMachine, key, value);
    // Both string types are accepted; any other type gives "", the same as a missing value.
    return v && (v->type == reg::REG_SZ || v->type == reg::REG_EXPAND_SZ) ? v->text : std::string();
}

// The recorded name of a service (its key's name), or nullopt.
std::optional<std::string> recorded_name(std::string_view name) {
    if (!valid_service_name(name)) return std::nullopt;
    std::vector<std::string> keys;
    // All keys are enumerated rather than opened by name, so the key's own spelling is returned
    // ("spooler" may yield "Spooler"). A failed enumeration returns nullopt without reaching the
    // built-in fallback.
    if (reg::enum_keys(reg::Hive::LocalMachine, kServicesKey, keys) != reg::ERROR_SUCCESS) return std::nullopt;
    for (const auto& k : keys) {
        if (!iequals(k, name)) continue;
        // A matching key without a Type value ends the search and counts as unrecorded; only the
        // built-in table can still supply the name.
        if (!reg::get(reg::Hive::LocalMachine, service_key(k), "Type")) break;
        return k;
    }
    // The machine's own services exist even where they could not be
    // recorded (a machine hive the user cannot write).
    if (auto b = builtin(name)) return std::string(b->name);
    return std::nullopt;
}

ServiceConfig read_config(const std::string& name) {
    const std::string key = service_key(name);
    ServiceConfig c;
    c.name = name;
    // The built-in entry is used only while the registry has no Type for it. Once the service is
    // recorded, the registry's values win.
    if (auto b = builtin(name); b && !reg::get(reg::Hive::LocalMachine, key, "Type")) {
        c.display_name = b->display_name;
        c.binary_path_name = b->image_path;
        c.start_name = "LocalSystem";
        c.service_type = b->type;
        c.start_type = b->start;
        return c;
    }
    c.display_name = text(key, "DisplayName");
    // A missing or empty DisplayName shows the service's name instead.
    if (c.display_name.empty()) c.display_name = name;
    c.binary_path_name = text(key, "ImagePath");
    c.start_name = text(key, "ObjectName");
    // Missing or non-DWORD values take these defaults: own process, demand start, normal error
    // control.
    c.service_type = dword(key, "Type", SERVICE_WIN32_OWN_PROCESS);
    c.start_type = dword(key, "Start", SERVICE_DEMAND_START);
    c.error_control = dword(key, "ErrorControl", SERVICE_ERROR_NORMAL);
    // Dependencies are read only from a REG_MULTI_SZ; any other type leaves the list empty.
    if (auto v = reg::get(reg::Hive::LocalMachine, key, "DependOnService"); v && v->type == reg::REG_MULTI_SZ)
        c.dependencies = v->multi;
    return c;
}

// Any nonzero DWORD marks the service; a missing or non-DWORD value means not marked.
bool marked_for_delete(const std::string& name) { return dword(service_key(name), "DeleteFlag", 0) != 0; }

// ------------------------------------------------------ the run-time folder

fs::path service_dir(std::string_view name) { return core::machine_folder() / "services" / lower(name); }

Record read_record(const fs::path& dir) {
    Record r;
    // A missing status file reads as nothing, so the defaults of Record come back: stopped, pid 0
    // and no token.
    std::ifstream in(dir / "status");
    std::string line;
    while (std::getline(in, line)) {
        // Lines are split at the first '=', so a token may itself contain '='. Lines without '='
        // and unknown keys are skipped.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        // strtoul gives 0 for text that is not a number, and the cast keeps only the low 32 bits.
        // For example, "state=4" sets dwCurrentState to 4.
        auto num = [&] { return static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)); };
        if (k == "type") r.s.dwServiceType = num();
        else if (k == "state") r.s.dwCurrentState = num();
        else if (k == "accepted") r.s.dwControlsAccepted = num();
        else if (k == "win32") r.s.dwWin32ExitCode = num();
        else if (k == "specific") r.s.dwServiceSpecificExitCode = num();
        else if (k == "checkpoint") r.s.dwCheckPoint = num();
        else if (k == "waithint") r.s.dwWaitHint = num();
        else if (k == "pid") r.pid = num();
        else if (k == "start") r.start_time = std::strtoull(v.c_str(), nullptr, 10);
        else if (k == "starter") r.starter = num();
        else if (k == "token") r.token = v;
        else if (k == "connected") r.connected = v == "1";
    }
    return r;
}

bool write_record(const fs::path& dir, const Record& r) {
    std::error_code ec;
    // A failure here is ignored; the open below then fails and the call returns false.
    fs::create_directories(dir, ec);
    std::ostringstream o;
    o << "type=" << r.s.dwServiceType << "\nstate=" << r.s.dwCurrentState << "\naccepted=" << r.s.dwControlsAccepted
      << "\nwin32=" << r.s.dwWin32ExitCode << "\nspecific=" << r.s.dwServiceSpecificExitCode
      << "\ncheckpoint=" << r.s.dwCheckPoint << "\nwaithint=" << r.s.dwWaitHint << "\npid=" << r.pid
      << "\nstart=" << r.start_time << "\nstarter=" << r.starter << "\ntoken=" << r.token
      << "\nconnected=" << (r.connected ? 1 : 0) << "\n";
    const std::string data = o.str();
    // The pid in the temporary name keeps two processes from writing the same file. The rename
    // then swaps in the whole new status, so a reader sees either the old file or the new one,
    // never a part.
    const fs::path tmp = dir / ("status." + std::to_string(::getpid()) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = core::write_fully(fd, data.data(), data.size());
    ::close(fd);
    if (!ok) return false;
    fs::rename(tmp, dir / "status", ec);
    return !ec;
}

DirLock::DirLock(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Every process locks the same file in the folder. If the open fails, fd_ stays -1 and the
    // scope runs without the lock.
    fd_ = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

DirLock::~DirLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

void append_state(const fs::path& dir, uint32_t state) {
    // Each call adds one decimal state per line. The file only grows, and no lock is taken here.
    std::ofstream out(dir / "states", std::ios::app);
    out << state << "\n";
}

// Removes a service marked for deletion once it no longer runs.
void remove_service(const std::string& name) {
    // The registry key goes first, then the whole folder; errors in either are ignored.
    reg::delete_tree(reg::Hive::LocalMachine, service_key(name));
    std::error_code ec;
    fs::remove_all(service_dir(name), ec);
}

// The record, corrected when its program has ended without saying so.
// The caller holds the lock.
Record live_record(const std::string& name, bool& removed) {
    removed = false;
    const fs::path dir = service_dir(name);
    Record r = read_record(dir);
    // A built-in service has no program to check. Without a status file it is reported as running
    // and accepting stop and shutdown.
    if (builtin(name)) {
        std::error_code ec;
        if (!fs::exists(dir / "status", ec)) {
            r.s.dwServiceType = builtin(name)->type;
            r.s.dwCurrentState = SERVICE_RUNNING;
            r.s.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
        }
        return r;
    }
    // A stopped record is returned as read, without looking at any process.
    if (r.s.dwCurrentState == SERVICE_STOPPED) return r;
    bool gone;
    if (r.pid != 0) {
        // The recorded start time goes along with the pid, so that process_alive can tell this
        // process from a later one with the same id.
        gone = !detail::process_alive(r.pid, r.start_time);
    } else {
        // Before a pid is reported, the starting process stands in. A starter of 0 means nobody is
        // starting it, so the record counts as gone.
        gone = r.starter == 0 || !detail::process_alive(r.starter, 0);
    }
    if (!gone) return r;
    // The record is rewritten as stopped with ERROR_PROCESS_ABORTED and saved, so later readers
    // see the correction without checking again. The write's result is ignored.
    r.s.dwCurrentState = SERVICE_STOPPED;
    r.s.dwControlsAccepted = 0;
    r.s.dwWin32ExitCode = static_cast<uint32_t>(ERROR_PROCESS_ABORTED);
    r.s.dwCheckPoint = 0;
    r.s.dwWaitHint = 0;
    r.pid = 0;
    r.connected = false;
    write_record(dir, r);
    // A deletion waits until the service no longer runs. Here that point is reached, and `removed`
    // tells the caller the key and folder are gone.
    if (marked_for_delete(name)) {
        remove_service(name);
        removed = true;
    }
    return r;
}

Record live_record(const std::string& name) {
    // The lock covers the read and any correction; whether the service was removed is dropped.
    DirLock lock(service_dir(name));
    bool removed = false;
    return live_record(name, removed);
}

// ------------------------------------------------------- control channel

SocketAddress::~SocketAddress() {
    // dir_fd is open only when make_address took the long-path route. The /proc path is valid only
    // while this descriptor stays open.
    if (dir_fd >= 0) ::close(dir_fd);
}

bool make_address(const fs::path& socket_path, SocketAddress& out) {
    out.addr.sun_family = AF_UNIX;
    std::string p = socket_path.string();
    // sun_path must also hold the terminating NUL. A path too long for it (108 bytes on Linux)
    // becomes, for example, "/proc/self/fd/5/control", through the parent folder's descriptor.
    if (p.size() >= sizeof(out.addr.sun_path)) {
        out.dir_fd = ::open(socket_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (out.dir_fd < 0) return false;
        p = "/proc/self/fd/" + std::to_string(out.dir_fd) + "/" + socket_path.filename().string();
        // If even the short form does not fit, the call fails; dir_fd is left for the destructor
        // to close.
        if (p.size() >= sizeof(out.addr.sun_path)) return false;
    }
    // The copy includes the NUL; the checks above guarantee it fits.
    std::memcpy(out.addr.sun_path, p.c_str(), p.size() + 1);
    return true;
}

void set_timeouts(int fd, std::chrono::seconds t) {
    timeval tv{};
    // Only whole seconds are used, and the same limit applies to both directions. Zero means no
    // limit for these socket options, and setsockopt's errors are ignored.
    tv.tv_sec = static_cast<time_t>(t.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace platform::system::service_records
