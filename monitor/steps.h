// Guarded steps: a failing step of the monitor's procedures is skipped and
// the next one runs; nothing reaches the user.
#pragma once

#include <exception>

namespace monitor_steps {

template <class F>
void step(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace monitor_steps
