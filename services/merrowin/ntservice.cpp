/*
 * Holds the service state that three threads share: one status record and its handle behind a
 * single mutex, and three events created once and never freed. start_dispatcher_thread stores the
 * service name and runs dispatcher_thread, which hands service_main to the dispatcher;
 * service_main registers service_control_handler, reports "start pending" and then waits on the
 * end event. Every report goes through report_locked while the lock is held, so report_running's
 * look at the stop event and its "running" report happen as one step that a stop control cannot
 * come between.
 */
#include "services/merrowin/ntservice.h"

#include <mutex>

#include "platform/core/core.h"
#include "platform/system/service.h"

namespace NTService {

namespace sys = platform::system;

namespace {

// The lock must be held for every read or write of record and handle.
struct Status {
    std::mutex lock;
    sys::SERVICE_STATUS record;
    sys::SERVICE_STATUS_HANDLE handle = 0;
};

Status& status() {
    static Status s;
    return s;
}

// The dispatch table points at this name for the dispatcher's lifetime.
std::string& dispatch_name() {
    static std::string name;
    return name;
}

// Reports the record; the caller holds the lock.
void report_locked(Status& s, uint32_t state) {
    // 0 is not a state: it resends the record unchanged, as the control handler does for an
    // interrogate or any other control.
    if (state != 0) s.record.dwCurrentState = state;
    sys::SetServiceStatus(s.handle, &s.record);
}

}  // namespace

// The events are never destroyed: service_main may still be returning from
// its wait on the end event while the program ends.
sys::Event& end_event() {
    static auto* e = new sys::Event(true, false);
    return *e;
}

sys::Event& stop_event() {
    static auto* e = new sys::Event(true, false);
    return *e;
}

sys::Event& started_event() {
    static auto* e = new sys::Event(true, false);
    return *e;
}

bool is_windows_nt() { return platform::core::get_version().platform_id == 2; }

sys::Thread start_dispatcher_thread(const std::string& name) {
    // Stored before the thread starts, because dispatcher_thread reads it; the dispatch table
    // points into this string, so it must not change while the dispatcher runs.
    dispatch_name() = name;
    return sys::Thread(dispatcher_thread);
}

uint32_t dispatcher_thread() {
    const sys::SERVICE_TABLE_ENTRY table[] = {{dispatch_name().c_str(), service_main}, {nullptr, nullptr}};
    return sys::StartServiceCtrlDispatcher(table) ? 1u : 0u;
}

void service_main(uint32_t, char**) {
    Status& s = status();
    {
        std::lock_guard<std::mutex> l(s.lock);
        s.record.dwWin32ExitCode = 0;
        s.record.dwServiceSpecificExitCode = 0;
        s.record.dwCheckPoint = 0;
        s.record.dwWaitHint = 0;
        s.record.dwServiceType = sys::SERVICE_WIN32_OWN_PROCESS;
        s.record.dwControlsAccepted = sys::SERVICE_ACCEPT_STOP | sys::SERVICE_ACCEPT_SHUTDOWN;
        // The handle is set inside the lock, so a control that arrives right after registration
        // waits until "start pending" has been reported with a valid handle.
        s.handle = sys::RegisterServiceCtrlHandler(dispatch_name(), service_control_handler);
        report_locked(s, sys::SERVICE_START_PENDING);
    }
    // Set only after the first report, so the main thread's reports always follow "start pending".
    started_event().set();
    end_event().wait();
}

void service_control_handler(uint32_t control) {
    Status& s = status();
    std::lock_guard<std::mutex> l(s.lock);
    if (control == sys::SERVICE_CONTROL_STOP || control == sys::SERVICE_CONTROL_SHUTDOWN) {
        report_locked(s, sys::SERVICE_STOP_PENDING);
        // Set under the same lock as the report; report_running checks this event under that lock,
        // so "running" can never follow "stop pending".
        stop_event().set();
    } else {
        report_locked(s, 0);
    }
}

void set_service_state(uint32_t state) {
    Status& s = status();
    std::lock_guard<std::mutex> l(s.lock);
    report_locked(s, state);
}

bool report_running() {
    Status& s = status();
    std::lock_guard<std::mutex> l(s.lock);
    if (stop_event().is_set()) return false;
    report_locked(s, sys::SERVICE_RUNNING);
    return true;
}

}  // namespace NTService
