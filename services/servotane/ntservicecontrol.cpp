/*
 * Wraps the service control manager for the print service. Most procedures build an OpenedService
 * with only the access they need, make one manager call, and return 0 or the last system error.
 * Handles close when the wrapper leaves scope. install_service instead opens the manager itself
 * with create access, builds the account name and the quoted program path, and creates a
 * demand-start service. write_install_options then writes the chosen start options into the
 * registry, changing Type and Start only after a successful install.
 */
#include "services/servotane/ntservicecontrol.h"

#include <vector>

#include "platform/system/service.h"
#include "shared/common/fileapi.h"
#include "shared/common/regi.h"

namespace NTServiceControl {

namespace sys = platform::system;

namespace {

// Opens the manager with connect access and the service with `access`;
// closes both when it goes.
class OpenedService {
public:
    // If the manager fails to open, the service is never opened. handle() is 0 and error() holds
    // the manager's error.
    explicit OpenedService(uint32_t access) {
        manager_ = sys::OpenSCManager("", "", sys::SC_MANAGER_CONNECT);
        if (manager_ == 0) {
            error_ = sys::GetLastError();
            return;
        }
        service_ = sys::OpenService(manager_, service_name(), access);
        if (service_ == 0) error_ = sys::GetLastError();
    }
    ~OpenedService() {
        if (service_) sys::CloseServiceHandle(service_);
        if (manager_) sys::CloseServiceHandle(manager_);
    }
    OpenedService(const OpenedService&) = delete;
    OpenedService& operator=(const OpenedService&) = delete;

    sys::SC_HANDLE handle() const { return service_; }
    long error() const { return error_; }

private:
    sys::SC_HANDLE manager_ = 0;
    sys::SC_HANDLE service_ = 0;
    long error_ = 0;
};

// The call passed in as ok is evaluated before GetLastError, so the error read belongs to that
// call.
long result(bool ok) { return ok ? 0 : sys::GetLastError(); }

}  // namespace

std::string service_name() { return "Merrowin"; }
std::string service_display_name() { return "Merrowin"; }

uint32_t query_service_state() {
    OpenedService s(sys::SERVICE_QUERY_STATUS);
    if (!s.handle()) return 0;
    sys::SERVICE_STATUS status;
    // Every failure, opening or querying, gives 0, which no real state uses.
    return sys::QueryServiceStatus(s.handle(), &status) ? status.dwCurrentState : 0;
}

long read_service_account(std::string& account) {
    OpenedService s(sys::SERVICE_QUERY_CONFIG);
    if (!s.handle()) return s.error();
    constexpr uint32_t record = sizeof(sys::QUERY_SERVICE_CONFIG);
    // First try with room for one record, which is enough when the strings fit.
    std::vector<sys::QUERY_SERVICE_CONFIG> buffer(1);
    uint32_t needed = 0;
    bool ok = sys::QueryServiceConfig(s.handle(), buffer.data(), record, &needed);
    if (!ok && sys::GetLastError() == sys::ERROR_INSUFFICIENT_BUFFER) {
        // This rounds the needed byte count up to whole records. If a record were 36 bytes and
        // needed 100, 100/36+1 = 3 records give 108 bytes, at least 100.
        buffer.resize(needed / record + 1);
        ok = sys::QueryServiceConfig(s.handle(), buffer.data(), static_cast<uint32_t>(buffer.size() * record),
                                     &needed);
    }
    if (!ok) return sys::GetLastError();
    // A missing start name gives "".
    account = buffer[0].lpServiceStartName ? buffer[0].lpServiceStartName : "";
    return 0;
}

long install_service(std::string& account, const std::string& password, const std::string& program_folder) {
    // Only bare names are qualified. "bob" becomes "CORP\bob", or ".\bob" without a logon domain,
    // while "LocalSystem" and "X\bob" stay as they are.
    if (account != "LocalSystem" && account.find('\\') == std::string::npos) {
        std::string domain = logon_domain();
        account = (domain.empty() ? "." : domain) + "\\" + account;
    }
    const sys::SC_HANDLE manager = sys::OpenSCManager("", "", sys::SC_MANAGER_CREATE_SERVICE);
    if (manager == 0) return sys::GetLastError();

    std::string path = regi::reg_read(std::string(regi::kSettingsRoot) + "path");
    // Only settings longer than two characters get a trailing backslash.
    if (path.size() > 2 && path.back() != '\\') path += '\\';
    // The setting is used only if it contains a backslash; otherwise program_folder is, and ""
    // then gives the bare name "merrowin.exe".
    const std::string program =
        (path.find('\\') != std::string::npos ? path : program_folder) + "merrowin.exe";
    long code = 0;
    if (!fileapi::windows_can_hold(program)) {
        // No such program can exist; a quotation mark would also end the
        // program item and let the rest of the text decide what runs.
        code = sys::ERROR_INVALID_PARAMETER;
    } else {
        // The program is quoted so spaces in its path stay one item. Start type is on demand here,
        // and write_install_options may change it afterwards.
        const sys::SC_HANDLE service = sys::CreateService(
            manager, service_name(), service_display_name(), sys::SERVICE_ALL_ACCESS, sys::SERVICE_WIN32_OWN_PROCESS,
            sys::SERVICE_DEMAND_START, sys::SERVICE_ERROR_NORMAL, "\"" + program + "\" /service", "", nullptr, {},
            account, password);
        if (service) sys::CloseServiceHandle(service);
        else code = sys::GetLastError();
    }
    // The manager closes on both the success and the refused-path routes.
    sys::CloseServiceHandle(manager);
    return code;
}

long uninstall_service() {
    OpenedService s(sys::SERVICE_ALL_ACCESS);
    if (!s.handle()) return s.error();
    sys::SERVICE_STATUS status;
    // The stop's outcome is ignored, so an already stopped service is still deleted.
    sys::ControlService(s.handle(), sys::SERVICE_CONTROL_STOP, &status);
    return result(sys::DeleteService(s.handle()));
}

long service_start() {
    OpenedService s(sys::SERVICE_START);
    if (!s.handle()) return s.error();
    return result(sys::StartService(s.handle()));
}

long service_stop() {
    OpenedService s(sys::SERVICE_STOP);
    if (!s.handle()) return s.error();
    sys::SERVICE_STATUS status;
    return result(sys::ControlService(s.handle(), sys::SERVICE_CONTROL_STOP, &status));
}

std::string logon_domain() { return sys::logon_domain(); }

void write_install_options(bool interact_with_desktop, bool automatic_start, long install_result) {
    const std::string key = std::string(sys::kServicesKey) + "\\" + service_name();
    // Type and Start are only written after a successful create, so a failed install leaves no
    // values under the service key.
    if (install_result == 0) {
        regi::reg_set_value(regi::HKEY_LOCAL_MACHINE, key, "Type", int64_t{interact_with_desktop ? 272 : 16}, 4);
    }
    // Written whatever the install result.
    regi::reg_write_dword(std::string(regi::kSettingsRoot) + "interactive", interact_with_desktop ? 1 : 0);
    if (install_result == 0) {
        regi::reg_set_value(regi::HKEY_LOCAL_MACHINE, key, "Start", int64_t{automatic_start ? 2 : 3}, 4);
    }
}

}  // namespace NTServiceControl
