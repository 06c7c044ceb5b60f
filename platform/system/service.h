// The service control manager, the service dispatcher and the built-in
// services.
//
// A service is recorded under HKLM\SYSTEM\CurrentControlSet\Services\<name>
// (ImagePath, Type, Start, ErrorControl, ObjectName, DisplayName). Its run
// time state lives in the machine folder (services/<name>/): the last status
// it reported, and the control channel its dispatcher listens on, so any
// process of the machine can start, control and query it. A service program
// is started detached from the starter; only a program the manager started
// gets through StartServiceCtrlDispatcher.
//
// Built-in services (the print spooler, `Spooler`) have no program: starting
// and stopping them changes their recorded state and tells the observers
// registered in the calling process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/process.h"

namespace platform::system {

// --------------------------------------------------------------- constants

constexpr long ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr long ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr long ERROR_SERVICE_NO_THREAD = 1054;
constexpr long ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr long ERROR_INVALID_SERVICE_ACCOUNT = 1057;
constexpr long ERROR_SERVICE_DISABLED = 1058;
constexpr long ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr long ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr long ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr long ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr long ERROR_PROCESS_ABORTED = 1067;
constexpr long ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr long ERROR_SERVICE_EXISTS = 1073;
constexpr long ERROR_DUPLICATE_SERVICE_NAME = 1078;
constexpr long ERROR_SHUTDOWN_IN_PROGRESS = 1115;

// Access rights of the manager.
constexpr uint32_t SC_MANAGER_CONNECT = 0x0001;
constexpr uint32_t SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr uint32_t SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr uint32_t SC_MANAGER_LOCK = 0x0008;
constexpr uint32_t SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr uint32_t SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;

// Access rights of a service.
constexpr uint32_t SERVICE_QUERY_CONFIG = 0x0001;
constexpr uint32_t SERVICE_CHANGE_CONFIG = 0x0002;
constexpr uint32_t SERVICE_QUERY_STATUS = 0x0004;
constexpr uint32_t SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr uint32_t SERVICE_START = 0x0010;
constexpr uint32_t SERVICE_STOP = 0x0020;
constexpr uint32_t SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr uint32_t SERVICE_INTERROGATE = 0x0080;
constexpr uint32_t SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr uint32_t DELETE = 0x00010000;
constexpr uint32_t SERVICE_ALL_ACCESS = 0xF01FF;  // 983551

// Service types.
constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;    // 16
constexpr uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x20;  // 32
constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;  // 272 with own process

// Start types.
constexpr uint32_t SERVICE_BOOT_START = 0;
constexpr uint32_t SERVICE_SYSTEM_START = 1;
constexpr uint32_t SERVICE_AUTO_START = 2;
constexpr uint32_t SERVICE_DEMAND_START = 3;
constexpr uint32_t SERVICE_DISABLED = 4;

// Error control.
constexpr uint32_t SERVICE_ERROR_IGNORE = 0;
constexpr uint32_t SERVICE_ERROR_NORMAL = 1;

// States.
constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;
constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr uint32_t SERVICE_PAUSED = 7;

// Controls.
constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Controls accepted.
constexpr uint32_t SERVICE_ACCEPT_STOP = 1;
constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 4;

// The registry key of the services.
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

struct SERVICE_STATUS {
    uint32_t dwServiceType = 0;
    uint32_t dwCurrentState = 0;
    uint32_t dwControlsAccepted = 0;
    uint32_t dwWin32ExitCode = 0;
    uint32_t dwServiceSpecificExitCode = 0;
    uint32_t dwCheckPoint = 0;
    uint32_t dwWaitHint = 0;
};

// The configuration record of QueryServiceConfig; its texts follow it in
// the caller's buffer.
struct QUERY_SERVICE_CONFIG {
    uint32_t dwServiceType;
    uint32_t dwStartType;
    uint32_t dwErrorControl;
    char* lpBinaryPathName;
    char* lpLoadOrderGroup;
    uint32_t dwTagId;
    char* lpDependencies;
    char* lpServiceStartName;
    char* lpDisplayName;
};

// Handles of the manager and of services; 0 = none.
using SC_HANDLE = uintptr_t;
using SERVICE_STATUS_HANDLE = uintptr_t;

// ---------------------------------------------------- the control manager

// OpenSCManager: `machine` "" / "." / this computer's name (with or
// without leading "\\"); `database` "" or "ServicesActive". Rights that
// change the machine (create, lock, boot configuration) are refused with
// ERROR_ACCESS_DENIED to a user who cannot write the machine hive.
SC_HANDLE OpenSCManager(std::string_view machine, std::string_view database, uint32_t desired_access);

// OpenService: the name compares without letter case. Rights that change
// the service (start, stop, pause, change, delete) need machine rights.
SC_HANDLE OpenService(SC_HANDLE manager, std::string_view service_name, uint32_t desired_access);

// CreateService. `dependencies` is the list of service names; `account`
// empty means "LocalSystem". A password is accepted and never stored
// anywhere (this machine starts every service as the user who starts it).
SC_HANDLE CreateService(SC_HANDLE manager, std::string_view service_name, std::string_view display_name,
                        uint32_t desired_access, uint32_t service_type, uint32_t start_type,
                        uint32_t error_control, std::string_view binary_path_name,
                        std::string_view load_order_group = "", uint32_t* tag_id = nullptr,
                        const std::vector<std::string>& dependencies = {}, std::string_view account = "",
                        std::string_view password = "");

// DeleteService: a stopped service is removed at once; a running one is
// marked and removed when it stops (ERROR_SERVICE_MARKED_FOR_DELETE meanwhile).
bool DeleteService(SC_HANDLE service);

// StartService: starts the service's program (its ImagePath command line)
// detached from the caller and returns once the program's dispatcher has
// connected and the service's main function runs (state start pending), or
// fails: ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED, the start
// error of the program, ERROR_SERVICE_REQUEST_TIMEOUT when the program ended
// or did not connect within 30 seconds.
bool StartService(SC_HANDLE service, const std::vector<std::string>& arguments = {});

// ControlService: hands the control to the service's handler (which runs
// on the service's dispatcher thread) and returns its status afterwards.
bool ControlService(SC_HANDLE service, uint32_t control, SERVICE_STATUS* status);

bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);

// QueryServiceConfig with the two-call size rule: a buffer too small (or
// none) fails with ERROR_INSUFFICIENT_BUFFER and `bytes_needed` set; the
// texts are written after the record, inside the buffer.
bool QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config, uint32_t buffer_size,
                        uint32_t* bytes_needed);

// ChangeServiceConfig's common part: values given as nullopt stay.
bool ChangeServiceConfig(SC_HANDLE service, std::optional<uint32_t> service_type,
                         std::optional<uint32_t> start_type, std::optional<std::string> binary_path_name,
                         std::optional<std::string> display_name);

bool CloseServiceHandle(SC_HANDLE handle);

// ------------------------------------------------------- plain C++ access

struct ServiceConfig {
    std::string name;  // as recorded
    std::string display_name;
    std::string binary_path_name;  // ImagePath
    std::string start_name;        // ObjectName
    uint32_t service_type = SERVICE_WIN32_OWN_PROCESS;
    uint32_t start_type = SERVICE_DEMAND_START;
    uint32_t error_control = SERVICE_ERROR_NORMAL;
    std::vector<std::string> dependencies;
};

struct ServiceState {
    ServiceConfig config;
    SERVICE_STATUS status;
    uint32_t process_id = 0;  // 0 when it has no running program
    bool builtin = false;
};

// The recorded services of the machine, by name.
std::vector<std::string> service_names();
// One service (the name compares without letter case).
std::optional<ServiceState> query_service(std::string_view name);
// The states the service reported since its last start, in order.
std::vector<uint32_t> reported_states(std::string_view name);

// Makes sure the machine's own services are recorded (the print spooler).
// The manager's calls do this themselves.
void ensure_builtin_services();

// Tells `observer` (in this process) whenever a built-in service is started
// or stopped through this process; it gets the service name and the new
// state. Returns an id for remove_service_observer.
int add_service_observer(std::function<void(const std::string& name, uint32_t state)> observer);
void remove_service_observer(int id);

// True when the service is running (a built-in one unless it was stopped).
bool service_running(std::string_view name);

// The logon domain of the current user (NetWkstaUserGetInfo level 1): the
// machine setting user_domain, else the computer name; "" when the machine
// setting no_logon_domain is 1 (a user logged on without a domain).
std::string logon_domain();

// ------------------------------------------------------- the dispatcher

using LPSERVICE_MAIN_FUNCTION = void (*)(uint32_t argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(uint32_t control);

struct SERVICE_TABLE_ENTRY {
    const char* lpServiceName;
    LPSERVICE_MAIN_FUNCTION lpServiceProc;
};

// StartServiceCtrlDispatcher: in a program the manager started, runs the
// service's main function on a thread of its own and delivers controls to
// its handler on the calling thread; returns true once the service has
// reported SERVICE_STOPPED. In a program the manager did not start it fails
// at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);

// RegisterServiceCtrlHandler: inside the running service only (the name is
// checked for a shared-process service); 0 with
// ERROR_SERVICE_DOES_NOT_EXIST otherwise.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(std::string_view service_name, LPHANDLER_FUNCTION handler);

// SetServiceStatus: records the status for every process of the machine.
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

}  // namespace platform::system
