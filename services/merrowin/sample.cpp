#include "services/merrowin/sample.h"

#include "platform/system/service.h"
#include "platform/system/sync.h"
#include "services/merrowin/ntservice.h"
#include "services/merrowin/prochandle.h"
#include "shared/common/regi.h"

namespace Sample {

namespace sys = platform::system;

namespace {

// How long the service waits between two looks for creator.
constexpr uint32_t kLookInterval = 5000;

// The look-and-start loop; returns when a stop was asked for. The creator
// started last stays in `creator`.
void keep_creator_running(prochandle::ProcessInformation& creator) {
    do {
        if (NTService::stop_event().is_set()) break;
        if (prochandle::creator_running()) continue;
        const std::string command = prochandle::creator_command_line();
        if (command.empty()) continue;
        // A failed start leaves an invalid record; the next look tries again.
        creator = prochandle::start_process(command);
    } while (NTService::stop_event().wait(kLookInterval) == sys::WAIT_TIMEOUT);
}

}  // namespace

std::string service_name() { return "Merrowin"; }

int Main() {
    // The service reads the machine's settings only, whoever it runs as.
    regi::set_machine_root_only(true);
    sys::SingleInstance instance("merrowin");
    if (!instance.first()) return 0;
    if (!NTService::is_windows_nt()) return 0;

    sys::Thread dispatcher = NTService::start_dispatcher_thread(service_name());
    const bool started =
        sys::wait_for_any({&dispatcher.finished(), &NTService::started_event()}) == sys::WAIT_OBJECT_0 + 1;
    if (!started) {
        dispatcher.close();
        return 0;
    }

    // Still "start pending" while the creators of an earlier run end.
    prochandle::kill_creator_processes();
    prochandle::ProcessInformation creator;
    if (NTService::report_running()) keep_creator_running(creator);

    prochandle::end_process(creator);
    prochandle::kill_creator_processes();
    NTService::set_service_state(sys::SERVICE_STOPPED);
    NTService::end_event().set();
    dispatcher.wait();
    dispatcher.close();
    return 0;
}

}  // namespace Sample
