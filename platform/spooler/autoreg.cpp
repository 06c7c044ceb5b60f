// Linked into every program that links platform_spooler: hands the printer
// set-up commands to the spooler as the program starts.
#include "platform/spooler/spooler.h"

namespace {
const bool g_registered = (platform::spooler::register_commands(), true);
}  // namespace
