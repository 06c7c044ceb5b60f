// The management classes the suite uses: Win32_Service, Win32_Process,
// Win32_OperatingSystem and the registry provider, reached through a
// "winmgmts:" moniker.
//
// Lookups by name take the name as a literal value; no query text is ever
// built from a caller's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace platform::system::wmi {

// Errors of the moniker (GetLastError after a failed connect).
constexpr long WBEM_E_INVALID_NAMESPACE = static_cast<long>(0x8004100Eu);
constexpr long WBEM_E_INVALID_CLASS = static_cast<long>(0x80041010u);
constexpr long MK_E_SYNTAX = static_cast<long>(0x800401E4u);
constexpr long RPC_E_SERVER_UNAVAILABLE = static_cast<long>(0x800706BAu);

struct Win32_Service {
    std::string Name;
    std::string DisplayName;
    std::string State;      // "Stopped", "Start Pending", "Stop Pending", "Running", ...
    std::string Status;     // "OK"
    std::string StartMode;  // "Boot", "System", "Auto", "Manual", "Disabled"
    std::string ServiceType;  // "Own Process", "Share Process"
    std::string PathName;
    std::string StartName;
    uint32_t ProcessId = 0;
    uint32_t ExitCode = 0;
    bool Started = false;
    bool AcceptStop = false;
    bool DesktopInteract = false;

    // The methods' return values: 0 success, 2 access denied, 5 the service
    // cannot accept the control now, 6 not active, 7 request timeout,
    // 8 unknown failure, 10 already running, 14 disabled, 16 marked for
    // deletion.
    uint32_t StartService() const;
    uint32_t StopService() const;
};

struct Win32_Process {
    std::string Caption;  // the image name, "creator.exe"
    std::string Name;     // the same
    std::string ExecutablePath;
    std::string CommandLine;
    uint32_t ProcessId = 0;
    uint32_t ParentProcessId = 0;
    uint32_t Priority = 8;  // base priority

    // 0 success, 2 access denied, 8 unknown failure, 9 no such process,
    // 21 invalid parameter.
    uint32_t Terminate(uint32_t reason = 0) const;
    // A priority class: 64, 16384, 32, 32768, 128, 256.
    uint32_t SetPriority(int32_t priority) const;
    uint32_t GetOwner(std::string& user, std::string& domain) const;
};

struct Win32_OperatingSystem {
    // "yyyymmddHHMMSS.mmmmmm+UUU" (local time, microseconds, offset from
    // UTC in minutes with its sign).
    std::string LocalDateTime;
    std::string Version;  // "10.0.19045"
    std::string BuildNumber;
    std::string CSName;  // the computer name
    uint32_t OSType = 18;
};

// An open connection to a namespace of the local machine (root\cimv2 or
// root\default), possibly naming one class.
class Connection {
public:
    const std::string& name_space() const { return namespace_; }
    const std::string& object_class() const { return class_; }  // "" = the namespace itself

    // InstancesOf("Win32_Service") and lookups by name (no letter case).
    std::vector<Win32_Service> services() const;
    std::vector<Win32_Service> services_named(std::string_view name) const;
    // InstancesOf("Win32_Process") and the processes of one image name.
    std::vector<Win32_Process> processes() const;
    std::vector<Win32_Process> processes_with_caption(std::string_view caption) const;
    // InstancesOf("Win32_OperatingSystem"): this machine.
    std::vector<Win32_OperatingSystem> operating_systems() const;
    // Whether the namespace holds a class (Win32_*: root\cimv2; StdRegProv:
    // both).
    bool has_class(std::string_view class_name) const;

private:
    friend std::optional<Connection> connect(std::string_view moniker);
    std::string namespace_;
    std::string class_;
};

// GetObject(moniker): "winmgmts:", "winmgmts://localhost",
// "winmgmts:{impersonationLevel=impersonate}!\\.\root\cimv2",
// "winmgmts:!root/default:StdRegProv" and the like. nullopt with
// GetLastError() set when the moniker is malformed, names another machine,
// an unknown namespace or a class the namespace does not have.
std::optional<Connection> connect(std::string_view moniker);

// Conveniences over "winmgmts:".
std::optional<Win32_Service> find_service(std::string_view name);
std::vector<Win32_Service> services();
std::vector<Win32_Process> processes();
Win32_OperatingSystem operating_system();

// The text form of a local time ("yyyymmddHHMMSS.mmmmmm+UUU").
std::string cim_datetime(int64_t unix_ms);

// The registry provider's methods (StdRegProv), over platform/registry.
namespace stdregprov = ::platform::registry::stdregprov;

}  // namespace platform::system::wmi
