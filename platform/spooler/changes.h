// The spooler's change number: it grows with every change of a printer or
// job of the machine, made by any process, so a program can tell that the
// spooler's state moved without reading it all.
#pragma once

#include <cstdint>

namespace platform::spooler {

// The current change number; -1 when the store cannot be read.
int64_t change_number();

}  // namespace platform::spooler
