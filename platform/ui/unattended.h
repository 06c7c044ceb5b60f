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
// unattended, or on no screen anybody sees (without a display, as a
// service, or on an offscreen platform, also one asked for). A test that
// drives such a window offscreen shows it itself; one that needs the
// window shown where it would wait runs on a display of its own.
bool nobody_answers();

}  // namespace platform::ui
