// A service program that stays "start pending" until it is ended, for the
// pending layout of servotane's window.
#include <unistd.h>

#include "platform/system/service.h"

namespace sys = platform::system;

namespace {

void handler(uint32_t) {}

void service_main(uint32_t, char**) {
    sys::SERVICE_STATUS status;
    status.dwServiceType = sys::SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = sys::SERVICE_START_PENDING;
    sys::SetServiceStatus(sys::RegisterServiceCtrlHandler("Merrowin", handler), &status);
    for (;;) ::pause();
}

}  // namespace

int main() {
    const sys::SERVICE_TABLE_ENTRY table[] = {{"Merrowin", service_main}, {nullptr, nullptr}};
    return sys::StartServiceCtrlDispatcher(table) ? 0 : 1;
}
