// The service side of merrowin: the dispatcher thread, the service's main
// procedure, its control handler and the status reports.
//
// Three threads meet here: the program's main thread, which does all the
// work; the dispatcher thread, on which the control handler runs; and the
// thread on which the dispatcher runs service_main. Three manual-reset
// events order them (started, stop, end), and one lock guards the status
// record and every report, so a stop asked for can never be followed by a
// report of "running".
#pragma once

#include <cstdint>
#include <string>

#include "platform/system/sync.h"

namespace NTService {

// The events, created unset at program start.
platform::system::Event& end_event();      // set by the main thread after reporting "stopped"
platform::system::Event& stop_event();     // set by the control handler on stop or shutdown
platform::system::Event& started_event();  // set by service_main once "start pending" is reported

// True when the system is of the NT family (platform id 2).
bool is_windows_nt();

// Starts the thread that runs the service dispatcher for the service
// `name`; the thread ends when the dispatcher returns: after the service
// has stopped, or at once when the program was not started by the service
// control manager.
platform::system::Thread start_dispatcher_thread(const std::string& name);
// The dispatcher thread's procedure: the dispatcher call's result.
uint32_t dispatcher_thread();

// The service's main procedure (on a thread of the dispatcher's): registers
// the control handler, reports "start pending", sets the started event and
// holds until the end event is set.
void service_main(uint32_t argc, char** argv);

// Stop and shutdown report "stop pending" and set the stop event; any other
// control repeats the current state.
void service_control_handler(uint32_t control);

// Makes `state` the current state (0 keeps it) and reports the record.
void set_service_state(uint32_t state);

// Reports "running" unless a stop was asked for already; false then.
bool report_running();

}  // namespace NTService
