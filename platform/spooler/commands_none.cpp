// Without the command runner there is nothing to route the commands to.
#include "platform/spooler/spooler.h"

namespace platform::spooler {

void register_commands() {}

}  // namespace platform::spooler
