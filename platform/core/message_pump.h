// Letting window messages through while the layer waits for something
// outside the process (a program to end, a server to answer). The window
// layer installs its DoEvents here; without it a wait only waits.
#pragma once

#include <functional>

namespace platform::core {

// Installs the pump for the process (nullptr removes it).
void set_message_pump(std::function<void()> pump);
// Runs the installed pump once, if there is one. Called from the waiting
// thread between short waits.
void pump_messages();

}  // namespace platform::core
