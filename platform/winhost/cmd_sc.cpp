// winhost sc query|start|stop|create|delete: the machine's services, in the
// shape of the Windows service control command.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system/service.h"
#include "platform/winhost/winhost.h"

namespace {

namespace sys = platform::system;

// Printed after "usage: winhost " by sc() whenever a handler returns 2, and given to
// WINHOST_COMMAND as the listing text. The later lines are indented so they line up under the
// first.
const char kUsage[] =
    "sc query [NAME] | start NAME [ARG ...] | stop NAME | delete NAME\n"
    "      sc create NAME binPath= COMMAND [DisplayName= TEXT] [start= auto|demand|disabled]\n"
    "                [type= own|interact] [obj= ACCOUNT] [password= TEXT]";

// Lowercases a copy so that verbs, option names and the start= and type= values match in any case.
// Each char goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Maps a last-error code to the message printed under a FAILED line. A code not listed gives an
// empty string, so only the header with the number shows.
const char* error_text(long e) {
    switch (e) {
        case sys::ERROR_ACCESS_DENIED: return "Access is denied.";
        case sys::ERROR_INVALID_HANDLE: return "The handle is invalid.";
        case sys::ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
        case sys::ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
        case sys::ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
        case sys::ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
        case sys::ERROR_INVALID_SERVICE_CONTROL: return "The requested control is not valid for this service.";
        case sys::ERROR_SERVICE_REQUEST_TIMEOUT:
            return "The service did not respond to the start or control request in a timely fashion.";
        case sys::ERROR_SERVICE_ALREADY_RUNNING: return "An instance of the service is already running.";
        case sys::ERROR_SERVICE_DISABLED:
            return "The service cannot be started, either because it is disabled or because it has no enabled "
                   "devices associated with it.";
        case sys::ERROR_SERVICE_DOES_NOT_EXIST: return "The specified service does not exist as an installed service.";
        case sys::ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "The service cannot accept control messages at this time.";
        case sys::ERROR_SERVICE_NOT_ACTIVE: return "The service has not been started.";
        case sys::ERROR_SERVICE_MARKED_FOR_DELETE: return "The specified service has been marked for deletion.";
        case sys::ERROR_SERVICE_EXISTS: return "The specified service already exists.";
        case sys::ERROR_DUPLICATE_SERVICE_NAME:
            return "The name is already in use as either a service name or a service display name.";
        default: return "";
    }
}

// Reads GetLastError, so it is called directly after the failing call. It returns 1 rather than 2,
// which keeps sc() from also printing the usage.
int failed(const char* call) {
    long e = sys::GetLastError();
    std::printf("[SC] %s FAILED %ld:\n\n%s\n\n", call, e, error_text(e));
    return 1;
}

// Any state outside the seven listed prints as UNKNOWN.
const char* state_name(uint32_t s) {
    switch (s) {
        case sys::SERVICE_STOPPED: return "STOPPED";
        case sys::SERVICE_START_PENDING: return "START_PENDING";
        case sys::SERVICE_STOP_PENDING: return "STOP_PENDING";
        case sys::SERVICE_RUNNING: return "RUNNING";
        case sys::SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
        case sys::SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
        case sys::SERVICE_PAUSED: return "PAUSED";
        default: return "UNKNOWN";
    }
}

// Prints one service in sc's query layout. The PID and FLAGS lines appear only when with_pid is
// set, and only start() sets it.
void print_status(const std::string& name, const sys::SERVICE_STATUS& st, uint32_t pid, bool with_pid) {
    // Strips the interactive bit so the base type can be named alone. A service made with type=
    // own and type= interact prints WIN32_OWN_PROCESS (interactive). Any base other than the share
    // type prints as WIN32_OWN_PROCESS.
    const uint32_t base = st.dwServiceType & ~sys::SERVICE_INTERACTIVE_PROCESS;
    std::printf("\nSERVICE_NAME: %s\n", name.c_str());
    std::printf("        TYPE               : %x  %s%s\n", st.dwServiceType,
                base == sys::SERVICE_WIN32_SHARE_PROCESS ? "WIN32_SHARE_PROCESS" : "WIN32_OWN_PROCESS",
                (st.dwServiceType & sys::SERVICE_INTERACTIVE_PROCESS) ? " (interactive)" : "");
    std::printf("        STATE              : %u  %s\n", st.dwCurrentState, state_name(st.dwCurrentState));
    if (st.dwCurrentState != sys::SERVICE_STOPPED) {
        const uint32_t a = st.dwControlsAccepted;
        std::printf("                                (%s, %s, %s)\n",
                    (a & sys::SERVICE_ACCEPT_STOP) ? "STOPPABLE" : "NOT_STOPPABLE",
                    (a & sys::SERVICE_ACCEPT_PAUSE_CONTINUE) ? "PAUSABLE" : "NOT_PAUSABLE",
                    (a & sys::SERVICE_ACCEPT_SHUTDOWN) ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
    }
    std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", st.dwWin32ExitCode, st.dwWin32ExitCode);
    std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", st.dwServiceSpecificExitCode,
                st.dwServiceSpecificExitCode);
    std::printf("        CHECKPOINT         : 0x%x\n", st.dwCheckPoint);
    std::printf("        WAIT_HINT          : 0x%x\n", st.dwWaitHint);
    if (with_pid) {
        std::printf("        PID                : %u\n", pid);
        std::printf("        FLAGS              :\n");
    }
}

// Holds the manager and service handles so that every early return closes them, the service before
// the manager it came from. query keeps no service here and closes its per-name handles itself.
struct Scm {
    sys::SC_HANDLE manager = 0;
    sys::SC_HANDLE service = 0;
    ~Scm() {
        if (service) sys::CloseServiceHandle(service);
        if (manager) sys::CloseServiceHandle(manager);
    }
};

// With a name after the verb, only that service is shown; otherwise every name from service_names
// is shown. The first service that cannot be opened or queried ends the listing with a FAILED
// report, and later names are not printed.
int query(const std::vector<std::string>& a) {
    std::vector<std::string> names;
    if (a.size() >= 2) {
        names.push_back(a[1]);
    } else {
        names = sys::service_names();
    }
    Scm scm;
    scm.manager = sys::OpenSCManager("", "", sys::SC_MANAGER_CONNECT);
    if (!scm.manager) return failed("OpenSCManager");
    for (const auto& n : names) {
        sys::SC_HANDLE s = sys::OpenService(scm.manager, n, sys::SERVICE_QUERY_STATUS);
        if (!s) return failed("EnumQueryServicesStatus:OpenService");
        sys::SERVICE_STATUS st;
        bool ok = sys::QueryServiceStatus(s, &st);
        // Closed before the error check, so a failed query still releases it.
        sys::CloseServiceHandle(s);
        if (!ok) return failed("QueryServiceStatus");
        auto info = sys::query_service(n);
        // Prints the stored configuration's name when query_service finds the service, else the
        // name as given.
        print_status(info ? info->config.name : n, st, 0, false);
    }
    return 0;
}

// Arguments from a[2] onward go to the service. A missing name returns 2, which makes sc() print
// the usage.
int start(const std::vector<std::string>& a) {
    if (a.size() < 2) return 2;
    Scm scm;
    scm.manager = sys::OpenSCManager("", "", sys::SC_MANAGER_CONNECT);
    if (!scm.manager) return failed("OpenSCManager");
    scm.service = sys::OpenService(scm.manager, a[1], sys::SERVICE_START | sys::SERVICE_QUERY_STATUS);
    if (!scm.service) return failed("OpenService");
    if (!sys::StartService(scm.service, std::vector<std::string>(a.begin() + 2, a.end()))) return failed("StartService");
    sys::SERVICE_STATUS st;
    sys::QueryServiceStatus(scm.service, &st);
    auto info = sys::query_service(a[1]);
    // Only this path prints a PID, taken from query_service, or 0 when it finds nothing.
    print_status(info ? info->config.name : a[1], st, info ? info->process_id : 0, true);
    return 0;
}

int stop(const std::vector<std::string>& a) {
    if (a.size() < 2) return 2;
    Scm scm;
    scm.manager = sys::OpenSCManager("", "", sys::SC_MANAGER_CONNECT);
    if (!scm.manager) return failed("OpenSCManager");
    scm.service = sys::OpenService(scm.manager, a[1], sys::SERVICE_STOP | sys::SERVICE_QUERY_STATUS);
    if (!scm.service) return failed("OpenService");
    sys::SERVICE_STATUS st;
    if (!sys::ControlService(scm.service, sys::SERVICE_CONTROL_STOP, &st)) return failed("ControlService");
    auto info = sys::query_service(a[1]);
    print_status(info ? info->config.name : a[1], st, 0, false);
    return 0;
}

// Without start= or type=, the service is demand-start and runs in its own process. Every parse
// error returns 2 before the manager is opened.
int create(const std::vector<std::string>& a) {
    if (a.size() < 2) return 2;
    std::string bin, display, account, password;
    uint32_t start_type = sys::SERVICE_DEMAND_START;
    uint32_t type = sys::SERVICE_WIN32_OWN_PROCESS;
    // Options are "name= value" (as sc writes them) or "name=value".
    for (size_t i = 2; i < a.size(); ++i) {
        std::string opt = a[i], value;
        auto eq = opt.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "winhost sc create: unknown option '%s'\n", opt.c_str());
            return 2;
        }
        // "binPath=" followed by "C:\svc.exe" as a separate argument leaves value empty here, so
        // the next argument is consumed. "binPath=C:\svc.exe" carries its value directly. The name
        // part is lowercased, so DisplayName= and displayname= both match.
        value = opt.substr(eq + 1);
        opt = lower(opt.substr(0, eq));
        if (value.empty()) {
            if (i + 1 >= a.size()) {
                std::fprintf(stderr, "winhost sc create: %s= needs a value\n", opt.c_str());
                return 2;
            }
            value = a[++i];
        }
        if (opt == "binpath") {
            bin = value;
        } else if (opt == "displayname") {
            display = value;
        } else if (opt == "obj") {
            account = value;
        } else if (opt == "password") {
            password = value;
        } else if (opt == "start") {
            std::string v = lower(value);
            // Any other start value returns 2 with no message of its own, so sc() prints the
            // usage.
            if (v == "auto") start_type = sys::SERVICE_AUTO_START;
            else if (v == "demand") start_type = sys::SERVICE_DEMAND_START;
            else if (v == "disabled") start_type = sys::SERVICE_DISABLED;
            else return 2;
        } else if (opt == "type") {
            std::string v = lower(value);
            // own and share replace the type, while interact ORs its bit into the type so far.
            // "type= interact type= own" therefore ends as plain own process, but "type= own type=
            // interact" keeps the bit.
            if (v == "own") type = sys::SERVICE_WIN32_OWN_PROCESS;
            else if (v == "share") type = sys::SERVICE_WIN32_SHARE_PROCESS;
            else if (v == "interact") type |= sys::SERVICE_INTERACTIVE_PROCESS;
            else return 2;
        } else {
            std::fprintf(stderr, "winhost sc create: unknown option '%s='\n", opt.c_str());
            return 2;
        }
    }
    Scm scm;
    scm.manager = sys::OpenSCManager("", "", sys::SC_MANAGER_CREATE_SERVICE);
    if (!scm.manager) return failed("OpenSCManager");
    scm.service = sys::CreateService(scm.manager, a[1], display, sys::SERVICE_ALL_ACCESS, type, start_type,
                                     sys::SERVICE_ERROR_NORMAL, bin, "", nullptr, {}, account, password);
    if (!scm.service) return failed("CreateService");
    std::printf("[SC] CreateService SUCCESS\n");
    return 0;
}

int remove(const std::vector<std::string>& a) {
    if (a.size() < 2) return 2;
    Scm scm;
    scm.manager = sys::OpenSCManager("", "", sys::SC_MANAGER_CONNECT);
    if (!scm.manager) return failed("OpenSCManager");
    scm.service = sys::OpenService(scm.manager, a[1], sys::DELETE);
    if (!scm.service) return failed("OpenService");
    if (!sys::DeleteService(scm.service)) return failed("DeleteService");
    std::printf("[SC] DeleteService SUCCESS\n");
    return 0;
}

// Passes the whole list, verb included, so each handler finds the service name at a[1]. An unknown
// verb leaves rc at 2, and any handler returning 2 also gets the usage printed.
int sc(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: winhost %s\n", kUsage);
        return 2;
    }
    const std::string verb = lower(args[0]);
    int rc = 2;
    if (verb == "query") rc = query(args);
    else if (verb == "start") rc = start(args);
    else if (verb == "stop") rc = stop(args);
    else if (verb == "create") rc = create(args);
    else if (verb == "delete") rc = remove(args);
    if (rc == 2) std::fprintf(stderr, "usage: winhost %s\n", kUsage);
    return rc;
}

}  // namespace

WINHOST_COMMAND("sc", kUsage, sc);
