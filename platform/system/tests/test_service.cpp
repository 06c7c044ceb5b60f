// A small service program built like the suite's print service: the main
// thread starts the dispatcher on a second thread and waits until either
// the service has started or the dispatcher has given up; the control
// handler turns stop and shutdown into a stop event.
//
// Exit codes: 0 after a normal stop, 3 when the dispatcher call failed
// (the program was not started by the service control manager).
#include <cstdio>

#include "platform/system/service.h"
#include "platform/system/sync.h"

namespace sys = platform::system;

namespace {

const char* kName = "TestSvc";
sys::Event g_end{true, false};
sys::Event g_stop{true, false};
sys::Event g_started{true, false};
sys::SERVICE_STATUS g_status{};
sys::SERVICE_STATUS_HANDLE g_handle = 0;

void report(uint32_t state) {
    if (state) g_status.dwCurrentState = state;
    sys::SetServiceStatus(g_handle, &g_status);
}

void handler(uint32_t control) {
    if (control == sys::SERVICE_CONTROL_STOP || control == sys::SERVICE_CONTROL_SHUTDOWN) {
        report(sys::SERVICE_STOP_PENDING);
        g_stop.set();
    } else {
        report(0);
    }
}

void service_main(uint32_t, char**) {
    g_status.dwServiceType = sys::SERVICE_WIN32_OWN_PROCESS;
    g_status.dwControlsAccepted = sys::SERVICE_ACCEPT_STOP | sys::SERVICE_ACCEPT_SHUTDOWN;
    g_handle = sys::RegisterServiceCtrlHandler(kName, handler);
    report(sys::SERVICE_START_PENDING);
    g_started.set();
    g_end.wait();
}

}  // namespace

int main() {
    sys::SingleInstance instance("nuvexa_test_service");
    if (!instance.first()) return 4;
    sys::SERVICE_TABLE_ENTRY table[] = {{kName, service_main}, {nullptr, nullptr}};
    long dispatcher_error = 0;
    sys::Thread dispatcher([&] {
        bool ok = sys::StartServiceCtrlDispatcher(table);
        if (!ok) dispatcher_error = sys::GetLastError();
        return ok ? 0u : 1u;
    });
    if (sys::wait_for_any({&dispatcher.finished(), &g_started}) != sys::WAIT_OBJECT_0 + 1) {
        std::printf("dispatcher failed %ld\n", dispatcher_error);
        return 3;
    }
    report(sys::SERVICE_RUNNING);
    while (g_stop.wait(5000) == sys::WAIT_TIMEOUT) {
    }
    report(sys::SERVICE_STOPPED);
    g_end.set();
    dispatcher.wait();
    return 0;
}
