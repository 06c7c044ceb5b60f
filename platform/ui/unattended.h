// Whether a person can answer a window of this process.
#pragma once

namespace platform::ui {

// While a guard lives, no person watches this process's windows (the
// automatic filing road): code that would open a window and wait for an
// answer asks nobody_answers() first and goes on without asking. Guards
// nest; the state is the process's, shared by every library it loaded.
class Unattended {
public:
    Unattended();
    ~Unattended();
    Unattended(const Unattended&) = delete;
    Unattended& operator=(const Unattended&) = delete;
};

// True when no person can answer a window of this process: it runs
// without a display (a service) or unattended.
bool nobody_answers();

}  // namespace platform::ui
