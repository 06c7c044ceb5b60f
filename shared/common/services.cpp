// Windows services and process priority through WMI.
#include <cctype>

#include "platform/core/clock.h"
#include "platform/system/wmi.h"
#include "shared/common/printer.h"
#include "shared/common/text.h"

namespace printer {

namespace wmi = platform::system::wmi;
using common_text::lower;

namespace {

std::vector<wmi::Win32_Service> services_named(std::string_view name) {
    auto c = wmi::connect("winmgmts:");
    if (!c) return {};
    return c->services_named(name);
}

std::optional<wmi::Win32_Service> first_service(std::string_view name) {
    auto c = wmi::connect("winmgmts:");
    if (!c) return std::nullopt;
    const std::string wanted = lower(name);
    for (auto& s : c->services()) {
        if (lower(s.Name) == wanted) return s;
    }
    return std::nullopt;
}

}  // namespace

bool start_nt_service(std::string_view name) {
    for (const auto& s : services_named(name)) s.StartService();
    return true;
}

bool stop_nt_service(std::string_view name) {
    auto found = services_named(name);
    for (const auto& s : found) s.StopService();
    if (found.empty()) {
        for (const auto& s : services_named(lower(name))) s.StopService();
    }
    return true;
}

std::string get_service_status(std::string_view name) {
    auto s = first_service(name);
    return s ? s->Status : "";
}

std::string get_service_state(std::string_view name) {
    auto s = first_service(name);
    return s ? s->State : "";
}

void restart_nt_service(std::string_view name) {
    stop_nt_service(name);
    // Wait for the service's state; its health status ("OK") says nothing
    // about whether it has stopped yet.
    for (int i = 0; i < 30; ++i) {
        platform::core::Sleep(1000);
        const std::string state = lower(get_service_state(name));
        if (state == "stopped" || state == "unknown" || state == "error" || state == "ok") break;
    }
    start_nt_service(name);
}

void set_process_priority(std::string_view name, int32_t& priority) {
    if (priority <= 0) priority = 32;
    auto c = wmi::connect("winmgmts:{impersonationLevel=impersonate}!\\\\.\\root\\cimv2");
    if (!c) return;
    const std::string wanted = lower(name);
    for (const auto& p : c->processes()) {
        // The exact image name: "creator.exe" must not also reach every
        // process whose name starts with the same letters.
        if (lower(p.Caption) == wanted) p.SetPriority(priority);
    }
}

bool is_creator_process(const wmi::Win32_Process& process) {
    if (lower(process.Caption) != "creator.exe") return false;
    // Processes of this machine show a Windows path ("C:\\...") when their
    // program file lies inside the machine folder, else their host path.
    const std::string& path = process.ExecutablePath;
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           path[2] == '\\';
}

std::optional<std::vector<wmi::Win32_Process>> creator_processes() {
    auto c = wmi::connect("winmgmts:{impersonationLevel=impersonate}!\\\\.\\root\\cimv2");
    if (!c) return std::nullopt;
    std::vector<wmi::Win32_Process> found;
    for (auto& p : c->processes()) {
        if (is_creator_process(p)) found.push_back(std::move(p));
    }
    return found;
}

}  // namespace printer
