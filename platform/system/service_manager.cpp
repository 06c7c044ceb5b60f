// The service control manager and the service dispatcher.
//
// There is no manager process: each call works on the service's record in
// the registry and on its run-time folder <machine>/services/<name>/:
//   status   the last reported status, the program's id, the start token
//   lock     serialises changes of `status` between processes
//   states   every state reported since the last start, one per line
//   args     the start arguments for the service's main function
//   control  the dispatcher's control socket (a Unix stream socket)
// A program started by StartService finds its name and a one-time token in
// its environment; the token must match `status`, so only a program the
// manager started can connect.
#include "platform/system/service.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/core/core.h"
#include "platform/registry/registry.h"
#include "platform/system/command.h"
#include "platform/system/internal.h"

namespace platform::system {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using detail::iequals;
using detail::lower;

namespace {

constexpr std::chrono::seconds kStartTimeout{30};
constexpr std::chrono::seconds kControlTimeout{30};

struct BuiltinService {
    const char* name;
    const char* display_name;
    const char* image_path;
    uint32_t type;
    uint32_t start;
};
const BuiltinService kBuiltins[] = {
    {"Spooler", "Print Spooler", "%SystemRoot%\\System32\\spoolsv.exe",
     SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START},
};

const BuiltinService* builtin(std::string_view name) {
    for (const auto& b : kBuiltins)
        if (iequals(b.name, name)) return &b;
    return nullptr;
}

// Whether the caller may change the machine. The machine hive is opened
// first: on a fresh machine its file only appears then.
bool is_admin() {
    reg::open_key(reg::Hive::LocalMachine, "SYSTEM");
    return !reg::machine_hive_read_only();
}

std::string service_key(std::string_view name) { return std::string(kServicesKey) + "\\" + std::string(name); }

bool valid_service_name(std::string_view name) {
    if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) return false;
    return true;
}

uint32_t dword(const std::string& key, const char* value, uint32_t fallback) {
    auto v = reg::get(reg::Hive::LocalMachine, key, value);
    return v && v->type == reg::REG_DWORD ? static_cast<uint32_t>(v->dword) : fallback;
}

std::string text(const std::string& key, const char* value) {
    auto v = reg::get(reg::Hive::LocalMachine, key, value);
    return v && (v->type == reg::REG_SZ || v->type == reg::REG_EXPAND_SZ) ? v->text : std::string();
}

// The recorded name of a service (its key's name), or nullopt.
std::optional<std::string> recorded_name(std::string_view name) {
    if (!valid_service_name(name)) return std::nullopt;
    std::vector<std::string> keys;
    if (reg::enum_keys(reg::Hive::LocalMachine, kServicesKey, keys) != reg::ERROR_SUCCESS) return std::nullopt;
    for (const auto& k : keys) {
        if (!iequals(k, name)) continue;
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
    if (auto b = builtin(name); b && !reg::get(reg::Hive::LocalMachine, key, "Type")) {
        c.display_name = b->display_name;
        c.binary_path_name = b->image_path;
        c.start_name = "LocalSystem";
        c.service_type = b->type;
        c.start_type = b->start;
        return c;
    }
    c.display_name = text(key, "DisplayName");
    if (c.display_name.empty()) c.display_name = name;
    c.binary_path_name = text(key, "ImagePath");
    c.start_name = text(key, "ObjectName");
    c.service_type = dword(key, "Type", SERVICE_WIN32_OWN_PROCESS);
    c.start_type = dword(key, "Start", SERVICE_DEMAND_START);
    c.error_control = dword(key, "ErrorControl", SERVICE_ERROR_NORMAL);
    if (auto v = reg::get(reg::Hive::LocalMachine, key, "DependOnService"); v && v->type == reg::REG_MULTI_SZ)
        c.dependencies = v->multi;
    return c;
}

bool marked_for_delete(const std::string& name) { return dword(service_key(name), "DeleteFlag", 0) != 0; }

// ------------------------------------------------------ the run-time folder

fs::path service_dir(std::string_view name) { return core::machine_folder() / "services" / lower(name); }

struct Record {
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    uint32_t pid = 0;
    unsigned long long start_time = 0;
    uint32_t starter = 0;
    std::string token;
    bool connected = false;
};

Record read_record(const fs::path& dir) {
    Record r;
    std::ifstream in(dir / "status");
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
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
    fs::create_directories(dir, ec);
    std::ostringstream o;
    o << "type=" << r.s.dwServiceType << "\nstate=" << r.s.dwCurrentState << "\naccepted=" << r.s.dwControlsAccepted
      << "\nwin32=" << r.s.dwWin32ExitCode << "\nspecific=" << r.s.dwServiceSpecificExitCode
      << "\ncheckpoint=" << r.s.dwCheckPoint << "\nwaithint=" << r.s.dwWaitHint << "\npid=" << r.pid
      << "\nstart=" << r.start_time << "\nstarter=" << r.starter << "\ntoken=" << r.token
      << "\nconnected=" << (r.connected ? 1 : 0) << "\n";
    const std::string data = o.str();
    const fs::path tmp = dir / ("status." + std::to_string(::getpid()) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    if (!ok) return false;
    fs::rename(tmp, dir / "status", ec);
    return !ec;
}

// Holds <dir>/lock for the scope.
class DirLock {
public:
    explicit DirLock(const fs::path& dir) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        fd_ = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~DirLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

private:
    int fd_ = -1;
};

void append_state(const fs::path& dir, uint32_t state) {
    std::ofstream out(dir / "states", std::ios::app);
    out << state << "\n";
}

// Removes a service marked for deletion once it no longer runs.
void remove_service(const std::string& name) {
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
    if (builtin(name)) {
        std::error_code ec;
        if (!fs::exists(dir / "status", ec)) {
            r.s.dwServiceType = builtin(name)->type;
            r.s.dwCurrentState = SERVICE_RUNNING;
            r.s.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
        }
        return r;
    }
    if (r.s.dwCurrentState == SERVICE_STOPPED) return r;
    bool gone;
    if (r.pid != 0) {
        gone = !detail::process_alive(r.pid, r.start_time);
    } else {
        gone = r.starter == 0 || !detail::process_alive(r.starter, 0);
    }
    if (!gone) return r;
    r.s.dwCurrentState = SERVICE_STOPPED;
    r.s.dwControlsAccepted = 0;
    r.s.dwWin32ExitCode = static_cast<uint32_t>(ERROR_PROCESS_ABORTED);
    r.s.dwCheckPoint = 0;
    r.s.dwWaitHint = 0;
    r.pid = 0;
    r.connected = false;
    write_record(dir, r);
    if (marked_for_delete(name)) {
        remove_service(name);
        removed = true;
    }
    return r;
}

Record live_record(const std::string& name) {
    DirLock lock(service_dir(name));
    bool removed = false;
    return live_record(name, removed);
}

std::string random_token() {
    unsigned char bytes[16] = {};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = ::read(fd, bytes, sizeof bytes);
        (void)n;
        ::close(fd);
    }
    static const char* hex = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bytes) {
        t.push_back(hex[b >> 4]);
        t.push_back(hex[b & 15]);
    }
    return t;
}

// ------------------------------------------------------------ observers

struct Observers {
    std::mutex m;
    int next = 1;
    std::map<int, std::function<void(const std::string&, uint32_t)>> list;
};
Observers& observers() {
    static Observers o;
    return o;
}

void notify(const std::string& name, uint32_t state) {
    std::vector<std::function<void(const std::string&, uint32_t)>> copy;
    {
        std::lock_guard<std::mutex> l(observers().m);
        for (auto& [id, fn] : observers().list) copy.push_back(fn);
    }
    for (auto& fn : copy) {
        try {
            fn(name, state);
        } catch (...) {
        }
    }
}

// Sets a built-in service's state; false when it already had it.
bool set_builtin_state(const std::string& name, uint32_t state) {
    const fs::path dir = service_dir(name);
    {
        DirLock lock(dir);
        bool removed = false;
        Record r = live_record(name, removed);
        if (r.s.dwCurrentState == state) return false;
        r.s.dwServiceType = builtin(name)->type;
        r.s.dwCurrentState = state;
        r.s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        r.s.dwWin32ExitCode = 0;
        write_record(dir, r);
        append_state(dir, state);
    }
    notify(name, state);
    return true;
}

// ------------------------------------------------------------- handles

struct Handle {
    bool manager = false;
    uint32_t access = 0;
    std::string name;  // services: the recorded name
};

struct Handles {
    std::mutex m;
    uintptr_t next = 0x1000;
    std::map<uintptr_t, Handle> table;
};
Handles& handles() {
    static Handles h;
    return h;
}

uintptr_t new_handle(Handle h) {
    std::lock_guard<std::mutex> l(handles().m);
    uintptr_t id = handles().next;
    handles().next += 4;
    handles().table[id] = std::move(h);
    return id;
}

std::optional<Handle> get_handle(uintptr_t id, bool manager) {
    std::lock_guard<std::mutex> l(handles().m);
    auto it = handles().table.find(id);
    if (it == handles().table.end() || it->second.manager != manager) return std::nullopt;
    return it->second;
}

// The service behind a handle with `right`, or nullopt with the error set.
std::optional<std::string> service_for(SC_HANDLE h, uint32_t right) {
    auto handle = get_handle(h, false);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    if ((handle->access & right) != right) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    auto name = recorded_name(handle->name);
    if (!name) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return std::nullopt;
    }
    return name;
}

// ------------------------------------------------------- control socket

// A socket address for a path; long paths go through the folder's
// descriptor (/proc/self/fd/N/...), which keeps the address short.
struct SocketAddress {
    sockaddr_un addr{};
    int dir_fd = -1;
    ~SocketAddress() {
        if (dir_fd >= 0) ::close(dir_fd);
    }
};

bool make_address(const fs::path& socket_path, SocketAddress& out) {
    out.addr.sun_family = AF_UNIX;
    std::string p = socket_path.string();
    if (p.size() >= sizeof(out.addr.sun_path)) {
        out.dir_fd = ::open(socket_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (out.dir_fd < 0) return false;
        p = "/proc/self/fd/" + std::to_string(out.dir_fd) + "/" + socket_path.filename().string();
        if (p.size() >= sizeof(out.addr.sun_path)) return false;
    }
    std::memcpy(out.addr.sun_path, p.c_str(), p.size() + 1);
    return true;
}

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool read_all(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void set_timeouts(int fd, std::chrono::seconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

struct ControlReply {
    uint32_t error = 0;
    SERVICE_STATUS status;
};

// Sends one control to a service's dispatcher; false when it cannot be
// reached or does not answer in time.
bool send_control(const std::string& name, uint32_t control, ControlReply& reply) {
    SocketAddress a;
    if (!make_address(service_dir(name) / "control", a)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    set_timeouts(fd, kControlTimeout);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a.addr), sizeof a.addr) == 0 &&
              write_all(fd, &control, sizeof control) && read_all(fd, &reply, sizeof reply);
    ::close(fd);
    return ok;
}

// ------------------------------------------------------------ dispatcher

struct Dispatcher {
    std::mutex m;
    bool active = false;
    std::string name;
    std::string token;
    bool own_process = true;
    LPHANDLER_FUNCTION handler = nullptr;
    SERVICE_STATUS_HANDLE status_handle = 0;
    bool stopped = false;
    int wake[2] = {-1, -1};
    // What the handler reported during the control being delivered, which
    // is the status ControlService returns (the service may move on at once).
    std::thread::id dispatcher_thread;
    bool handler_reported = false;
    SERVICE_STATUS handler_status;
};
Dispatcher& dispatcher() {
    static Dispatcher d;
    return d;
}

std::vector<std::string> read_args(const fs::path& dir) {
    std::ifstream in(dir / "args", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return detail::split_nul(all);
}

}  // namespace

// ============================================================ public calls

void ensure_builtin_services() {
    if (!is_admin()) return;
    for (const auto& b : kBuiltins) {
        const std::string key = service_key(b.name);
        if (reg::get(reg::Hive::LocalMachine, key, "Type")) continue;
        reg::put(reg::Hive::LocalMachine, key, "Type", reg::Value::dw(static_cast<int32_t>(b.type)));
        reg::put(reg::Hive::LocalMachine, key, "Start", reg::Value::dw(static_cast<int32_t>(b.start)));
        reg::put(reg::Hive::LocalMachine, key, "ErrorControl", reg::Value::dw(SERVICE_ERROR_NORMAL));
        reg::put(reg::Hive::LocalMachine, key, "ImagePath", reg::Value::expand_sz(b.image_path));
        reg::put(reg::Hive::LocalMachine, key, "ObjectName", reg::Value::sz("LocalSystem"));
        reg::put(reg::Hive::LocalMachine, key, "DisplayName", reg::Value::sz(b.display_name));
    }
}

SC_HANDLE OpenSCManager(std::string_view machine, std::string_view database, uint32_t access) {
    if (!detail::is_this_machine(machine)) {
        SetLastError(1722);  // RPC_S_SERVER_UNAVAILABLE
        return 0;
    }
    if (!database.empty() && !iequals(database, "ServicesActive")) {
        SetLastError(1065);  // ERROR_DATABASE_DOES_NOT_EXIST
        return 0;
    }
    const uint32_t changing = SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG;
    if ((access & changing) && !is_admin()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    ensure_builtin_services();
    SetLastError(0);
    return new_handle(Handle{true, access, {}});
}

SC_HANDLE OpenService(SC_HANDLE manager, std::string_view service_name, uint32_t access) {
    if (!get_handle(manager, true)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!valid_service_name(service_name)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    auto name = recorded_name(service_name);
    if (!name) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    const uint32_t changing = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                              SERVICE_USER_DEFINED_CONTROL | DELETE | 0x40000 /* WRITE_DAC */ |
                              0x80000 /* WRITE_OWNER */;
    if ((access & changing) && !is_admin()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    SetLastError(0);
    return new_handle(Handle{false, access, *name});
}

SC_HANDLE CreateService(SC_HANDLE manager, std::string_view service_name, std::string_view display_name,
                        uint32_t access, uint32_t service_type, uint32_t start_type, uint32_t error_control,
                        std::string_view binary_path_name, std::string_view load_order_group, uint32_t* tag_id,
                        const std::vector<std::string>& dependencies, std::string_view account,
                        std::string_view /*password: never kept*/) {
    auto m = get_handle(manager, true);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!(m->access & SC_MANAGER_CREATE_SERVICE) || !is_admin()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (!valid_service_name(service_name)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const uint32_t base = service_type & ~SERVICE_INTERACTIVE_PROCESS;
    std::string acct = account.empty() ? std::string("LocalSystem") : std::string(account);
    const bool system_account = iequals(acct, "LocalSystem") || iequals(acct, ".\\LocalSystem");
    if ((base != SERVICE_WIN32_OWN_PROCESS && base != SERVICE_WIN32_SHARE_PROCESS) ||
        ((service_type & SERVICE_INTERACTIVE_PROCESS) && !system_account) ||
        start_type < SERVICE_AUTO_START || start_type > SERVICE_DISABLED || error_control > 3 ||
        binary_path_name.empty() || tag_id != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<std::string> keys;
    reg::enum_keys(reg::Hive::LocalMachine, kServicesKey, keys);
    for (const auto& k : keys) {
        if (!reg::get(reg::Hive::LocalMachine, service_key(k), "Type")) continue;
        if (iequals(k, service_name)) {
            SetLastError(marked_for_delete(k) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
            return 0;
        }
        if (!display_name.empty()) {
            const std::string other = read_config(k).display_name;
            if (iequals(other, display_name) || iequals(k, display_name)) {
                SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
                return 0;
            }
        }
    }
    const std::string name(service_name);
    const std::string key = service_key(name);
    long rc = reg::create_key(reg::Hive::LocalMachine, key);
    auto put = [&](const char* value, const reg::Value& v) {
        if (rc == reg::ERROR_SUCCESS) rc = reg::set_value(reg::Hive::LocalMachine, key, value, v);
    };
    put("ImagePath", reg::Value::expand_sz(std::string(binary_path_name)));
    put("DisplayName", reg::Value::sz(display_name.empty() ? name : std::string(display_name)));
    put("ObjectName", reg::Value::sz(acct));
    put("ErrorControl", reg::Value::dw(static_cast<int32_t>(error_control)));
    put("Start", reg::Value::dw(static_cast<int32_t>(start_type)));
    if (!load_order_group.empty()) put("Group", reg::Value::sz(std::string(load_order_group)));
    if (!dependencies.empty()) put("DependOnService", reg::Value::multi_sz(dependencies));
    put("Type", reg::Value::dw(static_cast<int32_t>(service_type)));  // last: marks the record complete
    if (rc != reg::ERROR_SUCCESS) {
        reg::delete_tree(reg::Hive::LocalMachine, key);
        SetLastError(rc == reg::ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : rc);
        return 0;
    }
    std::error_code ec;
    fs::remove_all(service_dir(name), ec);  // no state of an earlier service of that name
    SetLastError(0);
    return new_handle(Handle{false, access, name});
}

bool DeleteService(SC_HANDLE h) {
    auto name = service_for(h, DELETE);
    if (!name) return false;
    if (builtin(*name)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (marked_for_delete(*name)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return false;
    }
    DirLock lock(service_dir(*name));
    bool removed = false;
    Record r = live_record(*name, removed);
    if (r.s.dwCurrentState == SERVICE_STOPPED) {
        remove_service(*name);
    } else {
        reg::set_value(reg::Hive::LocalMachine, service_key(*name), "DeleteFlag", reg::Value::dw(1));
    }
    SetLastError(0);
    return true;
}

bool StartService(SC_HANDLE h, const std::vector<std::string>& arguments) {
    auto name = service_for(h, SERVICE_START);
    if (!name) return false;
    if (marked_for_delete(*name)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return false;
    }
    const ServiceConfig config = read_config(*name);
    if (config.start_type == SERVICE_DISABLED) {
        SetLastError(ERROR_SERVICE_DISABLED);
        return false;
    }
    if (builtin(*name)) {
        if (!set_builtin_state(*name, SERVICE_RUNNING)) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return false;
        }
        SetLastError(0);
        return true;
    }

    const fs::path dir = service_dir(*name);
    const std::string token = random_token();
    {
        DirLock lock(dir);
        bool removed = false;
        Record r = live_record(*name, removed);
        if (r.s.dwCurrentState != SERVICE_STOPPED) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return false;
        }
        Record fresh;
        fresh.s.dwServiceType = config.service_type;
        fresh.s.dwCurrentState = SERVICE_START_PENDING;
        fresh.s.dwWaitHint = 2000;
        fresh.starter = current_process_id();
        fresh.token = token;
        std::error_code ec;
        fs::remove(dir / "states", ec);
        fs::remove(dir / "control", ec);
        std::string args;
        for (const auto& a : arguments) args += a + std::string(1, '\0');
        std::ofstream(dir / "args", std::ios::binary | std::ios::trunc) << args;
        write_record(dir, fresh);
    }

    auto fail = [&](long error) {
        DirLock lock(dir);
        Record r = read_record(dir);
        if (r.token == token) {
            r.s.dwCurrentState = SERVICE_STOPPED;
            r.s.dwControlsAccepted = 0;
            r.s.dwWin32ExitCode = static_cast<uint32_t>(error);
            r.pid = 0;
            r.connected = false;
            write_record(dir, r);
        }
        SetLastError(error);
        return false;
    };

    StartOptions options;
    options.detached = true;
    options.no_console = true;
    options.show_window = SW_HIDE;
    options.environment = {{"NUVEXA_SERVICE_NAME", *name}, {"NUVEXA_SERVICE_TOKEN", token}};
    Process p = Process::create(expand_environment_strings(config.binary_path_name), options);
    if (!p.valid()) return fail(p.error());
    {
        DirLock lock(dir);
        Record r = read_record(dir);
        if (r.token == token && r.pid == 0) {
            r.pid = p.id();
            r.start_time = detail::process_start_time(p.id());
            if (r.start_time != 0) write_record(dir, r);
        }
    }

    // The program is a real process: wait for its dispatcher in real time.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        {
            DirLock lock(dir);
            Record r = read_record(dir);
            if (r.token != token) return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
            if (r.connected) break;
            if (r.s.dwCurrentState == SERVICE_STOPPED) {
                SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
                return false;
            }
        }
        if (p.wait(10) == WAIT_OBJECT_0) return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        if (std::chrono::steady_clock::now() > deadline) {
            p.terminate(0);
            return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
    }
    SetLastError(0);
    return true;
}

bool ControlService(SC_HANDLE h, uint32_t control, SERVICE_STATUS* status) {
    uint32_t right;
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN: right = SERVICE_STOP; break;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE: right = SERVICE_PAUSE_CONTINUE; break;
        case SERVICE_CONTROL_INTERROGATE: right = SERVICE_INTERROGATE; break;
        default:
            if (control < 128 || control > 255) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            right = SERVICE_USER_DEFINED_CONTROL;
    }
    auto name = service_for(h, right);
    if (!name) return false;
    Record r = live_record(*name);
    if (status) *status = r.s;
    if (r.s.dwCurrentState == SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return false;
    }
    if (r.s.dwCurrentState == SERVICE_START_PENDING || r.s.dwCurrentState == SERVICE_STOP_PENDING) {
        SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        return false;
    }
    const uint32_t a = r.s.dwControlsAccepted;
    const bool accepted = control == SERVICE_CONTROL_INTERROGATE || control >= 128 ||
                          (control == SERVICE_CONTROL_STOP && (a & SERVICE_ACCEPT_STOP)) ||
                          (control == SERVICE_CONTROL_SHUTDOWN && (a & SERVICE_ACCEPT_SHUTDOWN)) ||
                          ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
                           (a & SERVICE_ACCEPT_PAUSE_CONTINUE));
    if (!accepted) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return false;
    }
    if (builtin(*name)) {
        if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN)
            set_builtin_state(*name, SERVICE_STOPPED);
        if (status) *status = live_record(*name).s;
        SetLastError(0);
        return true;
    }
    ControlReply reply;
    if (!send_control(*name, control, reply)) {
        SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
        return false;
    }
    if (status) *status = reply.status;
    if (reply.error) {
        SetLastError(static_cast<long>(reply.error));
        return false;
    }
    SetLastError(0);
    return true;
}

bool QueryServiceStatus(SC_HANDLE h, SERVICE_STATUS* status) {
    auto name = service_for(h, SERVICE_QUERY_STATUS);
    if (!name) return false;
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *status = live_record(*name).s;
    SetLastError(0);
    return true;
}

bool QueryServiceConfig(SC_HANDLE h, QUERY_SERVICE_CONFIG* config, uint32_t buffer_size, uint32_t* bytes_needed) {
    auto name = service_for(h, SERVICE_QUERY_CONFIG);
    if (!name) return false;
    const ServiceConfig c = read_config(*name);
    std::string deps;
    for (const auto& d : c.dependencies) deps += d + std::string(1, '\0');
    deps.push_back('\0');
    const std::string group = text(service_key(*name), "Group");
    const std::string texts[] = {c.binary_path_name, group, c.start_name, c.display_name};
    size_t need = sizeof(QUERY_SERVICE_CONFIG) + deps.size();
    for (const auto& t : texts) need += t.size() + 1;
    if (bytes_needed) *bytes_needed = static_cast<uint32_t>(need);
    if (!config || buffer_size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    char* p = reinterpret_cast<char*>(config) + sizeof(QUERY_SERVICE_CONFIG);
    auto put = [&](const std::string& t) {
        char* at = p;
        std::memcpy(p, t.c_str(), t.size() + 1);
        p += t.size() + 1;
        return at;
    };
    config->dwServiceType = c.service_type;
    config->dwStartType = c.start_type;
    config->dwErrorControl = c.error_control;
    config->dwTagId = 0;
    config->lpBinaryPathName = put(c.binary_path_name);
    config->lpLoadOrderGroup = put(group);
    config->lpServiceStartName = put(c.start_name);
    config->lpDisplayName = put(c.display_name);
    config->lpDependencies = p;
    std::memcpy(p, deps.data(), deps.size());
    SetLastError(0);
    return true;
}

bool ChangeServiceConfig(SC_HANDLE h, std::optional<uint32_t> service_type, std::optional<uint32_t> start_type,
                         std::optional<std::string> binary_path_name, std::optional<std::string> display_name) {
    auto name = service_for(h, SERVICE_CHANGE_CONFIG);
    if (!name) return false;
    if (marked_for_delete(*name)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return false;
    }
    if ((service_type && (*service_type & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS &&
         (*service_type & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_SHARE_PROCESS) ||
        (start_type && (*start_type < SERVICE_AUTO_START || *start_type > SERVICE_DISABLED)) ||
        (binary_path_name && binary_path_name->empty())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string key = service_key(*name);
    long rc = reg::ERROR_SUCCESS;
    auto put = [&](const char* value, const reg::Value& v) {
        if (rc == reg::ERROR_SUCCESS) rc = reg::set_value(reg::Hive::LocalMachine, key, value, v);
    };
    if (service_type) put("Type", reg::Value::dw(static_cast<int32_t>(*service_type)));
    if (start_type) put("Start", reg::Value::dw(static_cast<int32_t>(*start_type)));
    if (binary_path_name) put("ImagePath", reg::Value::expand_sz(*binary_path_name));
    if (display_name) put("DisplayName", reg::Value::sz(*display_name));
    if (rc != reg::ERROR_SUCCESS) {
        SetLastError(rc);
        return false;
    }
    SetLastError(0);
    return true;
}

bool CloseServiceHandle(SC_HANDLE h) {
    std::lock_guard<std::mutex> l(handles().m);
    if (handles().table.erase(h) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// ------------------------------------------------------------ plain access

std::vector<std::string> service_names() {
    ensure_builtin_services();
    std::vector<std::string> keys, out;
    reg::enum_keys(reg::Hive::LocalMachine, kServicesKey, keys);
    for (const auto& k : keys)
        if (valid_service_name(k) && reg::get(reg::Hive::LocalMachine, service_key(k), "Type")) out.push_back(k);
    for (const auto& b : kBuiltins) {
        bool listed = false;
        for (const auto& n : out) listed = listed || iequals(n, b.name);
        if (!listed) out.push_back(b.name);
    }
    return out;
}

std::optional<ServiceState> query_service(std::string_view name) {
    ensure_builtin_services();
    auto recorded = recorded_name(name);
    if (!recorded) return std::nullopt;
    ServiceState s;
    s.config = read_config(*recorded);
    Record r = live_record(*recorded);
    if (!recorded_name(*recorded)) return std::nullopt;  // removed on the way
    s.status = r.s;
    s.process_id = r.s.dwCurrentState == SERVICE_STOPPED ? 0 : r.pid;
    s.builtin = builtin(*recorded) != nullptr;
    return s;
}

std::vector<uint32_t> reported_states(std::string_view name) {
    std::vector<uint32_t> out;
    if (!valid_service_name(name)) return out;
    std::ifstream in(service_dir(name) / "states");
    uint32_t s;
    while (in >> s) out.push_back(s);
    return out;
}

int add_service_observer(std::function<void(const std::string&, uint32_t)> observer) {
    std::lock_guard<std::mutex> l(observers().m);
    int id = observers().next++;
    observers().list[id] = std::move(observer);
    return id;
}

void remove_service_observer(int id) {
    std::lock_guard<std::mutex> l(observers().m);
    observers().list.erase(id);
}

bool service_running(std::string_view name) {
    auto s = query_service(name);
    return s && s->status.dwCurrentState == SERVICE_RUNNING;
}

std::string logon_domain() {
    // A workstation that belongs to no domain and logs its user on locally.
    if (core::machine_setting("no_logon_domain") == "1") return "";
    return core::user_domain();
}

// ------------------------------------------------------------- dispatcher

bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
    if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const char* env_name = std::getenv("NUVEXA_SERVICE_NAME");
    const char* env_token = std::getenv("NUVEXA_SERVICE_TOKEN");
    if (!env_name || !env_token || !*env_token || !valid_service_name(env_name)) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    const std::string name = env_name;
    const std::string token = env_token;
    const fs::path dir = service_dir(name);
    Dispatcher& d = dispatcher();
    {
        std::lock_guard<std::mutex> l(d.m);
        if (d.active) {
            SetLastError(1056);  // ERROR_SERVICE_ALREADY_RUNNING: one dispatcher per process
            return false;
        }
    }

    // The listening socket, owner-only.
    const fs::path socket_path = dir / "control";
    SocketAddress a;
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || !make_address(socket_path, a)) {
        if (listener >= 0) ::close(listener);
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    {
        DirLock lock(dir);
        Record r = read_record(dir);
        if (r.token != token || r.s.dwCurrentState != SERVICE_START_PENDING || r.connected) {
            ::close(listener);
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return false;
        }
        ::unlink(socket_path.c_str());
        mode_t old = ::umask(0077);
        bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&a.addr), sizeof a.addr) == 0 &&
                     ::listen(listener, 8) == 0;
        ::umask(old);
        if (!bound) {
            ::close(listener);
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return false;
        }
        r.pid = current_process_id();
        r.start_time = detail::process_start_time(r.pid);
        r.connected = true;
        write_record(dir, r);
    }
    const bool own_process = (read_config(name).service_type & SERVICE_WIN32_SHARE_PROCESS) == 0;
    {
        std::lock_guard<std::mutex> l(d.m);
        d.own_process = own_process;
        d.active = true;
        d.name = name;
        d.token = token;
        d.handler = nullptr;
        d.status_handle = 0;
        d.stopped = false;
        d.dispatcher_thread = std::this_thread::get_id();
        if (::pipe2(d.wake, O_CLOEXEC) != 0) d.wake[0] = d.wake[1] = -1;
    }

    // The service's main function on a thread of its own.
    auto args = std::make_shared<std::vector<std::string>>();
    args->push_back(name);
    for (auto& x : read_args(dir)) args->push_back(x);
    LPSERVICE_MAIN_FUNCTION main_fn = table[0].lpServiceProc;
    std::thread([args, main_fn] {
        std::vector<char*> argv;
        for (auto& s : *args) argv.push_back(s.data());
        argv.push_back(nullptr);
        try {
            main_fn(static_cast<uint32_t>(args->size()), argv.data());
        } catch (...) {
        }
    }).detach();

    // Deliver controls until the service reports that it has stopped.
    for (;;) {
        {
            std::lock_guard<std::mutex> l(d.m);
            if (d.stopped) break;
        }
        pollfd fds[2] = {{listener, POLLIN, 0}, {d.wake[0], POLLIN, 0}};
        int n = ::poll(fds, d.wake[0] >= 0 ? 2 : 1, 200);
        if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        set_timeouts(c, std::chrono::seconds(5));
        // Only processes of this user (or the administrator) may control it.
        ucred cred{};
        socklen_t len = sizeof cred;
        uint32_t control = 0;
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            (cred.uid != ::getuid() && cred.uid != 0) || !read_all(c, &control, sizeof control)) {
            ::close(c);
            continue;
        }
        LPHANDLER_FUNCTION handler;
        {
            std::lock_guard<std::mutex> l(d.m);
            handler = d.handler;
            d.handler_reported = false;
        }
        ControlReply reply;
        if (!handler) {
            reply.error = static_cast<uint32_t>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        } else {
            try {
                handler(control);
            } catch (...) {
            }
        }
        bool reported;
        {
            std::lock_guard<std::mutex> l(d.m);
            reported = d.handler_reported;
            reply.status = d.handler_status;
        }
        if (!reported) {
            DirLock lock(dir);
            reply.status = read_record(dir).s;
        }
        write_all(c, &reply, sizeof reply);
        ::close(c);
    }
    ::close(listener);
    ::unlink(socket_path.c_str());
    {
        std::lock_guard<std::mutex> l(d.m);
        d.active = false;
        d.handler = nullptr;
        d.status_handle = 0;
        d.dispatcher_thread = std::thread::id();
        for (int& fd : d.wake) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    SetLastError(0);
    return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(std::string_view service_name, LPHANDLER_FUNCTION handler) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> l(d.m);
    // A service in its own process is the only one there: its name is not
    // checked.
    if (!d.active || (!d.own_process && !iequals(service_name, d.name)) || !handler) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    d.handler = handler;
    d.status_handle = 0x5E001;
    SetLastError(0);
    return d.status_handle;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE h, const SERVICE_STATUS* status) {
    Dispatcher& d = dispatcher();
    std::string name, token;
    {
        std::lock_guard<std::mutex> l(d.m);
        if (!d.active || h == 0 || h != d.status_handle) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        name = d.name;
        token = d.token;
    }
    if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    const fs::path dir = service_dir(name);
    bool remove = false;
    {
        std::lock_guard<std::mutex> l(d.m);
        if (std::this_thread::get_id() == d.dispatcher_thread) {
            d.handler_reported = true;
            d.handler_status = *status;
            if (status->dwCurrentState == SERVICE_STOPPED) d.handler_status.dwControlsAccepted = 0;
        }
    }
    {
        DirLock lock(dir);
        Record r = read_record(dir);
        if (r.token != token) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        r.s = *status;
        if (status->dwCurrentState == SERVICE_STOPPED) r.s.dwControlsAccepted = 0;
        r.pid = current_process_id();
        r.start_time = detail::process_start_time(r.pid);
        write_record(dir, r);
        append_state(dir, status->dwCurrentState);
        remove = status->dwCurrentState == SERVICE_STOPPED && marked_for_delete(name);
    }
    if (status->dwCurrentState == SERVICE_STOPPED) {
        if (remove) remove_service(name);
        std::lock_guard<std::mutex> l(d.m);
        d.stopped = true;
        if (d.wake[1] >= 0) {
            char b = 1;
            ssize_t w = ::write(d.wake[1], &b, 1);
            (void)w;
        }
    }
    SetLastError(0);
    return true;
}

}  // namespace platform::system
