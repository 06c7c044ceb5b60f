// merrowin, the print service: keeps creator running in service mode.
#pragma once

#include <string>

namespace Sample {

// "Merrowin".
std::string service_name();

// The whole life of the program. Started by the service control manager it
// ends every creator, starts "<path>creator.exe" /service, looks every 5
// seconds whether a creator still runs and starts one when none does, and
// at stop ends creator again. Started any other way, a second time, or on
// a system not of the NT family, it ends at once. Gives the exit code.
int Main();

}  // namespace Sample
