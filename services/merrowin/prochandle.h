// Starting and ending creator, the program the print service keeps running.
#pragma once

#include <string>

#include "platform/system/process.h"

namespace prochandle {

// The creator the service started last: the platform's process handle
// (invalid when the start failed or nothing was started yet).
using ProcessInformation = platform::system::Process;

// Starts the program of a Windows command line: no handle of the service
// is inherited, no console, normal priority class, the service's own
// environment and current folder. Nothing is waited for; the result is
// invalid when the start failed.
ProcessInformation start_process(const std::string& command_line);

// Ends the process with exit code 0 and closes its handle; an invalid
// record is left alone.
void end_process(ProcessInformation& process);

// The command line that starts creator in service mode from the install
// folder recorded in the setting `path`, read anew at every call:
// "<path>creator.exe" /service. A `path` without a final '\' gets one.
// "" when Windows could not hold `path` (a quotation mark would also change
// what the command line runs).
std::string creator_command_line();

// The look: true when a creator process of this machine runs. A process
// list that cannot be read counts as one (nothing is started on a guess).
bool creator_running();

// Ends every creator process of this machine.
void kill_creator_processes();

}  // namespace prochandle
