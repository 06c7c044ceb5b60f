// The service control manager's calls, and the plain C++ access to the
// services of the machine. The service side (the dispatcher and the status
// reports) is in service_dispatcher.cpp; both work on the records of
// service_records.h.
#include "platform/system/service.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/core/core.h"
#include "platform/core/fd_io.h"
#include "platform/registry/registry.h"
#include "platform/system/command.h"
#include "platform/system/internal.h"
#include "platform/system/service_records.h"

namespace platform::system {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using detail::iequals;
using namespace service_records;

namespace {

// kStartTimeout bounds StartService's wait for the dispatcher to connect; kControlTimeout is the
// send and receive timeout of one control connection.
constexpr std::chrono::seconds kStartTimeout{30};
constexpr std::chrono::seconds kControlTimeout{30};

// Sixteen bytes from /dev/urandom become 32 lowercase hex characters, high nibble first: a byte
// 0xA7 gives "a7".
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
    // Observer ids start at 1 and only grow, so a removed id is never handed out again.
    int next = 1;
    std::map<int, std::function<void(const std::string&, uint32_t)>> list;
};
Observers& observers() {
    static Observers o;
    return o;
}

// The callbacks are copied under the lock and called without it, so an observer may add or remove
// observers without deadlock; an exception from one does not stop the others.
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
    // In this file notify is called only from here, so observers hear only state changes of
    // built-in services.
    const fs::path dir = service_dir(name);
    {
        DirLock lock(dir);
        bool removed = false;
        Record r = live_record(name, removed);
        if (r.s.dwCurrentState == state) return false;
        r.s.dwServiceType = builtin(name)->type;
        r.s.dwCurrentState = state;
        // A running built-in service accepts stop and shutdown; any other state accepts no
        // controls.
        r.s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        r.s.dwWin32ExitCode = 0;
        write_record(dir, r);
        append_state(dir, state);
    }
    // Observers are called after the directory lock is released.
    notify(name, state);
    return true;
}

// ------------------------------------------------------------- handles

struct Handle {
    // manager tells manager handles from service handles; access is the mask asked for at open,
    // which service_for checks bit by bit.
    bool manager = false;
    uint32_t access = 0;
    std::string name;  // services: the recorded name
};

struct Handles {
    std::mutex m;
    // Ids start at 0x1000 and step by 4 (0x1000, 0x1004, …) and are never reused, so 0 never names
    // a handle and serves as the failure value.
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
    // A handle of the wrong kind counts as missing: a service handle passed where a manager handle
    // is expected is refused.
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
    // Every bit of right must be in the handle's access, not just one of them.
    if ((handle->access & right) != right) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    // The name is looked up again on each call, so a service removed after it was opened gives
    // ERROR_SERVICE_DOES_NOT_EXIST.
    auto name = recorded_name(handle->name);
    if (!name) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return std::nullopt;
    }
    return name;
}

// ------------------------------------------------------- control channel

// Sends one control to a service's dispatcher; false when it cannot be
// reached or does not answer in time.
bool send_control(const std::string& name, uint32_t control, ControlReply& reply) {
    SocketAddress a;
    if (!make_address(service_dir(name) / "control", a)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    set_timeouts(fd, kControlTimeout);
    // One connection carries one control: the 4-byte code goes out and one whole ControlReply
    // comes back, the exchange the dispatcher loop performs.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a.addr), sizeof a.addr) == 0 &&
              core::send_fully(fd, &control, sizeof control) && core::read_exactly(fd, &reply, sizeof reply);
    ::close(fd);
    return ok;
}

}  // namespace

// ============================================================ public calls

void ensure_builtin_services() {
    // Only an administrator registers the built-in services; for anyone else the registry is left
    // as it is.
    if (!is_admin()) return;
    for (const auto& b : builtins()) {
        const std::string key = service_key(b.name);
        // A key that already has a Type value is left alone, so a built-in service's stored
        // configuration, including later changes, is kept.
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
    // An empty database name means the active database.
    if (!database.empty() && !iequals(database, "ServicesActive")) {
        SetLastError(1065);  // ERROR_DATABASE_DOES_NOT_EXIST
        return 0;
    }
    // Only these manager rights require an administrator; other users may still open the manager
    // with reading rights.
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
    // The handle keeps the name as recorded, so later calls use the stored spelling even if the
    // caller's case differed.
    auto name = recorded_name(service_name);
    if (!name) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    // These service rights change the service or its security and require an administrator; query
    // rights do not.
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
    // Creation needs both the right on the manager handle and an administrator caller at the time
    // of the call.
    if (!(m->access & SC_MANAGER_CREATE_SERVICE) || !is_admin()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (!valid_service_name(service_name)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    // The interactive flag is stripped before the type check and allowed only for the LocalSystem
    // account.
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
        // Keys without a Type value are skipped, so an incomplete record does not block the name.
        if (!reg::get(reg::Hive::LocalMachine, service_key(k), "Type")) continue;
        if (iequals(k, service_name)) {
            SetLastError(marked_for_delete(k) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
            return 0;
        }
        if (!display_name.empty()) {
            const std::string other = read_config(k).display_name;
            // A display name may clash with another service's display name or with its key name,
            // both case-insensitively.
            if (iequals(other, display_name) || iequals(k, display_name)) {
                SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
                return 0;
            }
        }
    }
    const std::string name(service_name);
    const std::string key = service_key(name);
    long rc = reg::create_key(reg::Hive::LocalMachine, key);
    // Once one write fails the remaining ones are skipped, keeping the first error in rc.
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
        // The partly written key is removed, so no record without a Type value is left behind.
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
    // Built-in services can never be deleted.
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
    // A stopped service is removed at once; a running one only gets DeleteFlag set, and
    // SetServiceStatus removes it when it reports SERVICE_STOPPED.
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
    // A built-in service has no process: starting it only changes its recorded state, and false
    // means it was already running.
    if (builtin(*name)) {
        if (!set_builtin_state(*name, SERVICE_RUNNING)) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return false;
        }
        SetLastError(0);
        return true;
    }

    const fs::path dir = service_dir(*name);
    // A new token for each start ties the record, the process environment and the dispatcher to
    // this start only.
    const std::string token = random_token();
    {
        DirLock lock(dir);
        bool removed = false;
        Record r = live_record(*name, removed);
        // Only a stopped service can be started; any other state, pending ones included, counts as
        // already running.
        if (r.s.dwCurrentState != SERVICE_STOPPED) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return false;
        }
        // The fresh record replaces every field of the old one; the old states log and control
        // socket are removed with it.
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
        // Each argument ends with a NUL: {"a", "bc"} is written as "a\0bc\0", which read_args in
        // the dispatcher splits again.
        for (const auto& a : arguments) args += a + std::string(1, '\0');
        std::ofstream(dir / "args", std::ios::binary | std::ios::trunc) << args;
        write_record(dir, fresh);
    }

    // Marks the start as failed only if the record still carries this start's token, so a later
    // start is never overwritten; it sets the error and returns false.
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
        // The pid is written only when the dispatcher has not already written its own.
        if (r.token == token && r.pid == 0) {
            r.pid = p.id();
            r.start_time = detail::process_start_time(p.id());
            if (r.start_time != 0) write_record(dir, r);
        }
    }

    // The program is a real process: wait for its dispatcher in real time.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Each pass checks the record under the lock and then waits up to 10 ms on the process, until
    // it connects, exits, or the 30-second deadline passes.
    for (;;) {
        {
            DirLock lock(dir);
            Record r = read_record(dir);
            // Another start replaced the token.
            if (r.token != token) return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
            if (r.connected) break;
            // The record already shows a stop, so it is left as it is and only the error is set.
            if (r.s.dwCurrentState == SERVICE_STOPPED) {
                SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
                return false;
            }
        }
        // The process ended before its dispatcher connected.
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
            // User-defined controls are 128 through 255; any other unlisted code is refused before
            // the handle is looked up.
            if (control < 128 || control > 255) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            right = SERVICE_USER_DEFINED_CONTROL;
    }
    auto name = service_for(h, right);
    if (!name) return false;
    Record r = live_record(*name);
    // The status is filled in before the state checks, so a caller sees the current state even
    // when the control is refused.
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
    // Interrogate and user-defined controls need no accept bit; stop, shutdown and pause or
    // continue each need their own.
    const bool accepted = control == SERVICE_CONTROL_INTERROGATE || control >= 128 ||
                          (control == SERVICE_CONTROL_STOP && (a & SERVICE_ACCEPT_STOP)) ||
                          (control == SERVICE_CONTROL_SHUTDOWN && (a & SERVICE_ACCEPT_SHUTDOWN)) ||
                          ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
                           (a & SERVICE_ACCEPT_PAUSE_CONTINUE));
    if (!accepted) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return false;
    }
    // Built-in services are answered here: stop and shutdown stop them, and other controls only
    // return the current state.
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
    // The status is the one the handler reported during the control, or the record read after it;
    // it is copied even when the reply carries an error.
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
    // The dependencies become a double-NUL list: {"a", "bc"} gives "a\0bc\0\0", 6 bytes, and no
    // dependencies give a single NUL.
    for (const auto& d : c.dependencies) deps += d + std::string(1, '\0');
    deps.push_back('\0');
    const std::string group = text(service_key(*name), "Group");
    const std::string texts[] = {c.binary_path_name, group, c.start_name, c.display_name};
    size_t need = sizeof(QUERY_SERVICE_CONFIG) + deps.size();
    for (const auto& t : texts) need += t.size() + 1;
    // bytes_needed is set even when the buffer is too small, so a caller can ask once with no
    // buffer and then again with the right size.
    if (bytes_needed) *bytes_needed = static_cast<uint32_t>(need);
    if (!config || buffer_size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    // The strings follow the struct in the caller's buffer, and the struct's pointers point into
    // that same buffer.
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
    // Fields left as nullopt are not changed; the same type and start type ranges as CreateService
    // apply.
    if ((service_type && (*service_type & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS &&
         (*service_type & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_SHARE_PROCESS) ||
        (start_type && (*start_type < SERVICE_AUTO_START || *start_type > SERVICE_DISABLED)) ||
        (binary_path_name && binary_path_name->empty())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string key = service_key(*name);
    long rc = reg::ERROR_SUCCESS;
    // Values are written in order and writing stops at the first failure; values written before it
    // stay in the registry.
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
    // Closes either kind of handle; its id is never handed out again.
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
    // Only keys with a valid name and a Type value are listed.
    for (const auto& k : keys)
        if (valid_service_name(k) && reg::get(reg::Hive::LocalMachine, service_key(k), "Type")) out.push_back(k);
    // Built-in services missing from the registry are still listed, which happens for a caller who
    // is not an administrator.
    for (const auto& b : builtins()) {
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
    // The service can be removed between the first lookup and reading its record; a second lookup
    // catches that.
    if (!recorded_name(*recorded)) return std::nullopt;  // removed on the way
    s.status = r.s;
    // A process id is reported only while the service is not stopped.
    s.process_id = r.s.dwCurrentState == SERVICE_STOPPED ? 0 : r.pid;
    s.builtin = builtin(*recorded) != nullptr;
    return s;
}

std::vector<uint32_t> reported_states(std::string_view name) {
    std::vector<uint32_t> out;
    if (!valid_service_name(name)) return out;
    // The states log holds one number per report; StartService clears it on each start, so it
    // lists the current run's states.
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

}  // namespace platform::system
