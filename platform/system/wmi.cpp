// Win32_Service, Win32_Process and Win32_OperatingSystem over the service
// control manager, the process list and the clock.
#include "platform/system/wmi.h"

#include <cstdio>

#include "platform/core/clock.h"
#include "platform/core/core.h"
#include "platform/system/internal.h"
#include "platform/system/process.h"
#include "platform/system/service.h"

namespace platform::system::wmi {

using detail::iequals;
using detail::lower;

namespace {

// Gives the State text for a service's current state; a value outside the seven known states gives
// "Unknown".
const char* state_text(uint32_t state) {
    switch (state) {
        case SERVICE_STOPPED: return "Stopped";
        case SERVICE_START_PENDING: return "Start Pending";
        case SERVICE_STOP_PENDING: return "Stop Pending";
        case SERVICE_RUNNING: return "Running";
        case SERVICE_CONTINUE_PENDING: return "Continue Pending";
        case SERVICE_PAUSE_PENDING: return "Pause Pending";
        case SERVICE_PAUSED: return "Paused";
        default: return "Unknown";
    }
}

// Gives the StartMode text; SERVICE_DEMAND_START shows as "Manual", and anything else unknown as
// "Unknown".
const char* start_mode_text(uint32_t start) {
    switch (start) {
        case SERVICE_BOOT_START: return "Boot";
        case SERVICE_SYSTEM_START: return "System";
        case SERVICE_AUTO_START: return "Auto";
        case SERVICE_DEMAND_START: return "Manual";
        case SERVICE_DISABLED: return "Disabled";
        default: return "Unknown";
    }
}

// Status is always "OK". Started is true for every state but stopped, so pending and paused
// services count as started.
Win32_Service to_wmi(const ServiceState& s) {
    Win32_Service w;
    w.Name = s.config.name;
    w.DisplayName = s.config.display_name;
    w.State = state_text(s.status.dwCurrentState);
    w.Status = "OK";
    w.StartMode = start_mode_text(s.config.start_type);
    // Only the share-process bit is tested; every other service type is reported as "Own Process".
    w.ServiceType = (s.config.service_type & SERVICE_WIN32_SHARE_PROCESS) ? "Share Process" : "Own Process";
    w.PathName = s.config.binary_path_name;
    w.StartName = s.config.start_name;
    w.ProcessId = s.process_id;
    w.ExitCode = s.status.dwWin32ExitCode;
    w.Started = s.status.dwCurrentState != SERVICE_STOPPED;
    w.AcceptStop = (s.status.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
    w.DesktopInteract = (s.config.service_type & SERVICE_INTERACTIVE_PROCESS) != 0;
    return w;
}

Win32_Process to_wmi(const ProcessInfo& p) {
    Win32_Process w;
    w.Caption = p.caption;
    w.Name = p.caption;
    w.ExecutablePath = p.executable_path;
    w.CommandLine = p.command_line;
    w.ProcessId = p.process_id;
    w.ParentProcessId = p.parent_process_id;
    // Priority is the base priority that base_priority derives from the process's priority class.
    w.Priority = static_cast<uint32_t>(base_priority(p.priority_class));
    return w;
}

// Turns a Win32 error into the method result codes listed in the header: starting a service that
// already runs gives 10, a missing file or path both give 9, and any error not listed gives 8.
uint32_t service_method_result(long error) {
    switch (error) {
        case 0: return 0;
        case ERROR_ACCESS_DENIED: return 2;
        case ERROR_INVALID_SERVICE_CONTROL: return 4;
        case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return 5;
        case ERROR_SERVICE_NOT_ACTIVE: return 6;
        case ERROR_SERVICE_REQUEST_TIMEOUT: return 7;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return 9;
        case ERROR_SERVICE_ALREADY_RUNNING: return 10;
        case ERROR_SERVICE_DISABLED: return 14;
        case ERROR_SERVICE_MARKED_FOR_DELETE: return 16;
        default: return 8;
    }
}

// Opens the service with `right` and runs `op`; the method's result code.
template <typename Op>
uint32_t with_service(const std::string& name, uint32_t right, Op op) {
    // The manager is opened only with the right to connect; the right the operation needs is asked
    // for on the service itself.
    SC_HANDLE m = OpenSCManager("", "", SC_MANAGER_CONNECT);
    if (!m) return service_method_result(GetLastError());
    SC_HANDLE s = OpenService(m, name, right);
    // Read before testing the handle, so the error of a failed OpenService is kept; on success
    // op's outcome replaces it.
    long error = GetLastError();
    if (s) {
        // op reports only true or false, so a failure takes its reason from the last error that op
        // left.
        error = op(s) ? 0 : GetLastError();
        CloseServiceHandle(s);
    }
    // Closed after the service handle, which was opened through it.
    CloseServiceHandle(m);
    return service_method_result(error);
}

bool is_cimv2_class(std::string_view c) {
    // Class names match without regard to letter case, so "win32_process" also counts.
    return iequals(c, "Win32_Service") || iequals(c, "Win32_Process") || iequals(c, "Win32_OperatingSystem");
}

// A server named in a moniker ("" is no server name there).
bool local_server(std::string_view server) { return !server.empty() && detail::is_this_machine(server); }

template <typename T>
std::optional<T> fail(long error) {
    // Setting the error before returning lets callers read it through GetLastError right after a
    // nullopt.
    SetLastError(error);
    return std::nullopt;
}

}  // namespace

// ----------------------------------------------------------------- methods

uint32_t Win32_Service::StartService() const {
    // The service is opened by the Name the query returned, so a service renamed or deleted since
    // then gives a failure code.
    return with_service(Name, SERVICE_START, [](SC_HANDLE s) { return platform::system::StartService(s); });
}

uint32_t Win32_Service::StopService() const {
    return with_service(Name, SERVICE_STOP, [](SC_HANDLE s) {
        SERVICE_STATUS st;
        // The status filled by ControlService is not used; only success or failure counts.
        return ControlService(s, SERVICE_CONTROL_STOP, &st);
    });
}

uint32_t Win32_Process::Terminate(uint32_t reason) const {
    // Checked first, so a process that does not exist gives 9 rather than the 8 of a generic
    // failure.
    if (!process_info(ProcessId)) return 9;
    if (terminate_process(ProcessId, reason)) return 0;
    return GetLastError() == ERROR_ACCESS_DENIED ? 2 : 8;
}

uint32_t Win32_Process::SetPriority(int32_t priority) const {
    // The class is checked before the process is looked up, so an invalid class gives 21 even for
    // a process that does not exist.
    if (!nice_for_priority_class(static_cast<uint32_t>(priority))) return 21;
    if (!process_info(ProcessId)) return 9;
    if (set_priority_class(ProcessId, static_cast<uint32_t>(priority))) return 0;
    return GetLastError() == ERROR_ACCESS_DENIED ? 2 : 8;
}

// user and domain are written only on success; domain is always the computer name, whatever the
// owner.
uint32_t Win32_Process::GetOwner(std::string& user, std::string& domain) const {
    auto p = process_info(ProcessId);
    if (!p) return 9;
    user = p->owner;
    domain = core::computer_name();
    return 0;
}

// -------------------------------------------------------------- connection

std::optional<Connection> connect(std::string_view moniker) {
    // Parsed left to right, each part removed from rest: prefix, option block, '!', server, then
    // namespace and class split at the first ':'. Example "winmgmts:!root/default:StdRegProv":
    // rest becomes "root/default:StdRegProv", the namespace "root\default" and the class
    // "StdRegProv".
    std::string m(moniker);
    const std::string prefix = "winmgmts:";
    // The prefix is compared without letter case, so "WinMgmts:" passes while "winmgmt:" fails
    // with MK_E_SYNTAX.
    if (m.size() < prefix.size() || lower(m.substr(0, prefix.size())) != prefix) return fail<Connection>(MK_E_SYNTAX);
    std::string rest = m.substr(prefix.size());
    // An option block is skipped up to the first '}' and its contents are ignored; with no '}' the
    // moniker is a syntax error.
    if (!rest.empty() && rest.front() == '{') {
        auto close = rest.find('}');
        if (close == std::string::npos) return fail<Connection>(MK_E_SYNTAX);
        rest = rest.substr(close + 1);
    }
    if (!rest.empty() && rest.front() == '!') rest.erase(rest.begin());
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    // A server part is only recognised when two separators lead; it runs up to the next separator
    // or ':'. Example "//localhost" gives the server "localhost" and leaves rest empty.
    if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
        size_t end = 2;
        while (end < rest.size() && !is_sep(rest[end]) && rest[end] != ':') ++end;
        // An empty server name is refused like another machine's, both with
        // RPC_E_SERVER_UNAVAILABLE.
        if (!local_server(rest.substr(2, end - 2))) return fail<Connection>(RPC_E_SERVER_UNAVAILABLE);
        rest = rest.substr(end);
        if (!rest.empty() && is_sep(rest.front())) rest.erase(rest.begin());
    }
    std::string ns, cls;
    // A class may itself contain text after its name, as in "Win32_Service.Name='x'", which then
    // fails the class check below.
    auto colon = rest.find(':');
    ns = rest.substr(0, colon);
    if (colon != std::string::npos) cls = rest.substr(colon + 1);
    for (auto& c : ns)
        if (c == '/') c = '\\';
    while (!ns.empty() && ns.back() == '\\') ns.pop_back();
    if (ns.empty()) ns = "root\\cimv2";
    if (!iequals(ns, "root\\cimv2") && !iequals(ns, "root\\default")) return fail<Connection>(WBEM_E_INVALID_NAMESPACE);
    Connection c;
    // Stored in lower case because has_class compares it exactly with "root\\cimv2".
    c.namespace_ = lower(ns);
    if (!cls.empty()) {
        if (!c.has_class(cls)) return fail<Connection>(WBEM_E_INVALID_CLASS);
        // The class is kept as written, in its own letter case.
        c.class_ = cls;
    }
    // Cleared on success so a caller reading the last error after connect sees 0, not an earlier
    // failure.
    SetLastError(0);
    return c;
}

bool Connection::has_class(std::string_view class_name) const {
    // StdRegProv is accepted in both namespaces; the Win32 classes only in root\cimv2.
    if (iequals(class_name, "StdRegProv")) return true;
    return namespace_ == "root\\cimv2" && is_cimv2_class(class_name);
}

std::vector<Win32_Service> Connection::services() const {
    std::vector<Win32_Service> out;
    // On a root\default connection the result is empty with WBEM_E_INVALID_CLASS as the last
    // error.
    if (!has_class("Win32_Service")) {
        SetLastError(WBEM_E_INVALID_CLASS);
        return out;
    }
    for (const auto& name : service_names())
        if (auto s = query_service(name)) out.push_back(to_wmi(*s));
    return out;
}

std::vector<Win32_Service> Connection::services_named(std::string_view name) const {
    std::vector<Win32_Service> out;
    if (!has_class("Win32_Service")) {
        SetLastError(WBEM_E_INVALID_CLASS);
        return out;
    }
    // The name is a value compared with each service's name, never text of
    // a query: quotes and other characters simply match no service.
    for (const auto& n : service_names())
        if (iequals(n, name))
            if (auto s = query_service(n)) out.push_back(to_wmi(*s));
    return out;
}

std::vector<Win32_Process> Connection::processes() const {
    std::vector<Win32_Process> out;
    if (!has_class("Win32_Process")) {
        SetLastError(WBEM_E_INVALID_CLASS);
        return out;
    }
    for (const auto& p : list_processes()) out.push_back(to_wmi(p));
    return out;
}

// Built on processes(), so on root\default the result is empty and the last error comes from
// there; each matching element is moved out of that temporary vector.
std::vector<Win32_Process> Connection::processes_with_caption(std::string_view caption) const {
    std::vector<Win32_Process> out;
    for (auto& p : processes())
        if (iequals(p.Caption, caption)) out.push_back(std::move(p));
    return out;
}

std::vector<Win32_OperatingSystem> Connection::operating_systems() const {
    if (!has_class("Win32_OperatingSystem")) {
        SetLastError(WBEM_E_INVALID_CLASS);
        return {};
    }
    // Always exactly one instance, this machine.
    return {operating_system()};
}

// ---------------------------------------------------------- conveniences

std::optional<Win32_Service> find_service(std::string_view name) {
    // Returns the first service whose name matches without regard to letter case.
    auto c = connect("winmgmts:");
    if (!c) return std::nullopt;
    auto found = c->services_named(name);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// "winmgmts:" has no server, no namespace and no class, so the parse always reaches root\cimv2 and
// succeeds.
std::vector<Win32_Service> services() { return connect("winmgmts:")->services(); }

std::vector<Win32_Process> processes() { return connect("winmgmts:")->processes(); }

Win32_OperatingSystem operating_system() {
    Win32_OperatingSystem os;
    // Reads the installed clock, so under a test's fake clock the text follows the faked time.
    os.LocalDateTime = cim_datetime(core::now_unix_ms());
    auto v = core::get_version();
    // Version joins major, minor and build with dots; BuildNumber holds the build alone.
    os.Version = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
    os.BuildNumber = std::to_string(v.build);
    os.CSName = core::computer_name();
    return os;
}

// Local fields come from to_local and the offset in minutes from utc_offset_minutes, both for the
// same instant. Milliseconds are multiplied by 1000 to fill six digits, and the offset prints as a
// sign and three digits: 123 ms gives ".123000", +60 gives "+060", -300 gives "-300".
std::string cim_datetime(int64_t unix_ms) {
    core::SystemTime t = core::to_local(unix_ms);
    int offset = core::utc_offset_minutes(unix_ms);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d.%06d%c%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.milliseconds * 1000, offset < 0 ? '-' : '+', offset < 0 ? -offset : offset);
    return buf;
}

}  // namespace platform::system::wmi
